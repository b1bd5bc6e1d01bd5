#!/bin/sh
# Installs on Debian 12 what one of the scripts needs, and nothing more:
#   scripts/install-deps.sh build     the compiler, CMake and zlib (scripts/sample.sh)
#   scripts/install-deps.sh test      those, GoogleTest, the outside ZIP
#                                     readers and tools the tests use as
#                                     oracles (scripts/test.sh), Python 3
#                                     for the soak test, and bsdtar for
#                                     the reader report, clang-format for
#                                     the format check, bindfs for the
#                                     runs through a FUSE mirror
#   scripts/install-deps.sh fuzz      those of build, clang and its libFuzzer
#                                     runtime (scripts/fuzz.sh)
#   scripts/install-deps.sh package   those of build, dpkg-dev (dpkg-shlibdeps
#                                     for the package's dependencies),
#                                     lintian to check the package, and
#                                     man-db, to install it and find its
#                                     manual pages (scripts/package.sh)
# With no argument: everything above.
set -e
build="g++ cmake make ninja-build zlib1g-dev"
test="libgtest-dev unzip zip 7zip unar tmux libarchive-tools python3 clang-format bindfs"
fuzz="clang libclang-rt-14-dev zip"
package="man-db dpkg-dev lintian pkg-config"
case "${1:-all}" in
  build) packages="$build" ;;
  test) packages="$build $test" ;;
  fuzz) packages="$build $fuzz" ;;
  package) packages="$build $package" ;;
  all) packages="$build $test $fuzz $package" ;;
  *) echo "usage: sh scripts/install-deps.sh [build|test|fuzz|package]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
