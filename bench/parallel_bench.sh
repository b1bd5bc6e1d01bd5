#!/bin/sh
# Adding the benchmark corpus with several files compressed at once, against
# the peers on the same files in the same run: hoardex's default add and -ex
# with HOARDEX_JOBS=1 and with one job per processor, zip -1 / -6, and 7zz
# -tzip -mx=1 / -mx=5 (which uses every processor it is given).  Everything
# runs pinned to the given processors, and then again pinned to the first
# two of them.  Rounds are interleaved (every command once, then again) and
# each command's median is reported, with its ratio to the peers and its
# peak memory.
#
#   bench/parallel_bench.sh [build-dir] [cpu-list]   (default build/, 10-14)
#   ROUNDS=5 bench/parallel_bench.sh
#
# Needs the corpus (bench/make_corpus.sh), zip, 7zz, taskset and GNU time.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
cpus=${2:-10-14}
hoardex="$build/hoardex"
corpus="$here/out/corpus"
rounds=${ROUNDS:-5}
[ -x "$hoardex" ] || { echo "no $hoardex: build first" >&2; exit 1; }
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardex-pbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR="$work/tmp/"

# The processors of a list such as 10-14 or 2,3,10-14.
expand() {
    echo "$1" | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done
}
first_two=$(expand "$cpus" | head -2 | paste -sd, -)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run_set CPUS: every command of the set, interleaved, pinned to CPUS.
run_set() {
    set_cpus=$1
    n=$(expand "$set_cpus" | wc -l)
    names="h1 hN hex1 hexN zip1 zip6 sz1 sz5"
    for c in $names; do : > "$work/$c.t"; : > "$work/$c.m"; done
    i=0
    while [ $i -lt "$rounds" ]; do
        for c in $names; do
            rm -f "$work/out.zip" "$work/OUT.ZIP"
            case $c in
                h1) cmd="HOARDEX_JOBS=1 $hoardex -r $work/OUT '$corpus/*.*'" ;;
                hN) cmd="HOARDEX_JOBS=$n $hoardex -r $work/OUT '$corpus/*.*'" ;;
                hex1) cmd="HOARDEX_JOBS=1 $hoardex -ex -r $work/OUT '$corpus/*.*'" ;;
                hexN) cmd="HOARDEX_JOBS=$n $hoardex -ex -r $work/OUT '$corpus/*.*'" ;;
                zip1) cmd="zip -q -1 -r $work/out.zip ." ;;
                zip6) cmd="zip -q -6 -r $work/out.zip ." ;;
                sz1) cmd="7zz a -bd -bb0 -tzip -mx=1 $work/out.zip . >/dev/null" ;;
                sz5) cmd="7zz a -bd -bb0 -tzip -mx=5 $work/out.zip . >/dev/null" ;;
            esac
            ( cd "$corpus" && taskset -c "$set_cpus" /usr/bin/time -f '%e %M' -o "$work/time" sh -c "$cmd" >/dev/null 2>&1 ) || true
            cut -d' ' -f1 "$work/time" >> "$work/$c.t"
            cut -d' ' -f2 "$work/time" >> "$work/$c.m"
        done
        i=$((i + 1))
    done
    for c in $names; do
        eval "t_$c=$(median < "$work/$c.t")"
        eval "m_$c=$(sort -n "$work/$c.m" | tail -1)"
    done
    echo "pinned to $set_cpus ($n processors), medians of $rounds rounds:"
    # shellcheck disable=SC2154
    awk -v h1="$t_h1" -v hn="$t_hN" -v x1="$t_hex1" -v xn="$t_hexN" -v z1="$t_zip1" -v z6="$t_zip6" \
        -v s1="$t_sz1" -v s5="$t_sz5" -v n="$n" \
        -v mh1="$m_h1" -v mhn="$m_hN" -v mx1="$m_hex1" -v mxn="$m_hexN" 'BEGIN {
        printf "  default add  jobs=1 %6.3f s (%5.1f MB)  jobs=%-2d %6.3f s (%5.1f MB)  zip -1 %6.3f s  7zz -mx=1 %6.3f s\n", h1, mh1 / 1024, n, hn, mhn / 1024, z1, s1
        printf "               jobs=%d / zip -1 %5.2fx   jobs=%d / 7zz -mx=1 %5.2fx   jobs=1 / jobs=%d %5.2fx\n", n, hn / z1, n, hn / s1, n, h1 / hn
        printf "  -ex          jobs=1 %6.3f s (%5.1f MB)  jobs=%-2d %6.3f s (%5.1f MB)  zip -6 %6.3f s  7zz -mx=5 %6.3f s\n", x1, mx1 / 1024, n, xn, mxn / 1024, z6, s5
        printf "               jobs=%d / zip -6 %5.2fx   jobs=%d / 7zz -mx=5 %5.2fx   jobs=1 / jobs=%d %5.2fx\n", n, xn / z6, n, xn / s5, n, x1 / xn
    }'
}

echo "corpus: $corpus, $(du -sb "$corpus" | cut -f1) bytes in $(find "$corpus" -type f | wc -l) files"
run_set "$cpus"
run_set "$first_two"
