#!/bin/sh
# A batch of signatures through the add-signature window beside mutool sign.
#
#   bench/addsign/addsign-bench.sh make BENCH_SIGN WORK [COUNT]
#   bench/addsign/addsign-bench.sh time PROGRAM HANDOFF WORK [RUNS]
#
# make: bench_sign --make writes a 1 MiB PDF with the empty signature field
# "Sig1" (object 2) and the ID id.pfx (password "bench"); COUNT (100 by
# default) copies of the PDF go to WORK/src.
# time (whole processes, GNU time): the "AddSgn" job of every file handed to
# the program (tessivo-handoff-writer, waiting for its end), the window
# driven to open the ID, choose the empty field and sign in place; then
# `mutool sign -s id.pfx -P bench -o OUT IN 2`, one process a file, over
# the same files. Both sides copy the files first, untimed.
set -eu

usage() {
    echo "usage: $0 make BENCH_SIGN WORK [COUNT] | time PROGRAM HANDOFF WORK [RUNS]" >&2
    exit 2
}

[ $# -ge 3 ] || usage
case $1 in
make)
    bench_sign=$2
    work=$3
    count=${4:-100}
    rm -rf "$work"
    mkdir -p "$work/src"
    "$bench_sign" --make "$work" >/dev/null
    i=0
    while [ "$i" -lt "$count" ]; do
        cp "$work/in-1mb.pdf" "$(printf '%s/src/doc%03d.pdf' "$work" "$i")"
        i=$((i + 1))
    done
    rm -f "$work/in-200mb.pdf"
    ;;
time)
    [ $# -ge 4 ] || usage
    program=$2
    handoff=$3
    work=$4
    runs=${5:-3}
    export TESSIVO_NONINTERACTIVE=1 QT_QPA_PLATFORM=offscreen TESSIVO_CONFIG_ROOT="$work/cfg"
    mkdir -p "$work/cfg"
    cat >"$work/drive.json" <<EOF
[{"file":"$work/id.pfx"},{"input":"bench"},
 {"set":{"CertsListComboBox":"Open a digital ID file (PFX)..."}},
 {"set":{"FileSaveMode":0}},{"set":{"OptionsPageControl":1}},
 {"set":{"PositionExistingField":true}},{"click":"Button1"}]
EOF
    fresh() {
        rm -rf "$work/a" "$work/b"
        mkdir -p "$work/a" "$work/b"
        cp "$work"/src/*.pdf "$work/a/"
    }
    ours() {
        set --
        for f in "$work"/a/*.pdf; do set -- "$@" --file "$f"; done
        TESSIVO_UI_DRIVE="$work/drive.json" TESSIVO_UI_REPORT="$work/report.jsonl" \
            /usr/bin/time -f "tessivo: %e s wall, %U s user, %S s sys, %M KiB peak (largest process)" \
            "$handoff" "$program" --verb AddSgn --wait-program "$@" >/dev/null
    }
    theirs() {
        /usr/bin/time -f "mutool sign: %e s wall, %U s user, %S s sys, %M KiB peak (largest process)" sh -c '
            for f in "$1"/src/*.pdf; do mutool sign -s "$1/id.pfx" -P bench -o "$1/b/$(basename "$f")" "$f" 2 >/dev/null; done' \
            sh "$work"
    }
    check() {
        good=0
        for f in "$1"/*.pdf; do
            pdfsig "$f" 2>/dev/null | grep -q "Signature is Valid" && good=$((good + 1))
        done
        echo "$2: $good files with a valid signature"
    }
    i=0
    while [ "$i" -lt "$runs" ]; do
        fresh
        ours
        check "$work/a" tessivo
        theirs
        check "$work/b" "mutool sign"
        i=$((i + 1))
    done
    ;;
*)
    usage
    ;;
esac
