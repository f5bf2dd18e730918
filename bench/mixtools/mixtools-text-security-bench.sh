#!/bin/sh
# The MixTools window's text extraction and password security runs, as a
# job without window gives them to the probe's "mixtools run", beside
# pdftotext and a qpdf --encrypt loop doing the same work.
#
#   bench/mixtools/mixtools-text-security-bench.sh make PROBE CORPUS WORK
#   bench/mixtools/mixtools-text-security-bench.sh time PROBE WORK [RUNS]
#
# make: lists the corpus files that qpdf --check passes, that need no
# password and that have pages (WORK/files.txt); joins pages of them into a
# 500-page file (WORK/p500.pdf); writes the jobs: the text of p500.pdf
# (WORK/text500.json), the text of every listed file into one text file
# (WORK/textall.json), and AES-256 security with an open and a permissions
# password on copies of the listed files (WORK/aes.json, on WORK/enc/).
# time: runs each job and its peer RUNS times (3 by default) with
# /usr/bin/time and prints the wall time and peak memory of each run; the
# copies are made again before each security run, outside the figure.
set -eu

usage() {
    echo "usage: $0 make PROBE CORPUS WORK | time PROBE WORK [RUNS]" >&2
    exit 2
}

json_list() {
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
    mkdir -p "$work/text" "$work/enc" "$work/src"
    : >"$work/files.txt"
    : >"$work/enc-files.txt"
    i=0
    for f in "$corpus"/*.pdf; do
        case $f in *'"'* | *'\'*) continue ;; esac
        if qpdf --requires-password "$f" >/dev/null 2>&1; then continue; fi
        qpdf --check "$f" >/dev/null 2>&1 || continue
        n=$(qpdf --show-npages "$f" 2>/dev/null || echo 0)
        [ "$n" -gt 0 ] || continue
        echo "$f" >>"$work/files.txt"
        cp "$f" "$work/src/$i.pdf"
        echo "$work/enc/$i.pdf" >>"$work/enc-files.txt"
        i=$((i + 1))
    done
    # shellcheck disable=SC2046
    qpdf --empty --pages $(cat "$work/files.txt") -- "$work/all.pdf" || [ $? -eq 3 ]
    qpdf --empty --pages "$work/all.pdf" 1-500 -- "$work/p500.pdf" || [ $? -eq 3 ]
    printf '{"Files":["%s/p500.pdf"],"Text3":"%s/text/","Options3":{"1":7,"2":1},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$work" "$work" >"$work/text500.json"
    printf '{"Files":%s,"Text3":"%s/text/all.txt","Options3":{"1":7,"2":1},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$(json_list "$work/files.txt")" "$work" >"$work/textall.json"
    printf '{"Files":%s,"Strings4":"user","Strings5":"owner","Options3":{"1":6,"2":4},"OptionsKind":2,"RunDirectly":1,"ShowErrors":0}\n' \
        "$(json_list "$work/enc-files.txt")" >"$work/aes.json"
    echo "$(wc -l <"$work/files.txt") files; p500.pdf: $(qpdf --show-npages "$work/p500.pdf") pages"
    ;;
time)
    work=$3
    runs=${4:-3}
    one() {
        label=$1
        shift
        i=0
        while [ "$i" -lt "$runs" ]; do
            rm -rf "$work/text" "$work/enc" "$work/qenc"
            mkdir -p "$work/text" "$work/qenc"
            cp -r "$work/src" "$work/enc"
            sync
            /usr/bin/time -f "$label: %e s wall, %M KB peak" "$@" >/dev/null 2>"$work/time.err" || true
            tail -1 "$work/time.err"
            i=$((i + 1))
        done
    }
    one "text of p500.pdf (mixtools run)" "$probe" mixtools run "$work/text500.json"
    one "text of p500.pdf (pdftotext)" pdftotext -layout "$work/p500.pdf" "$work/text/p500-poppler.txt"
    one "text of every file (mixtools run)" "$probe" mixtools run "$work/textall.json"
    one "text of every file (pdftotext loop)" sh -c "while IFS= read -r f; do pdftotext -layout \"\$f\" - >>'$work/text/all-poppler.txt'; done <'$work/files.txt'"
    one "AES-256 of every file (mixtools run)" "$probe" mixtools run "$work/aes.json"
    one "AES-256 of every file (qpdf loop)" sh -c "n=0; for f in '$work'/src/*.pdf; do qpdf --encrypt user owner 256 -- \"\$f\" '$work'/qenc/\$n.pdf || [ \$? = 3 ]; n=\$((n+1)); done"
    ;;
*)
    usage
    ;;
esac
