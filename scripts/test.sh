#!/usr/bin/env bash
# Sets up the machine, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
#   scripts/test.sh [--full] [ctest arguments...]
# The sweeps over the corpus take the part of it listed in
# tests/corpus-subset.txt; with --full they take every file.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest_args=()
for arg in "$@"; do
  if [ "$arg" = --full ]; then
    export TESSIVO_FULL_CORPUS=1
  else
    ctest_args+=("$arg")
  fi
done
bash scripts/setup.sh
jobs=$(nproc)
# Compiler cache hits also from another clone of the project.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Files compiled with a precompiled header are cached too.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
cmake --preset test
cmake --build --preset test -j "$jobs"
# A test process waits a fifth of its time (its children, file syncs,
# servers that end): half again as many tests as cores keep the cores busy.
test_jobs=$((jobs + (jobs + 1) / 2))
export TESSIVO_NONINTERACTIVE=1 QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_sigill=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
# A fresh build tree has no record of how long each test takes, so ctest would
# start the long corpus sweeps last and end on them alone: seed its record
# with the tests of more than a few seconds, longest first. A tree that has
# run the tests keeps its own record.
costs=build/test/Testing/Temporary/CTestCostData.txt
if [ ! -e "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/ctest-costs.txt "$costs"
fi
ctest --preset test -j "$test_jobs" "${ctest_args[@]}"
