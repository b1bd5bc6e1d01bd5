#!/bin/sh
# Builds the programs alone, as a user without GoogleTest does (a plain
# configure, GoogleTest hidden from CMake), in build-package/, makes the
# Debian package there (cpack -G DEB) and checks it with lintian, which must
# find no error and no warning.
#   scripts/package.sh             build, package and check
#   scripts/package.sh --install   then install the package with dpkg -i, check
#                                  that hoardex and unhoard run and show the
#                                  package's version, that the manual pages
#                                  and the bash completion are found, and
#                                  remove the package again (CI)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh package
dir=build-package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/hoardex_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/hoardex_*.deb)
echo "package: $deb"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
shown=$(dpkg-deb -f "$deb" Version)
[ "$shown" = "$version" ] || { echo "package version $shown, project version $version" >&2; exit 1; }
# Every finding of lintian is shown (info tags included); an error or a
# warning fails the script.
set +e
report=$(lintian --display-info --fail-on error,warning "$deb" 2>&1)
status=$?
set -e
printf '%s\n' "$report" | grep -v '^running with root privileges' || true
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings (above) in $deb" >&2; exit 1; }
echo "lintian: no error, no warning"
[ "$1" = "--install" ] || exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO dpkg -i "$deb" >/dev/null
trap '$SUDO dpkg -r hoardex >/dev/null' EXIT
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
