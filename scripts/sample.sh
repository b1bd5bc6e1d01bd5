#!/bin/sh
# Builds hoardex and runs it on a small sample: adds a few files to an
# archive in a scratch directory, then lists it.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target hoardex
work=$(mktemp -d)
cp README.md "$work/readme.txt"
cp archiver/run/messages.txt "$work/messages.txt"
head -c 20000 build/hoardex > "$work/sample.bin"
cd "$work"
"$OLDPWD/build/hoardex" -a sample *.txt sample.bin || true
"$OLDPWD/build/hoardex" -v sample
echo "(sample files and archive in $work)"
