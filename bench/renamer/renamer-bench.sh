#!/bin/sh
# The renamer's preview and its run over 5,000 PDFs with "[Title]_[Counter:1|1|4|A]",
# beside exiftool renaming copies of the same files by their titles.
#
#   bench/renamer/renamer-bench.sh make  WORK [COUNT]
#   bench/renamer/renamer-bench.sh time  PROBE PROGRAM WORK [RUNS]
#
# make: writes COUNT (5,000 by default) one-page PDFs with distinct titles
# into WORK/src and the hidden "Ren" job over copies of them in WORK/a
# (WORK/job.json).
# time (whole processes, GNU time): the preview's first screen (40 rows) and all rows
# through the probe's "renamer preview"; the hidden job through the program
# (the probe's "renamer send": hand-off, window made, every file's document
# information read, renamed, journal written) against exiftool
# '-FileName<$Title.pdf' on a fresh copy; both sides copy the files first.
set -eu

# Runs each command RUNS times after a warm-up, as whole processes in turn
# (A B A B ...), and prints each run's wall, processor and peak-memory figures.
timed() {
    n=$1
    shift
    for cmd in "$@"; do sh -c "$cmd" >/dev/null 2>&1 || true; done
    i=0
    while [ "$i" -lt "$n" ]; do
        for cmd in "$@"; do
            /usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KiB peak: $cmd" sh -c "$cmd" >/dev/null
        done
        i=$((i + 1))
    done
}

usage() {
    echo "usage: $0 make WORK [COUNT] | time PROBE PROGRAM WORK [RUNS]" >&2
    exit 2
}

[ $# -ge 2 ] || usage
case $1 in
make)
    work=$2
    count=${3:-5000}
    rm -rf "$work/src"
    mkdir -p "$work/src"
    python3 - "$work" "$count" <<'PY'
import json, sys
work, count = sys.argv[1], int(sys.argv[2])
def pdf(title):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            b"<< /Title (" + title.encode() + b") /Author (Bench) /Producer (renamer-bench) >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out
files = []
for i in range(count):
    name = "%s/src/scan%05d.pdf" % (work, i)
    with open(name, "wb") as f:
        f.write(pdf("Report %05d of the quarter" % (count - i)))
    files.append("%s/a/scan%05d.pdf" % (work, i))
with open(work + "/job.json", "w") as f:
    json.dump({"Files": files, "RenameFormula": "[Title]_[Counter:1|1|4|A]", "ShowErrors": 0, "RunDirectly": 1}, f)
PY
    ;;
time)
    [ $# -ge 4 ] || usage
    probe=$2
    program=$3
    work=$4
    runs=${5:-5}
    export TESSIVO_NONINTERACTIVE=1 QT_QPA_PLATFORM=offscreen TESSIVO_CONFIG_ROOT="$work/cfg"
    mkdir -p "$work/cfg"
    timed "$runs" "exec '$probe' renamer preview --first 40 --expr '[Title]_[Counter:1|1|4|A]' '$work'/src/*.pdf"
    timed "$runs" "exec '$probe' renamer preview --expr '[Title]_[Counter:1|1|4|A]' '$work'/src/*.pdf"
    # Each side starts from a fresh copy of the files, inside its figure.
    cat >"$work/exiftool-run.sh" <<SH
#!/bin/sh
rm -rf '$work/b' && cp -a '$work/src' '$work/b' && exec exiftool -q '-FileName<\$Title.pdf' '$work/b'
SH
    cat >"$work/renamer-run.sh" <<SH
#!/bin/sh
rm -rf '$work/a' && cp -a '$work/src' '$work/a' && exec '$probe' renamer send '$work/job.json' '$program'
SH
    chmod +x "$work/exiftool-run.sh" "$work/renamer-run.sh"
    timed "$runs" "$work/renamer-run.sh" "$work/exiftool-run.sh"
    # The last runs' results, as a check that both renamed every file.
    echo "renamed by the job: $(ls "$work/a" | grep -c '^Report .*_[0-9][0-9][0-9][0-9]\.pdf$') of $(ls "$work/src" | wc -l)"
    echo "renamed by exiftool: $(ls "$work/b" | grep -c '^Report .*\.pdf$') of $(ls "$work/src" | wc -l)"
    ;;
*)
    usage
    ;;
esac
