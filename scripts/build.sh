#!/usr/bin/env bash
# Configures and builds the project into ./build (or $MOVANTA_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MOVANTA_BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
# Rebuilds in other work trees reuse what was compiled once.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$top")}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs"
