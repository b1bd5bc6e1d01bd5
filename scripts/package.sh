#!/bin/sh
# Builds the programs alone, as a user without GoogleTest does (a plain
# configure, GoogleTest hidden from CMake), in build-package/, makes the
# Debian packages there (cpack -G DEB): hoardex (the programs), libunhoard1
# (the decoders' shared library) and libunhoard-dev (its development files),
# and checks the programs' package with lintian, which must find no error
# and no warning.
#   scripts/package.sh             build, package and check
#   scripts/package.sh --install   then install the packages with dpkg -i, check
#                                  that hoardex and unhoard run and show the
#                                  package's version, that the manual pages
#                                  and the bash completion are found, build the
#                                  library's example against the installed
#                                  library with pkg-config and run it, and
#                                  remove the packages again (CI)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh package
dir=build-package
# Configured for /usr, where the library goes into the multiarch directory.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/hoardex_*.deb)
lib=$(ls "$dir"/libunhoard[0-9]*_*.deb)
dev=$(ls "$dir"/libunhoard-dev_*.deb)
echo "packages: $deb $lib $dev"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
shown=$(dpkg-deb -f "$deb" Version)
[ "$shown" = "$version" ] || { echo "package version $shown, project version $version" >&2; exit 1; }
# Every finding of lintian is shown (info tags included); an error or a
# warning fails the script.
set +e
report=$(lintian --display-info --fail-on error,warning "$deb" "$lib" "$dev" 2>&1)
status=$?
set -e
printf '%s\n' "$report" | grep -v '^running with root privileges' || true
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings (above) in $deb $lib $dev" >&2; exit 1; }
echo "lintian: no error, no warning"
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
echo "$info" | head -n 1 | grep -q "^hoardex $version  " || { echo "hoardex -l: not version $version: $info" >&2; exit 1; }
[ "$(/usr/bin/unhoard --version)" = "unhoard $version" ] || { echo "unhoard --version: not $version" >&2; exit 1; }
[ -x /usr/bin/edpick ] || { echo "edpick not installed" >&2; exit 1; }
pages=""
for program in hoardex unhoard edpick; do
  page=$(man -w "$program")
  case $page in
    /usr/share/man/man1/"$program".1.gz) pages="$pages $page" ;;
    *) echo "manual page of $program: $page" >&2; exit 1 ;;
  esac
done
for program in hoardex unhoard; do
  bash -c ". /usr/share/bash-completion/completions/$program && complete -p $program" >/dev/null ||
    { echo "no bash completion for $program" >&2; exit 1; }
done
echo "installed: /usr/bin/hoardex, /usr/bin/unhoard, /usr/bin/edpick (version $version); manual pages$pages; bash completion"
# The library as its users take it: the example built with pkg-config
# against the installed files, reading an archive the installed hoardex makes.
work=$(mktemp -d)
# shellcheck disable=SC2046
cc -o "$work/decode_entry" docs/example/decode_entry.c $(pkg-config --cflags --libs libunhoard)
printf 'a line of text\r\n%.0s' $(seq 1 500) > "$work/TEXT.TXT"
(cd "$work" && /usr/bin/hoardex -a A.ZIP TEXT.TXT >/dev/null && ./decode_entry A.ZIP TEXT.TXT > out && cmp -s out TEXT.TXT) ||
  { echo "the example built against the installed libunhoard does not read TEXT.TXT" >&2; exit 1; }
echo "installed: libunhoard $(pkg-config --modversion libunhoard), $(pkg-config --variable=libdir libunhoard); the example reads an archive with it"
