#!/usr/bin/env bash
# Sets the machine up, builds everything and demonstrates a launch: the demo
# product (demo/) is packed, its launch descriptor signed with the build's
# development PKI and both served from 127.0.0.1; then `movanta2 <URL>`
# fetches and checks the descriptor, shows its splash and the choice dialog,
# downloads and installs the product and starts it, and ends with the
# product's exit code, which this script ends with too.
#
#   ./scripts/run.sh [--real-home] [--keep]
#
#   --real-home  use the real user data folder (~/.torvi/movanta2) instead of
#                a temporary one
#   --keep       keep the temporary folder (store, logs, served files)
#
# Without a display everything runs inside a virtual X server (xvfb-run),
# where no one can answer the choice dialog: the script answers it like a
# user would, pressing Return (the default button, install and run) with
# xdotool once the dialog is shown, and asks the product to close itself
# after a few seconds. With a display you answer the dialog and close the
# product's window yourself. With MOVANTA_DEMO_SCREENSHOTS=<folder> the
# screen is saved there (xwd files) as each window of the launch appears.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/demo-lib.sh"

real_home=false
keep=false
for arg in "$@"; do
  case "$arg" in
    --real-home) real_home=true ;;
    --keep) keep=true ;;
    -h|--help) demo_help "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${MOVANTA_BUILD_DIR:-$top/build}
bin=$build/bin

say() { printf '\n== %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/movanta2-demo.XXXXXX")
cleanup() { demo_cleanup run.sh "$keep"; }
trap cleanup EXIT

if ! $real_home; then
  demo_user
fi
data=$HOME/.torvi/movanta2

say "Publishing the demo product"
if ! demo_serve "$work/url" - "$bin/movanta2-demo" "$work/site"; then
  echo "run.sh: the demo server did not start" >&2
  exit 1
fi
url=$(head -n 1 "$work/url")
echo "Packed $bin/movanta2-demo into $work/site/movanta2-demo.zip and signed its descriptor"
echo "$work/site/movanta2-demo.xml with $build/pki/signer.key (xmlsec1)."
echo "Serving both at $url"
echo "Data folder: $data"

# Runs the launcher in the current display and, with xdotool, tells which of
# its windows appear; `answer` yes also answers the choice dialog and closes
# an error dialog, as a user would. Returns the launcher's exit code.
launch() {
  local answer=$1 log=$2
  shift 2
  local pid code
  "$@" 2> >(tee "$log" >&2) &
  pid=$!
  if command -v xdotool >/dev/null && [ -n "${DISPLAY:-}" ]; then
    watch_windows "$pid" "$log" "$answer" &
  fi
  code=0
  wait "$pid" || code=$?
  return "$code"
}

# Saves the screen as <number>-<what>.xwd when MOVANTA_DEMO_SCREENSHOTS names
# a folder.
screenshot() {
  if [ -n "${MOVANTA_DEMO_SCREENSHOTS:-}" ] && command -v xwd >/dev/null; then
    mkdir -p "$MOVANTA_DEMO_SCREENSHOTS"
    xwd -root -silent >"$MOVANTA_DEMO_SCREENSHOTS/$1.xwd" 2>/dev/null || true
  fi
}

# Names each window of the launch once it is shown: the splash, the choice
# dialog and the progress dialog (all titled "Movanta 2": the splash the
# narrow one, the choice the first dialog), the launcher's messages (titled
# "Spustenie aplikácie") and the product's window. Only the launcher's own
# windows (found by its process id) and the product's (by its title) count,
# never the other windows of a real display. With `answer` yes it presses
# Return in the choice dialog (its default button) and Escape in a dialog that
# stays open after the launch has ended (an error).
watch_windows() {
  local pid=$1 log=$2 answer=$3 seen=" " window name width what asked=no shots=0 pending= ended=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ -n "$pending" ]; then
      shots=$((shots + 1))
      screenshot "$(printf '%02d' "$shots")-$pending"
      pending=
    fi
    for window in $({
      xdotool search --onlyvisible --pid "$pid"
      xdotool search --onlyvisible --name '^Movanta 2 Demo$'
    } 2>/dev/null | sort -nu); do
      case "$seen" in *" $window "*) continue ;; esac
      seen="$seen$window "
      name=$(xdotool getwindowname "$window" 2>/dev/null) || continue
      width=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | sed -n 's/^WIDTH=//p')
      case "$name" in
        "Movanta 2")
          # The first dialog of a launch is the choice; the progress dialog
          # comes after the answer.
          if [ "${width:-0}" -lt 500 ]; then what=splash; elif [ "$asked" = no ]; then what=choice; asked=yes
          else what=progress; fi ;;
        "Movanta 2 Demo") what=product ;;
        "Spustenie aplikácie") what=message ;;
        *) what=window ;;
      esac
      case "$what" in
        splash) echo "run.sh: the launcher's splash is shown" >&2 ;;
        choice) echo "run.sh: the choice dialog is shown" >&2 ;;
        progress) echo "run.sh: the progress dialog is shown" >&2 ;;
        product) echo "run.sh: the product's window is shown" >&2 ;;
        message) echo "run.sh: a message of the launcher is shown (\"$name\")" >&2 ;;
        *) echo "run.sh: a window \"$name\" is shown" >&2 ;;
      esac
      if [ "$what" = choice ] && [ "$answer" = yes ]; then
        sleep 1 # as long as a user takes to read it
        shots=$((shots + 1))
        screenshot "$(printf '%02d' "$shots")-choice"
        echo "run.sh: pressing Return in the choice dialog (its default button, \"Nainštalovať a spustiť\")" >&2
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        xdotool key Return
      else
        # Drawn by the next look.
        pending=$what
      fi
    done
    if [ "$answer" = yes ] && grep -q "Process finished" "$log" 2>/dev/null; then
      ended=$((ended + 1))
      if [ "$ended" -eq 20 ]; then
        echo "run.sh: the launch has ended but a dialog is open; pressing Escape" >&2
        xdotool key Escape
      fi
    fi
    sleep 0.05
  done
}

launcher_args=("$url")
answer=no
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  answer=yes
  # Arguments after "--" go to the product (its descriptor forwards them).
  launcher_args+=(-- --close-after 5)
fi

say "Launching: movanta2 ${launcher_args[*]}"
echo "The launcher's log lines follow (time, level, process id, text); the product writes its lines to"
echo "standard output and shows a window listing what it received."
code=0
if [ "$answer" = yes ]; then
  echo "No display: running in a virtual X server; the script answers the choice dialog."
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$(declare -f launch screenshot watch_windows); launch \"\$@\"" \
    launch yes "$work/launcher.log" "$bin/movanta2" "${launcher_args[@]}" || code=$?
else
  launch no "$work/launcher.log" "$bin/movanta2" "${launcher_args[@]}" || code=$?
fi

say "movanta2 ended with exit code $code"
case "$code" in
  0) echo "The product ran and ended with 0." ;;
  61) echo "The product crashed." ;;
  62) echo "The launch failed (see the error above)." ;;
  63) echo "The launch was cancelled." ;;
  *) echo "The product ended with $code." ;;
esac
if [ -d "$data/products" ]; then
  echo "Installed products in $data/products:"
  (cd "$data/products" && find . -mindepth 2 -maxdepth 2 -type d | sed 's|^\./|   |')
fi
if [ -d "$data/log" ]; then
  echo "Log files in $data/log:"
  ls -1 "$data/log" | sed 's/^/   /'
fi
exit "$code"
