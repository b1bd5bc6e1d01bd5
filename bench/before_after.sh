#!/bin/sh
# The speed of a change: the hoardex of a commit against the one of a build
# tree, adding the benchmark corpus with the default options and with -ex,
# in interleaved rounds (before, after, before, after, ...) in one run.
# Prints the median of each side, in processor time (user + system, steadier
# than the elapsed time, which the flush of each archive to the disk
# spreads) and elapsed, and after/before (below 1: faster now).  The
# archives go to /dev/shm when it is there.
#
#   bench/before_after.sh REV [build-dir]     (default build/; ROUNDS=5)
#
# Both programs should be built alike: REV's comes from bench/rev_build.sh
# with the default build type, as build/ has it.  Give it one quiet core:
#   taskset -c 12 bench/before_after.sh main
set -e
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: bench/before_after.sh REV [build-dir]" >&2; exit 2; }
new="$(cd "${2:-$here/../build}" && pwd)/hoardex"
[ -x "$new" ] || { echo "no $new: build first" >&2; exit 2; }
old=$(sh "$here/rev_build.sh" "$1")
rounds=${ROUNDS:-5}
corpus="$here/out/corpus"
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
tmp=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d "$tmp/hoardex-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT

# seconds PROGRAM [OPTION]: one run over the corpus; "processor elapsed".
seconds() {
    rm -f "$work/A.ZIP"
    (cd "$corpus" && /usr/bin/time -f '%U %S %e' -o "$work/time" "$@" -r -p "$work/A" '*.*' >/dev/null 2>&1)
    awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "corpus: $(du -sb "$corpus" | cut -f1) bytes, $rounds rounds; before: $1 ($old), after: $new"
for case in add ex; do
    opt=
    [ "$case" = ex ] && opt=-ex
    : > "$work/before"
    : > "$work/after"
    i=0
    while [ "$i" -lt "$rounds" ]; do
        seconds "$old" $opt >> "$work/before"
        seconds "$new" $opt >> "$work/after"
        i=$((i + 1))
    done
    bc=$(cut -d' ' -f1 "$work/before" | median)
    ac=$(cut -d' ' -f1 "$work/after" | median)
    be=$(cut -d' ' -f2 "$work/before" | median)
    ae=$(cut -d' ' -f2 "$work/after" | median)
    awk -v n="$case" -v bc="$bc" -v ac="$ac" -v be="$be" -v ae="$ae" 'BEGIN {
        printf "%-4s processor: before %6.2f s  after %6.2f s  after/before %.3f | elapsed: %6.2f s  %6.2f s  %.3f\n",
            n, bc, ac, ac / bc, be, ae, ae / be }'
    echo "     processor times, before: $(cut -d' ' -f1 "$work/before" | sort -n | tr '\n' ' ')"
    echo "     processor times, after:  $(cut -d' ' -f1 "$work/after" | sort -n | tr '\n' ' ')"
done
