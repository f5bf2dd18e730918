#!/bin/sh
# The MixTools window's merge and split runs, as a job without window gives
# them to the probe's "mixtools run", beside qpdf doing the same.
#
#   bench/mixtools/mixtools-bench.sh make  PROBE CORPUS WORK
#   bench/mixtools/mixtools-bench.sh time  PROBE WORK [RUNS]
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
set -eu

usage() {
    echo "usage: $0 make PROBE CORPUS WORK | time PROBE WORK [RUNS]" >&2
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
time)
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
            sync
            /usr/bin/time -f "$label: %e s wall, %M KB peak" "$@" >/dev/null 2>"$work/time.err" || true
            tail -1 "$work/time.err"
            i=$((i + 1))
        done
    }
    one "mixtools merge" "$work/out" "$probe" mixtools run "$work/merge.json"
    # shellcheck disable=SC2046
    one "qpdf --empty --pages" "$work/out" qpdf --empty --pages $(cat "$work/merge-files.txt") -- "$work/out/q.pdf"
    one "mixtools split x1" "$work/split" "$probe" mixtools run "$work/split.json"
    one "qpdf --split-pages" "$work/qpdf-split" qpdf --split-pages "$work/p1000.pdf" "$work/qpdf-split/out-%d.pdf"
    ;;
*) usage ;;
esac
