#!/bin/sh
# Builds the fuzz target over damaged archives (tests/fuzz) with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, makes its seed
# corpus, and runs it for a bounded time.  Exits non-zero when the target
# finds a crash, a sanitizer error or a broken rule (the input is kept in
# build-fuzz/).
#   scripts/fuzz.sh [seconds]     (default 90)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh fuzz
seconds=${1:-90}
dir="$(pwd)/build-fuzz"
cmake -S tests/fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j"$(nproc)"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# The archiver never frees its records: leaks are not looked for.
export ASAN_OPTIONS=detect_leaks=0
HOARDEX_FUZZ_MAKE_SEEDS="$corpus" "$dir/hoardex_fuzz" 2>/dev/null

# Archives of another maker, when zip is there: deflated, stored, with a
# comment, with data descriptors, with zip64 records.
if command -v zip >/dev/null 2>&1; then
  files=$(mktemp -d)
  printf 'seed text for the fuzz target\r\n%.0s' $(seq 1 40) > "$files/a.txt"
  head -c 600 /dev/urandom > "$files/b.bin"
  (
    cd "$files"
    zip -q -9 "$corpus/zip-deflated.zip" a.txt b.bin
    zip -q -0 "$corpus/zip-stored.zip" a.txt b.bin
    echo "a comment" | zip -q -z "$corpus/zip-comment.zip" a.txt
    zip -q -fd "$corpus/zip-descriptors.zip" a.txt b.bin
    zip -q -fz "$corpus/zip-zip64.zip" a.txt
  ) || true
  rm -rf "$files"
fi

echo "fuzzing for $seconds seconds with $(ls "$corpus" | wc -l) seeds"
rm -f "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*
log="$dir/fuzz.log"
set +e
"$dir/hoardex_fuzz" -max_total_time="$seconds" -detect_leaks=0 -rss_limit_mb=4096 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$dir/" "$corpus" >"$log" 2>&1
code=$?
set -e
grep -v '^#' "$log" | tail -40
if [ "$code" -ne 0 ]; then
  echo "fuzz target failed (exit code $code); the input is in $dir/, the log in $log"
fi
exit "$code"
