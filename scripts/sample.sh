#!/bin/sh
# Builds hoardex, edpick and unhoard (Release, in build/) and runs hoardex on
# a small sample: adds a few files to an archive in a scratch directory,
# lists it and tests it with unhoard.  The scratch directory is removed at
# the end, whatever happens; the programs stay in build/.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hoardex edpick unhoard compressed_docs
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp README.md "$work/readme.txt"
cp docs/hoardex.1 "$work/manual.txt"
head -c 20000 build/hoardex > "$work/sample.bin"
cd "$work"
"$root/build/hoardex" -a sample '*.txt' sample.bin
"$root/build/hoardex" -v sample
"$root/build/unhoard" -t sample
echo
echo "programs:  $root/build/hoardex  $root/build/edpick  $root/build/unhoard"
echo "install:   cmake --install build --strip   (as root; see README.md)"
echo "(the sample's scratch directory $work is removed)"
