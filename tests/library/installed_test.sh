#!/bin/sh
# libunhoard as a user takes it: installed from the build into a scratch
# prefix (its library and development parts only), the example program
# built against it with `pkg-config --cflags --libs libunhoard` and by a
# CMake project through find_package (shared and static), and each of the
# three programs decoding every entry of the conformance corpus to its
# expected bytes.
#   tests/library/installed_test.sh BUILD_DIR SOURCE_DIR CORPUS_DIR
set -e
build=$1 source=$2 corpus=$3
[ -f "$corpus/MANIFEST.TXT" ] || { echo "no corpus in $corpus" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --component library >/dev/null
cmake --install "$build" --prefix "$prefix" --component development >/dev/null
# Nothing but the library's own files (and its packages' documents: the
# copyright, the changelog and the lintian overrides, under their names).
unexpected=$(cd "$prefix" && find . -type f -o -type l | grep -v -e '/libunhoard\.' -e '/unhoard\.h$' -e '/cmake/unhoard/' \
  -e '^\./share/doc/libunhoard[0-9a-z-]*/\(copyright\|changelog\.gz\)$' -e '^\./share/lintian/overrides/libunhoard[0-9]*$' || true)
[ -z "$unexpected" ] || { echo "installed beside the library: $unexpected" >&2; exit 1; }

pc=$(find "$prefix" -name libunhoard.pc)
[ -n "$pc" ] || { echo "no libunhoard.pc installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
[ -L "$libdir/libunhoard.so" ] && [ -f "$libdir/libunhoard.a" ] || { echo "no libunhoard.so or .a in $libdir" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/decode_entry_pc" "$source/docs/example/decode_entry.c" \
  $(pkg-config --cflags --libs libunhoard)
readelf -d "$work/decode_entry_pc" | grep -q 'NEEDED.*libunhoard\.so\.1\]' ||
  { echo "the program does not name libunhoard.so.1" >&2; exit 1; }
readelf -d "$libdir/libunhoard.so.1" | grep -q 'SONAME.*libunhoard\.so\.1\]' ||
  { echo "libunhoard.so.1 has another soname" >&2; exit 1; }
# Only the header's functions are exported, each with the prefix.
others=$(nm -D --defined-only "$libdir/libunhoard.so.1" | awk '$2 ~ /^[TDBR]$/ && $3 !~ /^unhoard_/ { print $3 }')
[ -z "$others" ] || { echo "exported without the prefix: $others" >&2; exit 1; }

cmake -S "$source/tests/library/find_package" -B "$work/user" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/user" >/dev/null

export LD_LIBRARY_PATH="$libdir"
entries=0
# The manifest's entry lines (archive, name, then seven more fields); not
# ENCRYPT.ZIP's, whose decryption is the reader's and which the example
# skips, saying so.
awk -F'\t' 'NF == 9 && $1 ~ /\.ZIP$/ && $1 != "ENCRYPT.ZIP" { print $1 "\t" $2 }' "$corpus/MANIFEST.TXT" > "$work/entries"
while IFS='	' read -r archive name; do
  expected="$corpus/expected/${archive%.ZIP}/$name"
  for program in "$work/decode_entry_pc" "$work/user/decode_entry_shared" "$work/user/decode_entry_static"; do
    "$program" "$corpus/$archive" "$name" > "$work/out" ||
      { echo "$(basename "$program") $archive $name: exit code $?" >&2; exit 1; }
    cmp -s "$work/out" "$expected" || { echo "$(basename "$program") $archive $name: other bytes" >&2; exit 1; }
  done
  entries=$((entries + 1))
done < "$work/entries"
[ "$entries" -gt 0 ] || { echo "no entries in the manifest" >&2; exit 1; }
echo "installed libunhoard: $entries entries of the corpus decoded by three programs built against it"
