#!/bin/sh
# Builds hoardex, edpick and unhoard and runs hoardex on a small sample: adds a few
# files to an archive in a scratch directory, then lists it.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target hoardex edpick unhoard
root=$(pwd)
work=$(mktemp -d)
cp README.md "$work/readme.txt"
cp archiver/base/messages.txt "$work/messages.txt"
head -c 20000 build/hoardex > "$work/sample.bin"
cd "$work"
"$root/build/hoardex" -a sample '*.txt' sample.bin || true
"$root/build/hoardex" -v sample
echo
echo "programs:  $root/build/hoardex  $root/build/edpick  $root/build/unhoard"
echo "sample:    $work (files and SAMPLE.ZIP)"
echo "install:   cmake --install build --strip   (as root; see README.md)"
