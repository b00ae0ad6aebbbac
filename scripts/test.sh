#!/usr/bin/env bash
# Sets the machine up, builds everything and runs all tests; arguments go to ctest.
#
# Users never run the launcher as the super-user, and the super-user ignores file
# permissions. So when this script runs as root (as CI does), it builds as root and
# runs the tests as an unprivileged account ($MOVANTA_TEST_USER, default
# movanta-test), made with its own HOME when missing. The account is handed the
# build tree; when it cannot read the source tree where it is (a clone below /root),
# the sources are copied below its HOME and built there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

# Builds and runs the tests as the user running this script.
test_as_self() {
  "$top/scripts/build.sh"
  cd "${MOVANTA_BUILD_DIR:-$top/build}"
  exec env QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" "$@"
}

if [ "$(id -u)" -ne 0 ]; then
  test_as_self "$@"
fi

account=${MOVANTA_TEST_USER:-movanta-test}
if ! id -u "$account" >/dev/null 2>&1; then
  echo "Creating the test account $account"
  useradd --create-home --shell /bin/bash --user-group "$account"
fi
home=$(getent passwd "$account" | cut -d: -f6)
group=$(id -gn "$account")
if [ -z "$home" ] || [ ! -d "$home" ]; then
  echo "The test account $account has no home folder" >&2
  exit 1
fi

as_account() {
  runuser -u "$account" -- env -i HOME="$home" USER="$account" LOGNAME="$account" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 ${CI:+CI="$CI"} "$@"
}

# A second account with a small fixture of its own (see other-account.sh):
# the tests that need it skip without it.
"$top/scripts/other-account.sh" "$account"

# Where the account cannot run any program (a root folder that only root may
# search, as some chroots have), the tests run as root: the permission tests
# then skip, and everything else is still tested.
if ! (cd / && as_account true) >/dev/null 2>&1; then
  echo "The account $account cannot run programs here (can all users search /?); running the tests as root" >&2
  test_as_self "$@"
fi

# True when the account may read every file of the source tree (except the
# git data and build trees inside it), through every folder above it.
source_readable() {
  local unreadable
  unreadable=$(cd / && as_account find "$top" \( -path "$top/.git" -o -path "$top/build*" \) -prune \
                 -o \( ! -readable -o -type d ! -executable \) -print -quit 2>&1) || return 1
  [ -z "$unreadable" ]
}

# True when the account can reach (search) the folder that holds the build tree.
build_reachable() {
  local parent
  parent=$(dirname "$1")
  mkdir -p "$parent"
  (cd / && as_account test -x "$parent")
}

src=$top
build=${MOVANTA_BUILD_DIR:-$top/build}
if ! source_readable || ! build_reachable "$build"; then
  # A copy the account owns; build files keep their times, so later runs
  # rebuild only what changed.
  src=$home/movanta2-src
  build=${MOVANTA_BUILD_DIR:-$home/movanta2-build}
  echo "The account $account cannot read $top; testing a copy in $src"
  rm -rf "$src"
  mkdir -p "$src"
  tar -C "$top" --anchored --exclude=./.git --exclude='./build*' -cf - . | tar -C "$src" -xpf -
  chown -R "$account:$group" "$src"
  if ! build_reachable "$build"; then
    echo "The account $account cannot reach $build; choose another MOVANTA_BUILD_DIR" >&2
    exit 1
  fi
fi

MOVANTA_BUILD_DIR=$build "$src/scripts/build.sh"
# The build's files (test keys among them) are private to their owner.
chown -R "$account:$group" "$build"
cd "$build"
echo "Running the tests as $account"
as_account QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" "$@"
