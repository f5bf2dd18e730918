#!/usr/bin/env python3
"""The search index built over 5,000 PDFs and searched, beside recoll and
beside grep over pdftotext's output of the same files.

    bench/searchindex/searchindex-bench.py make WORK [--count 5000] [--seed 1]
    bench/searchindex/searchindex-bench.py run PROBE WORK [--queries 200] [--jobs N]

make: writes COUNT PDFs of 1 to 20 pages into WORK/corpus (eight folders,
some nested), the text of each page drawn from a fixed vocabulary with a
Zipf law, so that some words are in every file and others in a handful; about
2 % of the files are damaged (cut short, a block overwritten, or garbage
behind a PDF header). WORK/words.txt is the vocabulary in rank order (the
queries are drawn from it), WORK/damaged.txt lists the damaged files. The
same seed gives the same files, byte for byte.

run: times, each as a whole process, our index built from nothing
("index reset" through PROBE, with its index worker), recollindex -z over a
private configuration whose topdirs is the corpus, and pdftotext over every
file on JOBS processes (nproc by default) into WORK/text. Then runs the
queries (single words, two-word AND queries, prefixes, and a few words no
file has) through "index query --max 0", "recollq -b -n 0" and
"grep -l -i -w -F -r" over WORK/text, in turn, and prints the median time of
each. Every query's files are compared with grep's: a difference on an
intact file fails the run (exit 1); differences on damaged files are listed
apart, since what a reader salvages from a broken file is its own choice.
recoll's differences from grep are printed, not judged.
"""

import argparse
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zlib

FOLDERS = ["inbox", "projects/alpha", "projects/beta", "projects/beta/drafts",
           "archive/y2019", "archive/y2020", "archive/y2021", "old scans"]

# Common English words, some of them forms of others (file, files, filed), so
# that an index that stems or matches inside words shows a difference from
# whole-word grep. The rest of the vocabulary is made of syllables.
COMMON = """
the of and to in is that for it as was with be by on not he this are or his from
at which but have an they you were her she there one all we their has been if more
when will would who so no out up into than them can only other new some could time
these two may then do first any my now such like our over man me even most made
after also did many before must through back years where much your way well down
should because each just those people how too little state good very make world still
own see men work long get here between both life being under never day same another
know while last might us great old year off come since against go came right used
take three report reports reported reporting file files filed filing index indexed
indexes page pages paper papers print printed printer search searched searches word
words letter letters number numbers account accounts accounting order orders ordered
invoice invoices contract contracts meeting meetings minute minutes budget budgets
review reviewed draft drafts final table tables figure figures chapter chapters
section sections note notes notice customer customers service services supply
supplier suppliers price prices cost costs total totals amount amounts payment
payments due date dates tax taxes rate rates market markets plan plans planned
project projects team teams member members office offices manager managers staff
policy policies law laws court courts case cases claim claims insurance property
building buildings street city country region north south east west water power
energy oil gas light heat sound music art science history school schools student
students teacher teachers course courses test tests result results data system
systems network computer computers software program programs code design designs
""".split()

CONSONANTS = "bcdfghjklmnprstvwz"
VOWELS = "aeiou"


def vocabulary(rng, synthetic):
    # No word of the vocabulary may be a name of the tree: an index that also
    # matches names or folders would otherwise differ from grep for a reason
    # that has nothing to do with the text.
    names = {"corpus", "pdf", "text", "txt"}
    for folder in FOLDERS:
        names.update(folder.replace("/", " ").split())
    common = [w for w in dict.fromkeys(COMMON) if w not in names]
    words = []
    seen = names | set(common)
    while len(words) < synthetic:
        w = "".join(rng.choice(CONSONANTS) + rng.choice(VOWELS) for _ in range(rng.randint(2, 4)))
        if rng.random() < 0.4:
            w += rng.choice(CONSONANTS)
        if w not in seen:
            seen.add(w)
            words.append(w)
    vocab = common + words
    rng.shuffle(vocab)
    # The shortest words the most frequent, as in a language; the order among
    # words of a length stays the shuffled one.
    vocab.sort(key=len)
    return vocab


def pdf_bytes(pages):
    """A PDF whose pages show the given lines in Helvetica, WinAnsi, each
    content stream deflated."""
    objs = {}
    n_pages = len(pages)
    # 1 catalog, 2 pages, 3 font, 4 info, then a page and its content each.
    page_ids = [5 + 2 * i for i in range(n_pages)]
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % p for p in page_ids) + \
        b"] /Count %d >>" % n_pages
    objs[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objs[4] = b"<< /Producer (searchindex-bench) >>"
    for i, lines in enumerate(pages):
        pid = page_ids[i]
        content = [b"BT /F1 10 Tf 12 TL 56 760 Td"]
        for line in lines:
            content.append(b"(" + line.encode("ascii") + b") Tj T*")
        content.append(b"ET")
        data = zlib.compress(b"\n".join(content) + b"\n", 6)
        objs[pid] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " \
            b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (pid + 1)
        objs[pid + 1] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + \
            b"\nendstream"
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    size = max(objs) + 1
    for num in range(1, size):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def damage(rng, data, kind):
    if kind == 0:
        # Cut short somewhere in its body: no cross-reference table, the
        # last stream unfinished.
        return data[:rng.randint(len(data) // 5, len(data) * 9 // 10)]
    if kind == 1:
        # A block in the middle overwritten with noise.
        start = rng.randint(len(data) // 4, len(data) // 2)
        length = min(rng.randint(200, 4000), len(data) - start)
        return data[:start] + rng.randbytes(length) + data[start + length:]
    # Noise behind a header: a PDF by its name and first bytes only.
    return b"%PDF-1.5\n" + rng.randbytes(rng.randint(500, 50000))


def cmd_make(args):
    work = os.path.abspath(args.work)
    corpus = os.path.join(work, "corpus")
    rng = random.Random(args.seed)
    vocab = vocabulary(rng, args.synthetic)
    cum, total = [], 0.0
    for rank in range(1, len(vocab) + 1):
        total += 1.0 / rank
        cum.append(total)
    if os.path.exists(corpus):
        shutil.rmtree(corpus)
    for folder in FOLDERS:
        os.makedirs(os.path.join(corpus, folder))
    n_damaged = max(1, round(args.count * 0.02))
    damaged_idx = set(rng.sample(range(args.count), n_damaged))
    damaged = []
    size = 0
    for i in range(args.count):
        pages = []
        for _ in range(rng.randint(1, 20)):
            n_words = rng.randint(150, 450)
            words = rng.choices(vocab, cum_weights=cum, k=n_words)
            pages.append([" ".join(words[j:j + 10]) for j in range(0, n_words, 10)])
        data = pdf_bytes(pages)
        rel = "%s/f%05d.pdf" % (FOLDERS[rng.randrange(len(FOLDERS))], i)
        if i in damaged_idx:
            data = damage(rng, data, len(damaged) % 3)
            damaged.append(rel)
        with open(os.path.join(corpus, rel), "wb") as f:
            f.write(data)
        size += len(data)
    with open(os.path.join(work, "words.txt"), "w", encoding="ascii") as f:
        f.write("\n".join(vocab) + "\n")
    with open(os.path.join(work, "damaged.txt"), "w", encoding="ascii") as f:
        f.write("\n".join(damaged) + "\n")
    print("made %d files (%d damaged), %.1f MB, in %s" % (args.count, len(damaged), size / 1e6, corpus))


# ---------------------------------------------------------------- run


def timed(argv, env=None, stdout=subprocess.PIPE):
    """Runs argv to its end: (wall s, cpu s of it and its children, exit, output)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    proc = subprocess.run(argv, env=env, stdout=stdout, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    out = proc.stdout.decode("utf-8", "replace") if proc.stdout is not None else ""
    return wall, cpu, proc.returncode, out, proc.stderr.decode("utf-8", "replace")


def pdf_files(corpus):
    found = []
    for root, _, names in os.walk(corpus):
        for name in names:
            if name.endswith(".pdf"):
                found.append(os.path.relpath(os.path.join(root, name), corpus))
    return sorted(found)


def make_queries(vocab, count, seed):
    """Single words at ranks spread evenly on a log scale (words in every file
    to words in a few), two-word AND queries, prefixes, and absent words."""
    rng = random.Random(seed)
    n_and = max(1, count * 15 // 200)
    n_prefix = max(1, count * 15 // 200)
    n_absent = max(1, count * 5 // 200)
    n_single = count - n_and - n_prefix - n_absent
    last = len(vocab) - 1

    def log_rank():
        return min(last, int(round((last + 1) ** rng.random())) - 1)

    queries = []
    singles = set()
    while len(singles) < n_single:
        singles.add(vocab[log_rank()])
    queries += [("word", [w]) for w in sorted(singles, key=vocab.index)]
    for _ in range(n_and):
        a, b = vocab[log_rank()], vocab[log_rank()]
        while b == a:
            b = vocab[log_rank()]
        queries.append(("and", [a, b]))
    for _ in range(n_prefix):
        w = vocab[log_rank()]
        while len(w) < 5:
            w = vocab[log_rank()]
        queries.append(("prefix", [w[:3 + rng.randrange(2)]]))
    known = set(vocab)
    for _ in range(n_absent):
        w = "qx" + "".join(rng.choice("aeiou") + rng.choice("klmnp") for _ in range(3))
        assert w not in known
        queries.append(("absent", [w]))
    return queries


def ours_text(kind, words):
    return " ".join(words) + ("*" if kind == "prefix" else "")


def run_ours(probe, env, corpus, kind, words):
    wall, _, code, out, err = timed(
        [probe, "index", "query", "--max", "0", "--columns", "System.ItemPathDisplay",
         ours_text(kind, words)], env=env)
    found, summary = set(), None
    for line in out.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            obj = json.loads(line)
        except ValueError:
            return wall, None, "not JSON: " + line[:200]
        if isinstance(obj, dict) and "result" in obj:
            summary = obj
            continue
        if isinstance(obj, dict):
            values = list(obj.values())
        elif isinstance(obj, list):
            values = obj
        else:
            values = [obj]
        if not values or not isinstance(values[0], str):
            return wall, None, "row without a path: " + line[:200]
        found.add(os.path.relpath(os.path.realpath(values[0]), corpus))
    if summary is None:
        return wall, None, "no result line (exit %d) %s" % (code, err.strip()[:300])
    expected_code = {"rows": 0, "none": 3}.get(summary.get("result"), 1)
    if summary.get("result") == "failed" or code != expected_code:
        return wall, None, "query failed (exit %d): %s" % (code, summary.get("error"))
    if summary.get("rows") != len(found):
        return wall, None, "summary says %s rows, %d printed" % (summary.get("rows"), len(found))
    return wall, found, None


def run_recoll(conf, corpus, kind, words):
    text = " ".join(words) + ("*" if kind == "prefix" else "")
    # -s "": no stem expansion at query time either; the index has none.
    wall, _, code, out, err = timed(["recollq", "-c", conf, "-s", "", "-b", "-n", "0", text])
    if code != 0:
        return wall, None, "recollq exit %d: %s" % (code, err.strip()[:300])
    found = set()
    for line in out.splitlines():
        if line.startswith("file://"):
            found.add(os.path.relpath(os.path.realpath(line[len("file://"):]), corpus))
    return wall, found, None


def run_grep(textdir, kind, words):
    env = dict(os.environ, LC_ALL="C")
    if kind == "and":
        # The files with the first word, then those of them with the second.
        script = 'grep -l -Z -i -w -F -r -e "$1" "$3" | xargs -0 -r grep -l -i -w -F -e "$2"'
        argv = ["sh", "-c", script, "sh", words[0], words[1], textdir]
    elif kind == "prefix":
        argv = ["grep", "-l", "-i", "-r", "-e", "\\<" + words[0], textdir]
    else:
        argv = ["grep", "-l", "-i", "-w", "-F", "-r", "-e", words[0], textdir]
    wall, _, code, out, err = timed(argv, env=env)
    # 1: nothing found; 123: xargs saying one of its greps found nothing.
    if code not in (0, 1, 123) or err.strip():
        return wall, None, "grep exit %d: %s" % (code, err.strip()[:300])
    found = set()
    for line in out.splitlines():
        rel = os.path.relpath(line, textdir)
        found.add(rel[:-len(".txt")] + ".pdf")
    return wall, found, None


def write_recoll_conf(conf, corpus):
    if os.path.exists(conf):
        shutil.rmtree(conf)
    os.makedirs(conf)
    with open(os.path.join(conf, "recoll.conf"), "w", encoding="ascii") as f:
        f.write("topdirs = %s\n" % corpus)
        # No stemming database: whole words, as grep -w and our index see them.
        f.write("indexstemminglanguages =\n")
        f.write("loglevel = 1\n")
        f.write("idxabsmlen = 0\n")


def write_pdftotext_script(path, corpus, textdir, jobs):
    # One pdftotext a file, JOBS at a time; the text folder mirrors the tree.
    with open(path, "w", encoding="ascii") as f:
        f.write("#!/bin/sh\n")
        f.write("cd '%s' && find . -name '*.pdf' -print0 | xargs -0 -r -P %d -n 40 sh -c "
                "'for f; do pdftotext -q -enc UTF-8 \"$f\" \"%s/${f%%.pdf}.txt\"; done' sh\n"
                % (corpus, jobs, textdir))
    os.chmod(path, 0o755)


def fmt_ms(seconds):
    return "%.1f ms" % (seconds * 1000.0)


def cmd_run(args):
    work = os.path.abspath(args.work)
    corpus = os.path.join(work, "corpus")
    probe = os.path.abspath(args.probe)
    files = pdf_files(corpus)
    if not files:
        sys.exit("no PDFs in %s: run 'make' first" % corpus)
    with open(os.path.join(work, "words.txt"), encoding="ascii") as f:
        vocab = f.read().split()
    with open(os.path.join(work, "damaged.txt"), encoding="ascii") as f:
        damaged = set(f.read().split("\n")) - {""}
    # The processors this process may run on, as nproc counts them.
    cpus = len(os.sched_getaffinity(0))
    jobs = args.jobs or cpus
    print("%d files (%d damaged) in %s; %d processors; pdftotext on %d processes"
          % (len(files), len(damaged), corpus, cpus, jobs))
    failures = []

    # Our index, built from nothing in a private settings root.
    cfg = os.path.join(work, "cfg")
    if os.path.exists(cfg):
        shutil.rmtree(cfg)
    os.makedirs(cfg)
    env = dict(os.environ, TESSIVO_CONFIG_ROOT=cfg, TESSIVO_NONINTERACTIVE="1",
               QT_QPA_PLATFORM="offscreen")
    _, _, code, out, err = timed([probe, "index", "folders", corpus], env=env)
    if code != 0:
        sys.exit("index folders failed (exit %d): %s %s" % (code, out.strip(), err.strip()))
    ours_wall, ours_cpu, code, out, err = timed([probe, "index", "reset"], env=env)
    try:
        reset = json.loads(out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        sys.exit("index reset printed no result (exit %d): %s %s" % (code, out.strip(), err.strip()))
    print("ours: index reset %.2f s wall, %.2f s cpu: %s" % (ours_wall, ours_cpu, json.dumps(reset)))
    if code != 0 or not reset.get("ok"):
        sys.exit("index reset failed (exit %d): %s" % (code, reset.get("error")))
    if reset.get("items") != len(files):
        failures.append("the index has %s items, the corpus %d files" % (reset.get("items"), len(files)))

    # recoll, from nothing (-z) over a private configuration.
    conf = os.path.join(work, "recoll-conf")
    write_recoll_conf(conf, corpus)
    rec_wall, rec_cpu, code, out, err = timed(["recollindex", "-c", conf, "-z"])
    print("recollindex -z: %.2f s wall, %.2f s cpu (exit %d)" % (rec_wall, rec_cpu, code))
    if code != 0:
        sys.exit("recollindex failed: %s" % err.strip()[-2000:])

    # pdftotext over every file.
    textdir = os.path.join(work, "text")
    if os.path.exists(textdir):
        shutil.rmtree(textdir)
    for rel in files:
        os.makedirs(os.path.join(textdir, os.path.dirname(rel)), exist_ok=True)
    script = os.path.join(work, "pdftotext-all.sh")
    write_pdftotext_script(script, corpus, textdir, jobs)
    p2t_wall, p2t_cpu, code, _, _ = timed([script], stdout=subprocess.DEVNULL)
    n_text = sum(len(n) for _, _, n in os.walk(textdir))
    print("pdftotext (%d processes): %.2f s wall, %.2f s cpu, %d text files (exit %d)"
          % (jobs, p2t_wall, p2t_cpu, n_text, code))

    # What a query through the probe pays before it searches: the process
    # started and the index opened ("index status" reads a count and stops).
    startup = []
    for _ in range(21):
        wall, _, code, _, err = timed([probe, "index", "status"], env=env)
        if code != 0:
            sys.exit("index status failed (exit %d): %s" % (code, err.strip()))
        startup.append(wall)

    # The queries, the three tools in turn, the first of each turn rotating.
    queries = make_queries(vocab, args.queries, args.seed)
    times = {"ours": [], "recoll": [], "grep": []}
    results_ours = []
    by_kind = {}
    diff_lines, recoll_lines = [], []
    # Damaged files on which the two differ: in how many queries only ours
    # found the file, and in how many only grep did.
    damaged_diff = {}
    hits = []
    for qi, (kind, words) in enumerate(queries):
        runners = [("ours", lambda: run_ours(probe, env, corpus, kind, words)),
                   ("recoll", lambda: run_recoll(conf, corpus, kind, words)),
                   ("grep", lambda: run_grep(textdir, kind, words))]
        shift = qi % 3
        results = {}
        for name, fn in runners[shift:] + runners[:shift]:
            wall, found, error = fn()
            times[name].append(wall)
            by_kind.setdefault((kind, name), []).append(wall)
            results[name] = found
            if name == "ours":
                results_ours.append(found)
            if error:
                failures.append("%s, query %r: %s" % (name, ours_text(kind, words), error))
        text = ours_text(kind, words)
        grep_set = results["grep"]
        if grep_set is None:
            continue
        hits.append(len(grep_set))
        if kind == "absent" and grep_set:
            failures.append("grep found the absent word %r in %d files" % (text, len(grep_set)))
        if results["ours"] is not None:
            for side, extra in ((0, results["ours"] - grep_set), (1, grep_set - results["ours"])):
                intact = sorted(extra - damaged)
                if intact:
                    diff_lines.append("  %-24s only %s (%d): %s" % (
                        text, ("ours", "grep")[side], len(intact), " ".join(intact[:8])))
                for rel in extra & damaged:
                    damaged_diff.setdefault(rel, [0, 0])[side] += 1
        if results["recoll"] is not None and results["recoll"] != grep_set:
            recoll_lines.append("  %-24s only recoll %d, only grep %d" % (
                text, len(results["recoll"] - grep_set), len(grep_set - results["recoll"])))

    print()
    print("%d queries (%s); files found by grep a query: median %d, from %d to %d"
          % (len(queries), ", ".join("%d %s" % (sum(1 for k, _ in queries if k == kind), kind)
                                     for kind in ("word", "and", "prefix", "absent")),
             statistics.median(hits) if hits else 0, min(hits or [0]), max(hits or [0])))
    print()
    print("| | build (wall) | build (cpu) | median query | word / and / prefix / absent |")
    print("|---|---|---|---|---|")
    builds = {"ours": (ours_wall, ours_cpu), "recoll": (rec_wall, rec_cpu), "grep": (p2t_wall, p2t_cpu)}
    names = {"ours": "tessivo (index reset / index query)", "recoll": "recollindex -z / recollq",
             "grep": "pdftotext / grep -r over its text"}
    for name in ("ours", "recoll", "grep"):
        kinds = " / ".join(fmt_ms(statistics.median(by_kind[(k, name)])) if (k, name) in by_kind else "-"
                           for k in ("word", "and", "prefix", "absent"))
        print("| %s | %.2f s | %.2f s | %s | %s |" % (names[name], builds[name][0], builds[name][1],
                                                     fmt_ms(statistics.median(times[name])), kinds))
    ours_q = statistics.median(times["ours"])
    grep_q = statistics.median(times["grep"])
    start_q = statistics.median(startup)
    print()
    print("probe start-up with the index opened (index status, 21 runs): median %s; "
          "ours' median query less that: %s" % (fmt_ms(start_q), fmt_ms(ours_q - start_q)))
    print("build: ours / recollindex %.3f, ours / pdftotext %.3f; median query: ours / grep %.3f, "
          "ours / recollq %.3f, (ours less start-up) / grep %.3f"
          % (ours_wall / rec_wall, ours_wall / p2t_wall, ours_q / grep_q,
             ours_q / statistics.median(times["recoll"]), (ours_q - start_q) / grep_q))
    # The same queries in one process with the index open, as the program
    # runs them (bench_index_query beside the probe's build): each query five
    # times, its median against grep's time of that query.
    inproc = args.inproc or os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(probe)))),
                                         "bench", "searchindex", "bench_index_query")
    if os.path.exists(inproc):
        texts = [ours_text(kind, words) for kind, words in queries]
        proc = subprocess.run([inproc, "--repeat", "5", "--paths"], input="\n".join(texts) + "\n", env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        if proc.returncode != 0:
            failures.append("bench_index_query failed (exit %d): %s" % (proc.returncode, proc.stderr.strip()[:300]))
        else:
            lines = [json.loads(l) for l in proc.stdout.splitlines() if l.strip()]
            inproc_ms = [statistics.median(l["ms"]) for l in lines]
            ratios = []
            for i, (l, (kind, words)) in enumerate(zip(lines, queries)):
                found = {os.path.relpath(os.path.realpath(p), corpus) for p in l["paths"]}
                if results_ours[i] is not None and found != results_ours[i]:
                    failures.append("in one process, query %r found %d files, through the probe %d"
                                    % (l["query"], len(found), len(results_ours[i])))
                ratios.append(inproc_ms[i] / 1000.0 / times["grep"][i])
            by = {}
            for ms, (kind, _) in zip(inproc_ms, queries):
                by.setdefault(kind, []).append(ms)
            print("in one process (bench_index_query, 5 repeats a query): median query %.2f ms "
                  "(word / and / prefix / absent: %s); slowest %.1f ms; median ratio to grep's time of the "
                  "same query %.4f, largest %.4f"
                  % (statistics.median(inproc_ms), " / ".join("%.2f" % statistics.median(by[k]) if k in by else "-"
                                                              for k in ("word", "and", "prefix", "absent")),
                     max(inproc_ms), statistics.median(ratios), max(ratios)))
            print("median query: ours in one process / grep %.4f"
                  % (statistics.median(inproc_ms) / 1000.0 / grep_q))
    else:
        print("in one process: %s not built (cmake --build --preset release --target bench_index_query)" % inproc)
    print()
    if diff_lines:
        print("ours and grep differ on intact files:")
        print("\n".join(diff_lines[:60]))
        if len(diff_lines) > 60:
            print("  ... and %d more" % (len(diff_lines) - 60))
        failures.append("ours and grep differ on intact files in %d cases" % len(diff_lines))
    else:
        print("ours and grep found the same intact files for every query")
    if damaged_diff:
        print("ours and grep differ on %d of the %d damaged files (not judged; queries where only ours / "
              "only grep found the file):" % (len(damaged_diff), len(damaged)))
        for side, label in ((0, "text only ours reads"), (1, "text only pdftotext reads")):
            names = sorted(r for r, c in damaged_diff.items() if c[side] and not c[1 - side])
            if names:
                print("  %s (%d): %s" % (label, len(names), ", ".join(
                    "%s %d/%d" % (r, damaged_diff[r][0], damaged_diff[r][1]) for r in names)))
        both = sorted(r for r, c in damaged_diff.items() if c[0] and c[1])
        if both:
            print("  text both read, differently (%d): %s" % (len(both), ", ".join(
                "%s %d/%d" % (r, damaged_diff[r][0], damaged_diff[r][1]) for r in both)))
    else:
        print("ours and grep found the same damaged files for every query")
    if recoll_lines:
        print("recoll and grep differ (not judged) in %d queries:" % len(recoll_lines))
        print("\n".join(recoll_lines[:20]))
    else:
        print("recoll and grep found the same files for every query")
    if failures:
        print()
        print("FAILED:")
        for line in failures[:50]:
            print("  " + line)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="verb", required=True)
    make = sub.add_parser("make")
    make.add_argument("work")
    make.add_argument("--count", type=int, default=5000)
    make.add_argument("--seed", type=int, default=1)
    make.add_argument("--synthetic", type=int, default=30000, help="syllable words beside the common ones")
    run = sub.add_parser("run")
    run.add_argument("probe")
    run.add_argument("work")
    run.add_argument("--queries", type=int, default=200)
    run.add_argument("--seed", type=int, default=1)
    run.add_argument("--jobs", type=int, default=0, help="pdftotext processes (nproc by default)")
    run.add_argument("--inproc", default="", help="bench_index_query (beside the probe's build by default)")
    args = parser.parse_args()
    if args.verb == "make":
        cmd_make(args)
        return 0
    return cmd_run(args)


if __name__ == "__main__":
    sys.exit(main())
