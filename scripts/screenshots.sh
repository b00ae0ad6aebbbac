#!/usr/bin/env bash
# Makes the README's screenshots of the launcher's windows again: sets the
# machine up, builds, and saves each window as a PNG file (cut to the
# window) in docs/screenshots/, or in the folder given.
#
#   ./scripts/screenshots.sh [--keep] [<folder>]
#
#   --keep  keep the temporary folder (data folder, logs, served files)
#
# Everything runs in a virtual X server of its own (xvfb-run), also where a
# display exists, so that the images come out the same on every machine.
# The real launcher `movanta2` shows its windows on the road a user takes:
# the demo product (demo/) is served from 127.0.0.1 by movanta2-demo-server,
# once as it is and once each with a slow descriptor and an archive that
# stops half-way (splash, choice dialog, progress), with an altered
# signature (error dialog and its log), behind a password (credentials
# dialog); after the product is installed, `movanta2` without URIs shows the
# settings window and its pages. The script presses the keys a user would
# (xdotool) and movanta2-screenshot grabs each window. Only the update offer,
# which no command of the launcher leads to yet, is the real dialog class
# shown with sample data by movanta2-screenshot itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/demo-lib.sh"

keep=false
out=$top/docs/screenshots
for arg in "$@"; do
  case "$arg" in
    --keep) keep=true ;;
    -h|--help) demo_help "$0"; exit 0 ;;
    -*) echo "screenshots.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) out=$arg ;;
  esac
done

if [ -z "${MOVANTA_SCREENSHOTS_INSIDE:-}" ]; then
  "$top/scripts/setup.sh"
  "$top/scripts/build.sh"
  # A display number picked at random makes a clash with another virtual X
  # server that starts at the same moment unlikely; -a moves on from a
  # number in use.
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" \
    env MOVANTA_SCREENSHOTS_INSIDE=1 "$0" "$@"
fi

build=${MOVANTA_BUILD_DIR:-$top/build}
bin=$build/bin
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/movanta2-screenshots.XXXXXX")
launcher=
cleanup() {
  if [ -n "$launcher" ]; then kill "$launcher" 2>/dev/null || true; fi
  demo_cleanup screenshots.sh "$keep"
}
trap cleanup EXIT

# A fresh user, as in run.sh.
demo_user
# The launcher's own language, Slovak, also for the descriptor's texts.
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=sk_SK.UTF-8

say() { printf 'screenshots.sh: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# Starts a demo server with the options given; sets `url` to its descriptor.
serve() {
  local file
  file=$(mktemp "$work/url.XXXXXX")
  demo_serve "$file" "$work/server.log" "$@" "$bin/movanta2-demo" \
    || die "the demo server did not start (see $work/server.log)"
  url=$(head -n 1 "$file")
}

# Starts the launcher with the arguments given; sets `launcher` to its id.
start() {
  "$bin/movanta2" "$@" >>"$work/launcher.out" 2>>"$work/launcher.log" &
  launcher=$!
}

# Ends the launcher: waits up to $1 seconds for it to end by itself, then
# ends it.
finish() {
  local seconds=$1
  for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  launcher=
}

# Prints the id of a shown window of the launcher with this title, at least
# this wide and not among the ids given; waits up to 30 s for it.
find_window() {
  local title=$1 min_width=$2 skip=" ${3:-} " window width
  for _ in $(seq 1 300); do
    for window in $(xdotool search --onlyvisible --pid "$launcher" 2>/dev/null); do
      case "$skip" in *" $window "*) continue ;; esac
      [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$title" ] || continue
      width=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | sed -n 's/^WIDTH=//p')
      [ "${width:-0}" -ge "$min_width" ] || continue
      echo "$window"
      return 0
    done
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  die "no window \"$title\" of the launcher appeared (see $work/launcher.log)"
}

# Presses keys in the window, as a user with the keyboard would.
keys() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 0.2
  xdotool key --delay 150 "$@"
}

# Saves the window as <name>.png once it has been drawn.
shot() {
  sleep 0.8
  "$bin/movanta2-screenshot" window "$1" "$out/$2.png"
  say "saved $2.png"
}

say "the launch: splash, choice dialog with and without details, progress"
serve --descriptor-delay 3000 --stall-archive
start "$url"
splash=$(find_window "Movanta 2" 0)
shot "$splash" splash
choice=$(find_window "Movanta 2" 500 "$splash")
shot "$choice" launch-choice
# The dialog starts with the focus on itself: the second Tab reaches the
# details link.
keys "$choice" Tab Tab space
shot "$choice" launch-choice-details
keys "$choice" Escape
finish 10

start "$url"
# The splash goes when the choice dialog shows: the choice is the first
# window of that title at least 500 wide.
choice=$(find_window "Movanta 2" 500)
keys "$choice" Return
progress=$(find_window "Movanta 2" 0 "$choice")
# The archive comes in pieces and stops half-way: the bar stands there.
sleep 2
shot "$progress" progress
finish 0

say "a descriptor whose signature does not match: the choice dialog shows why it cannot run"
serve --bad-signature
start "$url"
choice=$(find_window "Movanta 2" 500)
shot "$choice" launch-choice-bad-signature
keys "$choice" Escape
finish 10

say "a server that asks for a password: credentials dialog"
serve --ask-credentials
start "$url"
credentials=$(find_window "Požadované overenie" 0)
# The dialog opens with the user name focused.
keys "$credentials" d e m o Tab d e m o
shot "$credentials" credentials
finish 0

say "installing the demo product, which then crashes: error dialog and log"
serve
start "$url" -- --crash
choice=$(find_window "Movanta 2" 500)
keys "$choice" Return
error=$(find_window "Spustenie aplikácie" 0)
shot "$error" error
# The focus is on "Zrušiť"; Tab reaches "Denník".
keys "$error" Tab space
log=$(find_window "Denník" 0)
shot "$log" error-log
finish 0
[ -d "$HOME/.torvi/movanta2/products" ] || die "the demo product was not installed (see $work/launcher.log)"

say "the settings window and its pages"
start
settings=$(find_window "Nastavenia" 0)
# The pointer away from the tiles, which change their image under it.
xdotool mousemove 1270 1010
shot "$settings" settings
# From the tiles, n Tabs reach the n-th tile; Escape leads back to them.
n=0
for page in products general network about; do
  n=$((n + 1))
  keys "$settings" $(printf 'Tab %.0s' $(seq 1 $n)) space
  shot "$settings" "settings-$page"
  keys "$settings" Escape
done
finish 0

say "the update offer (sample data)"
"$bin/movanta2-screenshot" update-offer "$out/update-offer.png"
say "saved update-offer.png"

say "done: $(ls "$out" | wc -l) images in $out"
