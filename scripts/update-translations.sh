#!/usr/bin/env bash
# Refreshes the launcher's translation sources from the code: every tr(),
# QCoreApplication::translate() and QT_TR_NOOP/QT_TRANSLATE_NOOP text and every
# text of the forms under src/main goes into resources/translations/movanta_en.ts
# and movanta_de.ts. Existing translations are kept; new texts come in as
# unfinished and texts that are gone are dropped. Translate the new ones (with
# Qt Linguist or in the files) and run the tests: tst_translations fails while
# a text has no finished translation.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
cd "$root"

for lang in en_US de_DE; do
  "$lupdate" -silent -locations none -no-obsolete \
    -source-language sk_SK -target-language "$lang" \
    src/main -ts "resources/translations/movanta_${lang%_*}.ts"
done
