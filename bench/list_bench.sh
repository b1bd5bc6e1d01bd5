#!/bin/sh
# Times the listing of an archive of 65,535 entries in each of the five
# orders and in the detailed form, with the peak memory of each run, next
# to unzip -l, zipinfo and 7zz l on the same archive.
#   bench/list_bench.sh [build directory]      (default: build)
# The archive is made once in bench/out/list/ (git-ignored) by
# bench_make_archive, built here when the build lacks it: stored entries
# of 0 to 4,000 bytes with names of 12 to 39 characters, scattered dates and
# sizes, so that every order has real work to do.
set -e
cd "$(dirname "$0")"
build=${1:-../build}
hoardex=$(cd "$build" && pwd)/hoardex
out=out/list
mkdir -p "$out"
archive=$out/MANY.ZIP

if [ ! -f "$archive" ]; then
    # Made by the tests' ZIP builder (bench/tools/make_archive.cpp).
    maker=$(cd "$build" && pwd)/bench/bench_make_archive
    if [ ! -x "$maker" ]; then
        cmake -S .. -B "$build" -DHOARDEX_BENCH=ON >/dev/null
        cmake --build "$build" --target bench_make_archive >/dev/null
    fi
    "$maker" listing "$archive"
fi

echo "archive: $archive, $(wc -c < "$archive") bytes, 65535 entries"
printf '%-22s %9s %12s\n' "run" "seconds" "peak KB"
measure() {
    label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$out/time.txt" "$@" > /dev/null 2>&1 || true
    read -r seconds kb < "$out/time.txt"
    printf '%-22s %9s %12s\n' "$label" "$seconds" "$kb"
}
for option in -v -vn -vd -vs -vr -vt; do
    measure "hoardex $option" "$hoardex" $option "$archive"
done
command -v unzip > /dev/null && measure "unzip -l" unzip -l "$archive"
command -v zipinfo > /dev/null && measure "zipinfo" zipinfo "$archive"
command -v 7zz > /dev/null && measure "7zz l" 7zz l "$archive"
exit 0
