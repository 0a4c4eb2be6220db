#!/bin/sh
# The window's English texts are complete: lupdate, run over ui/ as the maintainers'
# update_translations target runs it, finds no text of the sources missing from
# ui/translations/vexlonart_en.ts and none there that the sources no longer mark; every
# message has a finished translation, and no translation holds a Chinese character.
#   check_translations.sh LUPDATE SOURCE_DIR
set -eu
lupdate=$1
source=$2
ts=$source/ui/translations/vexlonart_en.ts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$ts" "$scratch/vexlonart_en.ts"
(cd "$source" && "$lupdate" -locations none -I . ui -ts "$scratch/vexlonart_en.ts") >"$scratch/lupdate.out" 2>&1 || {
  cat "$scratch/lupdate.out"
  exit 1
}
failed=0
# What lupdate added (unfinished) or no longer finds in the sources (vanished, obsolete).
if grep -n -B2 -E 'type="(unfinished|vanished|obsolete)"' "$scratch/vexlonart_en.ts" >"$scratch/open"; then
  echo "vexlonart_en.ts is not up to date with ui/ (cmake --build build --target update_translations, then translate):"
  cat "$scratch/open"
  failed=1
fi
if ! cmp -s "$ts" "$scratch/vexlonart_en.ts"; then
  echo "lupdate changes vexlonart_en.ts:"
  diff "$ts" "$scratch/vexlonart_en.ts" || true
  failed=1
fi
# The translations' text, one element a line, then any Chinese in it.
awk '/<translation/ { on = 1 } on { printf "%s ", $0 } /<\/translation>/ { on = 0; print "" }' "$ts" >"$scratch/translations"
if LC_ALL=C.UTF-8 grep -P '[\x{3000}-\x{303F}\x{4E00}-\x{9FFF}\x{FF00}-\x{FFEF}]' "$scratch/translations"; then
  echo "these English translations hold Chinese characters"
  failed=1
fi
if grep -q '<translation */>\|<translation></translation>' "$ts"; then
  echo "vexlonart_en.ts has empty translations"
  failed=1
fi
exit $failed
