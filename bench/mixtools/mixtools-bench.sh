#!/bin/sh
# The MixTools window's merge and split runs, as a job without window gives
# them to the probe's "mixtools run", beside qpdf doing the same.
#
#   bench/mixtools/mixtools-bench.sh make  PROBE CORPUS WORK
#   bench/mixtools/mixtools-bench.sh time  PROBE WORK [RUNS]
#   bench/mixtools/mixtools-bench.sh make-text PROBE WORK
#   bench/mixtools/mixtools-bench.sh time-text PROBE WORK [RUNS]
#
# make: lists the corpus files that qpdf --check passes, that need no
# password and that have pages (WORK/merge-files.txt); writes the merge job
# (WORK/merge.json, into WORK/out/merged.pdf) and qpdf's join of the same
# files (WORK/qpdf-merged.pdf); cuts its first 1,000 pages into
# WORK/p1000.pdf and writes the split job (WORK/split.json: rule "x1",
# one file per page into WORK/split/).
# time: runs each of the four commands RUNS times (3 by default) with
# /usr/bin/time and prints the wall time and peak memory of each run; the
# output folders are emptied before each run, outside the figure.
# make-text (after make): copies the listed files (WORK/src/), cuts the
# first 500 pages of the join into WORK/p500.pdf and writes the text and
# security jobs: the text of p500.pdf (WORK/text500.json), the text of every
# listed file into one text file (WORK/textall.json), and AES-256 with an
# open and a permissions password on copies of the files (WORK/aes.json).
# time-text: runs each job and its peer (pdftotext; a qpdf --encrypt loop)
# RUNS times; the copies are made again before each run, outside the figure.
set -eu

usage() {
    echo "usage: $0 make PROBE CORPUS WORK | time PROBE WORK [RUNS] | make-text PROBE WORK | time-text PROBE WORK [RUNS]" >&2
    exit 2
}

json_list() {
    # The lines of a file as a JSON array of strings (names hold no quotes
    # or backslashes: the list leaves such names out).
    printf '['
    sep=''
    while IFS= read -r line; do
        printf '%s"%s"' "$sep" "$line"
        sep=','
    done <"$1"
    printf ']'
}

[ $# -ge 3 ] || usage
verb=$1
probe=$2

case $verb in
make)
    [ $# -eq 4 ] || usage
    corpus=$3
    work=$4
    mkdir -p "$work/out" "$work/split" "$work/qpdf-split"
    : >"$work/merge-files.txt"
    for f in "$corpus"/*.pdf; do
        case $f in *'"'* | *'\'*) continue ;; esac
        # qpdf --requires-password exits 0 for a file that needs one.
        if qpdf --requires-password "$f" >/dev/null 2>&1; then continue; fi
        qpdf --check "$f" >/dev/null 2>&1 || continue
        n=$(qpdf --show-npages "$f" 2>/dev/null || echo 0)
        [ "$n" -gt 0 ] || continue
        echo "$f" >>"$work/merge-files.txt"
    done
    printf '{"Files":%s,"Text3":"%s/out/merged.pdf","Options3":{"1":1},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$(json_list "$work/merge-files.txt")" "$work" >"$work/merge.json"
    # shellcheck disable=SC2046
    qpdf --empty --pages $(cat "$work/merge-files.txt") -- "$work/qpdf-merged.pdf" || [ $? -eq 3 ]
    qpdf --empty --pages "$work/qpdf-merged.pdf" 1-1000 -- "$work/p1000.pdf" || [ $? -eq 3 ]
    printf '{"Files":["%s/p1000.pdf"],"Strings1":"x1","Text3":"%s/split/","Options3":{"1":0},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$work" "$work" >"$work/split.json"
    echo "$(wc -l <"$work/merge-files.txt") files, $(du -cb $(cat "$work/merge-files.txt") | tail -1 | cut -f1) bytes," \
        "the largest $(du -b $(cat "$work/merge-files.txt") | sort -n | tail -1 | cut -f1) bytes;" \
        "p1000.pdf: $(qpdf --show-npages "$work/p1000.pdf") pages"
    ;;
make-text)
    work=$3
    rm -rf "$work/src"
    mkdir -p "$work/src"
    : >"$work/enc-files.txt"
    i=0
    while IFS= read -r f; do
        cp "$f" "$work/src/$i.pdf"
        echo "$work/enc/$i.pdf" >>"$work/enc-files.txt"
        i=$((i + 1))
    done <"$work/merge-files.txt"
    qpdf --empty --pages "$work/qpdf-merged.pdf" 1-500 -- "$work/p500.pdf" || [ $? -eq 3 ]
    printf '{"Files":["%s/p500.pdf"],"Text3":"%s/text/","Options3":{"1":7,"2":1},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$work" "$work" >"$work/text500.json"
    printf '{"Files":%s,"Text3":"%s/text/all.txt","Options3":{"1":7,"2":1},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$(json_list "$work/merge-files.txt")" "$work" >"$work/textall.json"
    printf '{"Files":%s,"Strings4":"user","Strings5":"owner","Options3":{"1":6,"2":4},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$(json_list "$work/enc-files.txt")" >"$work/aes.json"
    echo "$i files copied; p500.pdf: $(qpdf --show-npages "$work/p500.pdf") pages"
    ;;
time | time-text)
    work=$3
    runs=${4:-3}
    one() {
        label=$1
        clean=$2
        shift 2
        i=0
        while [ "$i" -lt "$runs" ]; do
            rm -rf "$clean"
            mkdir -p "$clean"
            if [ "$verb" = time-text ]; then
                rm -rf "$work/enc"
                cp -r "$work/src" "$work/enc"
            fi
            sync
            /usr/bin/time -f "$label: %e s wall, %M KB peak" "$@" >/dev/null 2>"$work/time.err" || true
            tail -1 "$work/time.err"
            i=$((i + 1))
        done
    }
    if [ "$verb" = time-text ]; then
        one "mixtools text of p500.pdf" "$work/text" "$probe" mixtools run "$work/text500.json"
        one "pdftotext p500.pdf" "$work/text" pdftotext -layout "$work/p500.pdf" "$work/text/p500.txt"
        one "mixtools text of every file" "$work/text" "$probe" mixtools run "$work/textall.json"
        one "pdftotext of every file" "$work/text" sh -c "while IFS= read -r f; do pdftotext -layout \"\$f\" - >>'$work/text/all.txt'; done <'$work/merge-files.txt'"
        one "mixtools AES-256 of every file" "$work/qenc" "$probe" mixtools run "$work/aes.json"
        one "qpdf --encrypt loop" "$work/qenc" sh -c "for f in '$work'/src/*.pdf; do qpdf --encrypt user owner 256 -- \"\$f\" '$work'/qenc/\$(basename \"\$f\") || [ \$? = 3 ]; done"
        exit 0
    fi
    one "mixtools merge" "$work/out" "$probe" mixtools run "$work/merge.json"
    # shellcheck disable=SC2046
    one "qpdf --empty --pages" "$work/out" qpdf --empty --pages $(cat "$work/merge-files.txt") -- "$work/out/q.pdf"
    one "mixtools split x1" "$work/split" "$probe" mixtools run "$work/split.json"
    one "qpdf --split-pages" "$work/qpdf-split" qpdf --split-pages "$work/p1000.pdf" "$work/qpdf-split/out-%d.pdf"
    ;;
*) usage ;;
esac
