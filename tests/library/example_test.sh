#!/bin/sh
# The example program of docs/example as built with the tests: each entry
# of archives that hoardex makes (shrunk, reduced with every factor, stored)
# written out to the bytes it was made from; every entry tested with one
# line each; a deflated entry skipped with its reason; a damaged entry and
# a missing one refused with their exit codes.
#   tests/library/example_test.sh DECODE_ENTRY HOARDEX
set -e
example=$1 hoardex=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "line %d of the text, with words that repeat\r\n", i % 700 }' > TEXT.TXT
head -c 30000 "$hoardex" > NOISE.BIN  # binary data
printf 'x' > ONE.TXT
: > EMPTY.TXT
for options in "-a" "-eX1" "-eX2" "-eX3" "-eX4"; do
  rm -f A.ZIP
  "$hoardex" $options A.ZIP TEXT.TXT NOISE.BIN ONE.TXT EMPTY.TXT >/dev/null
  for f in TEXT.TXT NOISE.BIN ONE.TXT EMPTY.TXT; do
    "$example" A.ZIP "$f" > out || { echo "$options $f: exit code $?" >&2; exit 1; }
    cmp -s out "$f" || { echo "$options $f: other bytes" >&2; exit 1; }
  done
  "$example" A.ZIP > list
  [ "$(grep -c ': ok$' list)" -eq 4 ] || { echo "$options: testing every entry:" >&2; cat list >&2; exit 1; }
done
# A deflated entry is named and skipped; the other entries still read.
if command -v zip >/dev/null 2>&1; then
  zip -q -9 D.ZIP TEXT.TXT
  "$example" D.ZIP > list
  grep -q '^TEXT.TXT: skipped (a method libunhoard does not read)$' list || { cat list >&2; exit 1; }
fi
# A changed byte in the data of the text entry: exit code 1 with a reason.
"$hoardex" -a B.ZIP TEXT.TXT >/dev/null
size=$(wc -c < B.ZIP)
printf '\377' | dd of=B.ZIP bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
set +e
"$example" B.ZIP TEXT.TXT > /dev/null 2> err
code=$?
set -e
[ "$code" -eq 1 ] && [ -s err ] || { echo "damaged entry: exit code $code" >&2; cat err >&2; exit 1; }
set +e
"$example" A.ZIP NONE.TXT > /dev/null 2>&1
code=$?
set -e
[ "$code" -eq 2 ] || { echo "missing entry: exit code $code" >&2; exit 1; }
echo "the example reads every entry hoardex makes"
