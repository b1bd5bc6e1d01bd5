#!/bin/sh
# Builds the programs alone, as a user without GoogleTest does (a plain
# configure, GoogleTest hidden from CMake), in build-package/, and makes the
# Debian package there (cpack -G DEB).
#   scripts/package.sh             build and package
#   scripts/package.sh --install   then install the package with dpkg -i, check
#                                  that hoardex runs and its manual page is
#                                  found, and remove the package again (CI)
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
[ -x /usr/bin/edpick ] || { echo "edpick not installed" >&2; exit 1; }
page=$(man -w hoardex)
echo "installed: /usr/bin/hoardex, /usr/bin/edpick; manual page $page"
