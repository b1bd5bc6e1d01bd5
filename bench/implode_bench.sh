#!/bin/sh
# unhoard against unzip and 7zz testing the same imploded archives in the
# same run: the benchmark corpus imploded by the tests' encoder in each of
# the four forms (4 or 8 kB window, two or three trees), then rounds of
# unhoard -t, unzip -t and 7zz t interleaved; the median of each is
# reported as MB/s of data decoded, for the elapsed time and for the
# processor time (user + system, which a loaded machine disturbs less),
# with the ratios unzip/unhoard and 7zz/unhoard.
#
#   bench/implode_bench.sh [build-dir]     (default build/; ROUNDS=5)
#
# Needs the corpus (bench/make_corpus.sh), unzip, 7zz and GNU time.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
unhoard="$build/unhoard"
maker="$build/bench/bench_implode_archive"
corpus="$here/out/corpus"
rounds=${ROUNDS:-5}
for tool in "$unhoard" "$maker"; do
  [ -x "$tool" ] || { echo "no $tool: build first (with -DHOARDEX_BENCH=ON)" >&2; exit 1; }
done
for tool in unzip 7zz; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/implode-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() {
  out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cut -d' ' -f1 "$work/time" >> "$out"
  awk '{ print $2 + $3 }' "$work/time" >> "$out.cpu"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

bytes=$(du -sb "$corpus" | cut -f1)
echo "corpus: $corpus ($bytes bytes), $rounds rounds, work in $work"
for flags in 0 2 4 6; do
  case $flags in
    0) form="4 kB, 2 trees" ;;
    2) form="8 kB, 2 trees" ;;
    4) form="4 kB, 3 trees" ;;
    6) form="8 kB, 3 trees" ;;
  esac
  z="$work/IMPLODE$flags.ZIP"
  "$maker" "$flags" "$z" "$corpus"
  for f in u i s; do : > "$work/$f"; : > "$work/$f.cpu"; done
  i=0
  while [ $i -lt "$rounds" ]; do
    seconds "$work/u" "$unhoard" -t "$z"
    seconds "$work/i" unzip -tqq "$z"
    seconds "$work/s" 7zz t -bd "$z"
    i=$((i + 1))
  done
  for kind in "" .cpu; do
    u=$(median < "$work/u$kind")
    n=$(median < "$work/i$kind")
    s=$(median < "$work/s$kind")
    label="test${kind:+,cpu}"
    awk -v f="$form" -v w="$label" -v u="$u" -v n="$n" -v s="$s" -v b="$bytes" -v z="$(wc -c < "$z")" 'BEGIN {
      m = b / 1e6
      printf "%-14s %-9s unhoard %6.1f MB/s   unzip %6.1f MB/s   7zz %6.1f MB/s   unzip/unhoard %5.2f   7zz/unhoard %5.2f   (%d of %d bytes)\n",
        f, w, m / (u > 0 ? u : 1e-3), m / (n > 0 ? n : 1e-3), m / (s > 0 ? s : 1e-3), (u > 0 ? n / u : 0), (u > 0 ? s / u : 0), z, b }'
  done
done
