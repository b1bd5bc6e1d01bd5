#!/bin/sh
# Measures hoardex against its peers on the benchmark corpus, in one run:
#   1. bench_compress_bench: the shrink compressor alone (CRC-32 included)
#      against gzip -1 on the same files, and the CRC-32 throughput;
#   2. archives: "zip -1 -r" against "hoardex -r -p" building an archive of
#      each corpus group, interleaved (zip, hoardex, zip, hoardex, ...),
#      median of the rounds, with the time ratio and the archive sizes.
#
#   bench/run.sh [rounds]        (default 5 rounds)
#
# Builds an optimised tree in build-bench/ and the corpus (make_corpus.sh)
# when it is missing.  Results go to standard output.
set -e
cd "$(dirname "$0")/.."
rounds=${1:-5}
root=$(pwd)
corpus=$root/bench/out/corpus
work=$root/bench/out/work

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHOARDEX_BENCH=ON >/dev/null
cmake --build build-bench --target hoardex bench_compress_bench >/dev/null
[ -d "$corpus" ] || sh bench/make_corpus.sh

echo "== shrink alone against gzip -1 (median of $rounds rounds)"
build-bench/bench/bench_compress_bench "$corpus" "$rounds"

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs "$@" in directory $1 and prints its wall time in seconds.
timed() {
    dir=$1
    shift
    status=0
    start=$(now)
    (cd "$dir" && "$@") >/dev/null 2>&1 || status=$?
    end=$(now)
    echo "$start $end" | awk '{ printf "%.4f\n", $2 - $1 }'
    return $status
}

echo
echo "== archives: zip -1 -r against hoardex -r -p (median of $rounds rounds)"
printf '%-11s %10s | %9s %10s | %9s %10s | %s\n' group bytes "zip -1" size hoardex size "time ratio"
hoardex=$root/build-bench/hoardex
have_zip=1
command -v zip >/dev/null 2>&1 || have_zip=0
mkdir -p "$work"
for dir in "$corpus"/*/; do
    group=$(basename "$dir")
    bytes=$(cat "$dir"* | wc -c)
    rm -f "$work"/zip_times "$work"/hoardex_times
    hoardex_ok=1
    r=0
    while [ "$r" -lt "$rounds" ]; do
        if [ "$have_zip" = 1 ]; then
            rm -f "$work/peer.zip"
            timed "$dir" zip -1 -r -q "$work/peer.zip" . >> "$work/zip_times"
        fi
        rm -f "$work/BENCH.ZIP" "$work/bench.zip"
        if ! timed "$dir" "$hoardex" -r -p "$work/bench.zip" "*.*" >> "$work/hoardex_times"; then
            hoardex_ok=0
        fi
        r=$((r + 1))
    done
    zip_time=-
    zip_size=-
    if [ "$have_zip" = 1 ]; then
        zip_time=$(median < "$work/zip_times")
        zip_size=$(wc -c < "$work/peer.zip")
    fi
    hoardex_time=-
    hoardex_size=-
    archive=$(ls "$work"/bench.zip "$work"/BENCH.ZIP 2>/dev/null | head -1)
    if [ "$hoardex_ok" = 1 ] && [ -n "$archive" ]; then
        hoardex_time=$(median < "$work/hoardex_times")
        hoardex_size=$(wc -c < "$archive")
    fi
    ratio=-
    if [ "$zip_time" != - ] && [ "$hoardex_time" != - ]; then
        ratio=$(echo "$zip_time $hoardex_time" | awk '{ printf "%.2f", $1 / $2 }')
    fi
    rate() { [ "$1" = - ] && echo - || echo "$bytes $1" | awk '{ printf "%.1fMB/s", $1 / $2 / 1e6 }'; }
    printf '%-11s %10d | %9s %10s | %9s %10s | %s\n' "$group" "$bytes" "$(rate "$zip_time")" "$zip_size" \
        "$(rate "$hoardex_time")" "$hoardex_size" "$ratio"
done
echo "(time ratio: zip time / hoardex time, above 1 means hoardex is faster; - : the run failed or the tool is missing)"
