#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake make g++ pkg-config ccache
  qt6-base-dev libqt6sql6-sqlite libsqlite3-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libssl-dev openssl sqlite3
  libxerces-c-dev libxml-security-c-dev libzip-dev
  libboost-thread-dev libboost-system-dev liblog4cplus-dev libutfcpp-dev
  xvfb xauth xdotool x11-apps x11-utils x11-xserver-utils openbox libx11-dev xmlsec1 zip unzip
  libpacparser-dev tinyproxy curl python3
  desktop-file-utils libglib2.0-bin acl libacl1-dev uidmap
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
