#!/bin/sh
# Every row of the speed table in one run: hoardex against its peers on the
# same data, each script timing interleaved rounds and printing its medians
# and ratios, first on the given processors and then pinned to the first
# two of them.
#   add the corpus, default and -ex   parallel_bench.sh  (zip -1/-6, 7zz -mx=1/-mx=5;
#                                     it makes its own two-core pass)
#   add ~50,000 small files           small_files.sh     (zip -1; its own two-core pass)
#   add 65,535 new tiny files         new_names.sh       (zip -1)
#   update one file of a 1 GB archive archive_bench.sh   (zip -u, zip -u + sync)
#   list 65,535 entries               list_bench.sh      (unzip -l, zipinfo, 7zz l)
#   one big text file, random bytes,  one_file_rows.sh   (zip -1, zip -0, cp; add + rm -rf;
#   -m, unhoard -t and extraction                         7zz t/x, unzip; SIZE=bytes)
#
#   bench/peers.sh [build-dir] [cpu-list]      (default build/, 10-14)
#   ROWS="new_names list_bench" bench/peers.sh   only those rows
#
# TMPDIR picks the file system of the archives (the update's figures
# depend on it: see docs/bench.md).
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
cpus=${2:-10-14}
rows=${ROWS:-"parallel_bench small_files new_names archive_bench list_bench one_file_rows"}
# The first two processors of a list such as 10-14 or 2,3,10-14.
two=$(echo "$cpus" | tr ',' '\n' | while IFS=- read -r a b; do
  seq "$a" "${b:-$a}"
done | head -2 | paste -sd, -)
for row in $rows; do
  case "$row" in
    parallel_bench)
      echo "== $row on $cpus (then on $two)"
      sh bench/parallel_bench.sh "$build" "$cpus" ;;
    small_files)
      echo "== $row on $cpus (then on $two)"
      PIN=$two taskset -c "$cpus" sh bench/small_files.sh "$build" ;;
    new_names | archive_bench | list_bench | one_file_rows)
      for set in "$cpus" "$two"; do
        echo "== $row on $set"
        taskset -c "$set" sh "bench/$row.sh" "$build"
      done ;;
    *) echo "unknown row: $row" >&2; exit 2 ;;
  esac
done
