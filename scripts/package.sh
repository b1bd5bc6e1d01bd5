#!/bin/sh
# Builds the programs alone, as a user without GoogleTest does (a plain
# configure, GoogleTest hidden from CMake), in build-package/, and makes the
# Debian packages there (cpack -G DEB): hoardex (the programs), libunhoard1
# (the decoders' shared library) and libunhoard-dev (its development files).
#   scripts/package.sh             build and package
#   scripts/package.sh --install   then install the package with dpkg -i, check
#                                  that hoardex runs and its manual page is
#                                  found, build the library's example against
#                                  the installed library with pkg-config and
#                                  run it, and remove the packages again (CI)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh package
dir=build-package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/hoardex_*.deb)
lib=$(ls "$dir"/libunhoard[0-9]*_*.deb)
dev=$(ls "$dir"/libunhoard-dev_*.deb)
echo "packages: $deb $lib $dev"
[ "$1" = "--install" ] || exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO dpkg -i "$deb" "$lib" "$dev" >/dev/null
trap '$SUDO dpkg -r libunhoard-dev "$(dpkg-deb -f "$lib" Package)" hoardex >/dev/null; rm -rf "$work"' EXIT
# -l shows the information text and ends with exit code 16.
set +e
info=$(/usr/bin/hoardex -l)
code=$?
set -e
[ "$code" -eq 16 ] || { echo "hoardex -l ended with $code" >&2; exit 1; }
echo "$info" | grep -q "man hoardex" || { echo "hoardex -l: unexpected output: $info" >&2; exit 1; }
[ -x /usr/bin/edpick ] || { echo "edpick not installed" >&2; exit 1; }
page=$(man -w hoardex)
echo "installed: /usr/bin/hoardex, /usr/bin/edpick; manual page $page"

# The library as its users take it: the example built with pkg-config
# against the installed files, reading an archive the installed hoardex makes.
work=$(mktemp -d)
# shellcheck disable=SC2046
cc -o "$work/decode_entry" docs/example/decode_entry.c $(pkg-config --cflags --libs libunhoard)
printf 'a line of text\r\n%.0s' $(seq 1 500) > "$work/TEXT.TXT"
(cd "$work" && /usr/bin/hoardex -a A.ZIP TEXT.TXT >/dev/null && ./decode_entry A.ZIP TEXT.TXT > out && cmp -s out TEXT.TXT) ||
  { echo "the example built against the installed libunhoard does not read TEXT.TXT" >&2; exit 1; }
echo "installed: libunhoard $(pkg-config --modversion libunhoard), $(pkg-config --variable=libdir libunhoard); the example reads an archive with it"
