#!/usr/bin/env bash
# Sets the machine up, builds everything and runs the launcher.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${MOVANTA_BUILD_DIR:-$top/build}
exec "$build/bin/movanta2" "$@"
