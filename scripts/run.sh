#!/usr/bin/env bash
# Sets up the machine, builds the optimised program and runs it with the
# given arguments (none: the standalone Reader).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Files compiled with a precompiled header are cached too.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target PDF-Tessivo
exec build/release/program/PDF-Tessivo "$@"
