#!/bin/sh
# Builds the hoardex of a commit, once, in bench/out/rev/REV/ (git-ignored),
# with the default build type, and prints the program's path.
#   bench/rev_build.sh REV
set -e
here=$(cd "$(dirname "$0")" && pwd)
rev=$(git -C "$here/.." rev-parse --short "$1")
tree="$here/out/rev/$rev"
if [ ! -x "$tree/build/hoardex" ]; then
    rm -rf "$tree"
    mkdir -p "$tree/src"
    git -C "$here/.." archive "$rev" | tar -x -C "$tree/src"
    cmake -S "$tree/src" -B "$tree/build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree/build" --target hoardex -j "${JOBS:-7}" >/dev/null
fi
echo "$tree/build/hoardex"
