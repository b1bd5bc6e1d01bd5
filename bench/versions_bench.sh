#!/bin/sh
# Two builds of hoardex on the same corpus in one run: adding the corpus
# with the default options and with -ex, in interleaved rounds (the order of
# the two builds alternates from round to round), median elapsed and user
# processor time (user and system) of each, and whether the two archives
# are the same bytes.  TMPDIR=/dev/shm keeps the archives in memory.
#
#   bench/versions_bench.sh OLD_HOARDEX NEW_HOARDEX [rounds]   (default 7)
#
# Needs the corpus (bench/make_corpus.sh) and GNU time.  For an earlier
# commit, bench/rev_build.sh builds its program as a plain build/ is built:
#   bench/versions_bench.sh "$(sh bench/rev_build.sh main)" build/hoardex
set -e
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-7}
corpus="$here/out/corpus"
[ -x "$old" ] && [ -x "$new" ] || { echo "usage: $0 OLD_HOARDEX NEW_HOARDEX [rounds]" >&2; exit 2; }
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardex-versions-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# one WHICH PROGRAM OPTIONS: adds the corpus into $work/WHICH.ZIP, appends
# "elapsed user+system" to $work/WHICH.times.
one() {
    rm -f "$work/$1.ZIP"
    ( cd "$corpus" && /usr/bin/time -f '%e %U %S' -o "$work/time" "$2" $3 -r "$work/$1" '*.*' >/dev/null 2>&1 )
    awk '{ print $1, $2 + $3 }' "$work/time" >> "$work/$1.times"
}

size=$(du -sb "$corpus" | cut -f1)
echo "corpus: $corpus, $size bytes, $rounds rounds"
for mode in default -ex; do
    opts=""
    [ "$mode" = -ex ] && opts=-ex
    : > "$work/OLD.times" && : > "$work/NEW.times"
    i=0
    while [ $i -lt "$rounds" ]; do
        if [ $((i % 2)) -eq 0 ]; then
            one OLD "$old" "$opts" && one NEW "$new" "$opts"
        else
            one NEW "$new" "$opts" && one OLD "$old" "$opts"
        fi
        i=$((i + 1))
    done
    oe=$(cut -d' ' -f1 "$work/OLD.times" | median) ou=$(cut -d' ' -f2 "$work/OLD.times" | median)
    ne=$(cut -d' ' -f1 "$work/NEW.times" | median) nu=$(cut -d' ' -f2 "$work/NEW.times" | median)
    same=different
    cmp -s "$work/OLD.ZIP" "$work/NEW.ZIP" && same=identical
    awk -v m="$mode" -v oe="$oe" -v ou="$ou" -v ne="$ne" -v nu="$nu" -v s="$same" \
        -v os="$(wc -c < "$work/OLD.ZIP")" -v ns="$(wc -c < "$work/NEW.ZIP")" 'BEGIN {
        printf "%-8s old %6.2f s (cpu %6.2f)   new %6.2f s (cpu %6.2f)   new/old %5.3f (cpu %5.3f)\n",
               m, oe, ou, ne, nu, (oe > 0 ? ne / oe : 0), (ou > 0 ? nu / ou : 0)
        printf "         archives %d and %d bytes, %s\n", os, ns, s }'
    printf '         elapsed per round, old: %s\n' "$(cut -d' ' -f1 "$work/OLD.times" | tr '\n' ' ')"
    printf '         elapsed per round, new: %s\n' "$(cut -d' ' -f1 "$work/NEW.times" | tr '\n' ' ')"
done
