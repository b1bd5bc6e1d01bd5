#!/bin/sh
# unhoard against 7zz on the same archives in the same run: testing (-t
# against 7zz t) and extracting (into a directory in RAM when /dev/shm is
# there) archives of the corpus made shrunk by hoardex, stored and deflated
# by zip, and reduced by hoardex (no other reader reads those: unhoard's
# speed per byte is shown beside its speed on shrunk data).  Rounds are
# interleaved (unhoard, 7zz, unhoard, ...) and the median of each side is
# reported, as MB/s of data decoded, with the ratio 7zz time / unhoard time;
# both for the elapsed time and for the processor time (user + system, which
# a loaded machine disturbs less).
#
#   bench/unhoard_bench.sh [build-dir]     (default build/)
#
# Needs the corpus (bench/make_corpus.sh), zip, 7zz and GNU time.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hoardex="$build/hoardex"
unhoard="$build/unhoard"
corpus="$here/out/corpus"
rounds=${ROUNDS:-5}
for tool in "$hoardex" "$unhoard"; do
  [ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
done
command -v 7zz >/dev/null || { echo "7zz is needed" >&2; exit 1; }
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/unhoard-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command; appends its elapsed seconds to $1 and its processor
# seconds to $1.cpu.
seconds() {
  out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cut -d' ' -f1 "$work/time" >> "$out"
  awk '{ print $2 + $3 }' "$work/time" >> "$out.cpu"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The archives: every group of the corpus, with paths.
( cd "$corpus" && "$hoardex" -r -p "$work/SHRUNK.ZIP" '*.*' >/dev/null )
( cd "$corpus" && "$hoardex" -r -p -eX4 "$work/REDUCED.ZIP" '*.*' >/dev/null )
( cd "$corpus" && zip -q -r -0 "$work/stored.zip" . && zip -q -r -6 "$work/deflated.zip" . )

# Bytes decoded per method in an archive: "method bytes" lines.
by_method() {
  "$unhoard" -l "$1" | awk 'NR > 3 && $2 ~ /^(stored|shrunk|reduced-[1-4]|deflated)$/ { s[$2] += $1 } END { for (m in s) print m, s[m] }'
}

echo "corpus: $corpus ($(du -sb "$corpus" | cut -f1) bytes), $rounds rounds, work in $work"
for z in SHRUNK.ZIP REDUCED.ZIP stored.zip deflated.zip; do
  echo "$z: $(by_method "$work/$z" | sort | tr '\n' ' ')"
done

# compare NAME ARCHIVE  (both readers test, then extract)
compare() {
  name=$1 z=$2
  total=$("$unhoard" -l "$work/$z" | tail -n +4 | awk '/entries$|entry$/ { print $1 }' | tail -1)
  for f in ut st ux sx; do : > "$work/$f"; : > "$work/$f.cpu"; done
  i=0
  while [ $i -lt "$rounds" ]; do
    seconds "$work/ut" "$unhoard" -t "$work/$z"
    [ "$name" = reduced ] || seconds "$work/st" 7zz t -bd "$work/$z"
    rm -rf "$work/out"
    seconds "$work/ux" "$unhoard" -d "$work/out" "$work/$z"
    rm -rf "$work/out"
    [ "$name" = reduced ] || seconds "$work/sx" 7zz x -bd -y -o"$work/out" "$work/$z"
    rm -rf "$work/out"
    i=$((i + 1))
  done
  for what in t x; do
    for kind in "" .cpu; do
      u=$(median < "$work/u$what$kind")
      if [ "$what" = t ]; then label=test; else label=extract; fi
      if [ -n "$kind" ]; then label="$label,cpu"; fi
      if [ "$name" = reduced ]; then
        awk -v n="$name" -v w="$label" -v u="$u" -v b="$total" 'BEGIN {
          printf "%-9s %-12s unhoard %7.3f s %7.1f MB/s   (no other reader)\n", n, w, u, b / 1e6 / (u > 0 ? u : 1e-3) }'
      else
        s=$(median < "$work/s$what$kind")
        awk -v n="$name" -v w="$label" -v u="$u" -v s="$s" -v b="$total" 'BEGIN {
          printf "%-9s %-12s unhoard %7.3f s %7.1f MB/s   7zz %7.3f s %7.1f MB/s   7zz/unhoard %5.2f\n", n, w, u, b / 1e6 / (u > 0 ? u : 1e-3), s, b / 1e6 / (s > 0 ? s : 1e-3), (u > 0 ? s / u : 0) }'
      fi
    done
  done
}
compare shrunk SHRUNK.ZIP
compare stored stored.zip
compare deflated deflated.zip
compare reduced REDUCED.ZIP
