#!/usr/bin/env bash
# Run as root: makes a second local account and a small fixture of its own, so
# that the tests can show that what another account owns is never read or run
# as the test account, inside a user namespace as well. Idempotent and cheap:
# what is in place is left as it is.
#
#   scripts/other-account.sh <test account>
#
# The account is movanta-other (another name in MOVANTA_OTHER_USER); the
# fixture lies at fixed places, which the tests look for (and skip without):
#   /srv/movanta-other                 its folder (0700), opened to the test
#                                      account for reading by an ACL
#   /srv/movanta-other/store/program   a program (0755) that writes
#                                      "<path> <arguments>" to the file named in
#                                      MOVANTA_OTHER_MARK, so a test sees it ran
#   /srv/movanta-other/bin/movanta2    the same program, as an installation's
#                                      launcher
#   /tmp/movanta-other-link            its link to /srv/movanta-other/store
#   /home/movanta-other-shared         its folder (0755) beside the users'
#                                      homes, in which an ACL lets the test
#                                      account make entries of its own
#   /home/movanta-other-sticky         its folder open to all (1777)
# and, for a root folder whose /home is an administrator's absolute link,
#   /srv/movanta-system-root           root's (0755), with home -> /data/home,
#                                      data/home/<test account> (the test
#                                      account's), and empty folders (usr,
#                                      etc, dev, proc, tmp, ...) to bind the
#                                      system's own onto
#   /srv/movanta-system-root/ProgramData  root's folder for all users, as
#                                      ProgramData names it, with the
#                                      machine's registry file, an
#                                      installation record for all users and
#                                      a file beside them ("elsewhere.txt")
set -euo pipefail
test_account=${1:?the test account}
other=${MOVANTA_OTHER_USER:-movanta-other}
top=/srv/movanta-other
link=/tmp/movanta-other-link

if [ "$(id -u)" -ne 0 ]; then
  echo "other-account.sh runs as root" >&2
  exit 1
fi
if ! id -u "$other" >/dev/null 2>&1; then
  echo "Creating the second account $other"
  useradd --user-group --no-create-home --home-dir "$top" --shell /usr/sbin/nologin "$other"
fi

program='#!/bin/sh
# A program of another account: it only notes that it ran, and as whom.
[ -z "$MOVANTA_OTHER_MARK" ] || echo "$0 $* $(id -u)" >>"$MOVANTA_OTHER_MARK"
exit 0
'
mkdir -p "$top/store" "$top/bin"
for file in "$top/store/program" "$top/bin/movanta2"; do
  if [ "$(cat "$file" 2>/dev/null)" != "$(printf '%s' "$program")" ]; then
    printf '%s' "$program" >"$file"
  fi
done
chown -R "$other:$other" "$top"
chmod 0700 "$top"
chmod 0755 "$top/store" "$top/bin" "$top/store/program" "$top/bin/movanta2"
# The test account may read and run, never write.
setfacl -m "u:$test_account:rx" "$top"

if [ "$(stat -c %U "$link" 2>/dev/null)" != "$other" ] || [ "$(readlink "$link")" != "$top/store" ]; then
  rm -f "$link"
  ln -s "$top/store" "$link"
  chown -h "$other:$other" "$link"
fi

shared=/home/movanta-other-shared
sticky=/home/movanta-other-sticky
mkdir -p "$shared" "$sticky"
chown "$other:$other" "$shared" "$sticky"
chmod 0755 "$shared"
chmod 1777 "$sticky"
setfacl -m "u:$test_account:rwx" "$shared"

system_root=/srv/movanta-system-root
mkdir -p "$system_root/data/home/$test_account"
for d in usr etc dev proc sys tmp run; do mkdir -p "$system_root/$d"; done
for d in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$d" ] && [ ! -e "$system_root/$d" ] && [ ! -L "$system_root/$d" ]; then
    ln -s "$(readlink "/$d")" "$system_root/$d"
  elif [ -d "/$d" ] && [ ! -L "/$d" ]; then
    mkdir -p "$system_root/$d"
  fi
done
[ -L "$system_root/home" ] || ln -s /data/home "$system_root/home"
chown root:root "$system_root" "$system_root/data" "$system_root/data/home"
chmod 0755 "$system_root" "$system_root/data" "$system_root/data/home"
chown "$test_account:" "$system_root/data/home/$test_account"
chmod 0700 "$system_root/data/home/$test_account"
data=$system_root/ProgramData
mkdir -p "$data/movanta2-registry" "$data/Torvi/movanta2"
for file in "$data/movanta2-registry/HKEY_LOCAL_MACHINE.64.json" "$data/Torvi/movanta2/installation.xml" \
            "$data/elsewhere.txt"; do
  [ -f "$file" ] || : >"$file"
done
chown -R root:root "$data"
chmod -R u=rwX,go=rX "$data"
