#!/bin/sh
# Adding many new tiny files with numbered names (D00/S0/F000.TXT ...), the
# shape that crowds a table keyed by a sum of the name's bytes: hoardex -r -p
# against zip -1 -r on the same trees in one run, interleaved rounds,
# medians, and hoardex's cost per file at each count.
#
#   bench/new_names.sh [build-dir] [rounds]      (default build/, 3 rounds)
#
# The trees are made in /dev/shm when it is there.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-3}
hoardex="$build/hoardex"
[ -x "$hoardex" ] || { echo "no $hoardex: build first" >&2; exit 1; }
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/hoardex-names-XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_tree DIR COUNT: COUNT files of a few bytes, 100 to a directory S<n>
# below 10 directories D<nn>.
make_tree() {
    python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "D%02d" % (i % 10), "S%d" % (i // 1000))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "F%03d.TXT" % (i // 10 % 100)), "w") as f:
        f.write("file %d\n" % i)
PY
}

seconds() {
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%8s %10s %10s %8s %14s\n' files hoardex "zip -1" ratio "us per file"
for count in 1000 8000 30000 65535; do
    tree="$work/tree$count"
    mkdir -p "$tree"
    make_tree "$tree" "$count"
    found=$(find "$tree" -type f | wc -l)
    : > "$work/h"
    : > "$work/z"
    r=0
    while [ "$r" -lt "$rounds" ]; do
        rm -f "$work/A.ZIP" "$work/a.zip"
        (cd "$tree" && seconds "$hoardex" -r -p "$work/A.ZIP" '*.*') >> "$work/h"
        (cd "$tree" && seconds zip -q -1 -r "$work/a.zip" .) >> "$work/z"
        r=$((r + 1))
    done
    h=$(median < "$work/h")
    z=$(median < "$work/z")
    printf '%8d %9.2fs %9.2fs %7.2fx %14.1f\n' "$found" "$h" "$z" "$(echo "$h / $z" | bc -l)" \
        "$(echo "$h * 1000000 / $found" | bc -l)"
    rm -rf "$tree"
done
