#!/bin/sh
# Two builds of unhoard testing the same archives in one run, beside 7zz
# (shrunk, imploded) and unzip (imploded): the benchmark corpus shrunk and
# reduced (-eX4) by hoardex and imploded in the 8 kB, three-tree form by
# the tests' encoder; rounds interleaved (the order of the two builds
# alternates), the median elapsed and processor time (user + system) of
# each as MB/s of data decoded.  TMPDIR=/dev/shm keeps the archives in
# memory.  Each timing is of REPEAT runs in a row (default 5), which the
# clock's hundredths of a second can then tell apart.
#
#   bench/unhoard_versions.sh OLD_UNHOARD NEW_UNHOARD [rounds]   (default 7)
#
# Needs the corpus (bench/make_corpus.sh), hoardex and bench_implode_archive
# beside NEW_UNHOARD (a build with -DHOARDEX_BENCH=ON), and GNU time.  For
# an earlier commit, build it (bench/rev_build.sh builds hoardex; add the
# unhoard target the same way).
set -e
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-7}
repeat=${REPEAT:-5}
corpus="$here/out/corpus"
[ -x "$old" ] && [ -x "$new" ] || { echo "usage: $0 OLD_UNHOARD NEW_UNHOARD [rounds]" >&2; exit 2; }
build=$(dirname "$new")
[ -x "$build/hoardex" ] && [ -x "$build/bench/bench_implode_archive" ] ||
  { echo "hoardex and bench/bench_implode_archive are needed beside $new" >&2; exit 2; }
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/unhoard-versions-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
  out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" sh -c 'i=0; while [ $i -lt "$0" ]; do "$@" || exit 1; i=$((i + 1)); done' \
    "$repeat" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cut -d' ' -f1 "$work/time" >> "$out"
  awk '{ print $2 + $3 }' "$work/time" >> "$out.cpu"
}

( cd "$corpus" && "$build/hoardex" -r -p "$work/SHRUNK.ZIP" '*.*' >/dev/null )
( cd "$corpus" && "$build/hoardex" -r -p -eX4 "$work/REDUCED.ZIP" '*.*' >/dev/null )
"$build/bench/bench_implode_archive" 6 "$work/IMPLODE.ZIP" "$corpus" >/dev/null
bytes=$(du -sb "$corpus" | cut -f1)
echo "corpus: $corpus ($bytes bytes), $rounds rounds of $repeat runs; old $old, new $new"

for z in SHRUNK REDUCED IMPLODE; do
  # unzip misreads some shrunk streams with partial clears (docs/readers.md).
  case $z in
    SHRUNK) peers=7zz ;;
    REDUCED) peers="" ;;
    IMPLODE) peers="unzip 7zz" ;;
  esac
  for f in old new unzip 7zz; do : > "$work/$f"; : > "$work/$f.cpu"; done
  i=0
  while [ $i -lt "$rounds" ]; do
    if [ $((i % 2)) -eq 0 ]; then
      seconds "$work/old" "$old" -t "$work/$z.ZIP"
      seconds "$work/new" "$new" -t "$work/$z.ZIP"
    else
      seconds "$work/new" "$new" -t "$work/$z.ZIP"
      seconds "$work/old" "$old" -t "$work/$z.ZIP"
    fi
    for p in $peers; do
      if [ "$p" = unzip ]; then seconds "$work/unzip" unzip -tqq "$work/$z.ZIP"; fi
      if [ "$p" = 7zz ]; then seconds "$work/7zz" 7zz t -bd "$work/$z.ZIP"; fi
    done
    i=$((i + 1))
  done
  for kind in "" .cpu; do
    line=$(printf '%-8s %-9s' "$z" "test${kind:+,cpu}")
    for f in old new $peers; do
      t=$(median < "$work/$f$kind")
      line="$line $(awk -v f="$f" -v t="$t" -v b="$bytes" -v n="$repeat" 'BEGIN { printf "%s %6.1f MB/s  ", f, n * b / 1e6 / (t > 0 ? t : 1e-3) }')"
    done
    echo "$line"
  done
done
