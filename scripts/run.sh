#!/usr/bin/env bash
# Sets up the machine, builds the optimised program and runs it with the
# given arguments (none: the standalone Reader).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target PDF-Tessivo
exec build/release/program/PDF-Tessivo "$@"
