#!/usr/bin/env bash
# Sets the machine up, builds everything and runs all tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${MOVANTA_BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" "$@"
