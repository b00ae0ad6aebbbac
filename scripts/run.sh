#!/usr/bin/env bash
# Sets the machine up, builds everything and runs the launcher. Without a
# display the launcher runs inside a virtual X server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${MOVANTA_BUILD_DIR:-$top/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/movanta2" "$@"
fi
exec "$build/bin/movanta2" "$@"
