#!/usr/bin/env bash
# Writes the licence texts that the about page shows (resources/licenses/)
# from the Debian packages' copyright files, each followed by the full text
# of the licence it names. Run on Debian 12 after scripts/setup.sh; the
# result is committed, so the build does not need it.
set -euo pipefail

out="$(cd "$(dirname "$0")/.." && pwd)/resources/licenses"
doc=/usr/share/doc
common=/usr/share/common-licenses
mkdir -p "$out"

# full_text <title> <common licence name>
full_text() {
  printf '\n\n==============================================================================\n'
  printf '%s\n' "$1"
  printf '==============================================================================\n\n'
  cat "$common/$2"
}

# component <file> <package> [<title> <common licence name>]...
component() {
  local file="$1" package="$2"
  shift 2
  {
    cat "$doc/$package/copyright"
    while [ $# -gt 0 ]; do
      full_text "$1" "$2"
      shift 2
    done
  } >"$out/$file"
}

component "Apache XML Security for Cpp_license.txt" libxml-security-c20 \
  "Apache License, Version 2.0" Apache-2.0
component "libzip_license.txt" libzip4
component "OpenSSL_license.txt" libssl3 \
  "Apache License, Version 2.0" Apache-2.0
component "pacparser_license.txt" libpacparser1 \
  "GNU Lesser General Public License, version 3" LGPL-3 \
  "GNU General Public License, version 3 (the terms that LGPL-3 supplements)" GPL-3 \
  "GNU Lesser General Public License, version 2.1" LGPL-2.1
component "SQLite_license.txt" libsqlite3-0
component "xcb_license.txt" libxcb1
component "Xerces-Cpp_license.txt" libxerces-c3.2 \
  "Apache License, Version 2.0" Apache-2.0
component "zlib_license.txt" zlib1g

qt="$doc/libqt6core6/copyright"

# Qt itself: the copyright file's header, the stanza of Qt's own files and
# the texts of their licences.
{
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       NR == 1 { print; next }
       /^Files: \*\n/ { print }
       /^License: (LGPL-3|GPL-2)\n/ { print }' "$qt"
  full_text "GNU Lesser General Public License, version 3" LGPL-3
  full_text "GNU General Public License, version 3 (the terms that LGPL-3 supplements)" GPL-3
  full_text "GNU General Public License, version 2" GPL-2
} >"$out/Qt_LICENSE.txt"

# The third-party components inside Qt: their stanzas of the copyright file,
# then the texts of every licence that those stanzas name.
{
  printf 'Third-party software in Qt 6 (qtbase)\n\n'
  printf 'Qt contains the following components by other authors. Each entry names\n'
  printf 'their files, copyright holders and licence; the licence texts follow.\n\n'
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /^Files: src\/3rdparty\// {
         print
         if (match($0, /\nLicense: [^\n]*/)) {
           names = substr($0, RSTART + 10, RLENGTH - 10)
           gsub(/ (or|and) /, " ", names)
           n = split(names, list, " ")
           for (i = 1; i <= n; i++)
             if (!(list[i] in wanted)) { wanted[list[i]] = 1; order[++count] = list[i] }
         }
         next
       }
       /^License: [^\n]*\n/ {
         split($0, lines, "\n")
         name = substr(lines[1], 10)
         text[name] = $0
       }
       END {
         print "Licence texts"
         for (i = 1; i <= count; i++)
           if (order[i] in text)
             print text[order[i]]
       }' "$qt"
} >"$out/Qt_ThirdPartySoftware_Listing.txt"
