# Shell functions shared by run.sh and screenshots.sh, which source this file:
# the --help text, a throw-away user, the demo server and the clean-up.
# They use the caller's `bin` (the built programs) and `work` (the temporary
# folder), and keep the servers they start in `demo_servers`.

demo_servers=()

# Prints the comment block at the top of the script $1, as its --help.
demo_help() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$1"
}

# A fresh user below $work: the launcher's store, databases, registry files
# and logs all lie below HOME (and the XDG folders); the runtime folder is
# the user's own (0700) and logging is on, since the log folder exists.
demo_user() {
  export HOME=$work/home
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
  export ProgramData=$work/programdata XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$HOME/.torvi/movanta2/log" "$ProgramData"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
}

# demo_serve <URL file> <error file> <server arguments...>
# Starts movanta2-demo-server (standard error appended to the error file, or
# shown indented when it is -) and waits until it has written its URL into
# the URL file; fails when the server ends or writes nothing for 60 s.
demo_serve() {
  local url_file=$1 errors=$2 pid
  shift 2
  if [ "$errors" = - ]; then
    "$bin/movanta2-demo-server" "$@" >"$url_file" 2> >(sed -u 's/^/   /' >&2) &
  else
    "$bin/movanta2-demo-server" "$@" >"$url_file" 2>>"$errors" &
  fi
  pid=$!
  demo_servers+=("$pid")
  for _ in $(seq 1 600); do
    [ -s "$url_file" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# demo_cleanup <script name> <keep: true or false>
# Ends the demo servers and removes $work, or says where it was kept.
demo_cleanup() {
  local pid
  for pid in "${demo_servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  if "$2"; then echo "$1: kept $work"; else rm -rf "$work"; fi
}
