#!/bin/sh
# Builds the fuzz target over damaged archives (tests/fuzz) with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, makes its seed
# corpus, and runs it for a bounded time.  Exits non-zero when the target
# finds a crash, a sanitizer error or a broken rule (the input is kept in
# build-fuzz/).
# Then the same for unhoard's fuzz target, over the same seeds and archives
# of imploded entries, for the target over unhoard's implode decoder on raw
# streams of every form, and for the target over the shrink compressor's
# input (long runs and mixtures), each for a shorter time; and for the four
# targets over libunhoard (stored, shrunk, reduced, imploded streams through
# its header, streamed in buffers the input chooses against one call), each
# for a shorter time still.
#   scripts/fuzz.sh [seconds] [unhoard seconds] [shrink seconds] [implode seconds]
#                   [seconds for each library target]
#                                                   (default 90, 15, 15, 10 and 5)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh fuzz
seconds=${1:-90}
unhoard_seconds=${2:-15}
shrink_seconds=${3:-15}
implode_seconds=${4:-10}
library_seconds=${5:-5}
dir="$(pwd)/build-fuzz"
cmake -S tests/fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j"$(nproc)"

corpus=$(mktemp -d)
shrink_corpus=$(mktemp -d)
implode_corpus=$(mktemp -d)
library_corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$shrink_corpus" "$implode_corpus" "$library_corpus"' EXIT
# The archiver never frees its records: leaks are not looked for.
export ASAN_OPTIONS=detect_leaks=0
HOARDEX_FUZZ_MAKE_SEEDS="$corpus" "$dir/hoardex_fuzz" 2>/dev/null

# Archives of another maker, when zip is there: deflated, stored, with a
# comment, with data descriptors, with zip64 records; behind a stub, with
# the offsets left as they were (cat) and adjusted (zip -A); with a small
# archive as its comment, whose end record then ends the file.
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
    printf '#!/bin/sh\necho a self-extractor\nexit 0\n' > stub
    head -c 2000 /dev/zero | tr '\0' '#' >> stub
    cat stub "$corpus/zip-deflated.zip" > "$corpus/zip-unadjusted-prefix.zip"
    cp "$corpus/zip-unadjusted-prefix.zip" "$corpus/zip-adjusted-prefix.zip"
    zip -q -A "$corpus/zip-adjusted-prefix.zip"
    # The comment length is the last two bytes of an archive without one.
    zip -q -0 small.zip a.txt
    n=$(wc -c < small.zip)
    head -c -2 "$corpus/zip-deflated.zip" > "$corpus/zip-comment-holding-archive.zip"
    printf "\\$(printf %03o $((n % 256)))\\$(printf %03o $((n / 256)))" >> "$corpus/zip-comment-holding-archive.zip"
    cat small.zip >> "$corpus/zip-comment-holding-archive.zip"
  ) || true
  rm -rf "$files"
fi

echo "fuzzing for $seconds seconds with $(ls "$corpus" | wc -l) seeds"
rm -f "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-* "$dir"/unhoard-* "$dir"/shrink-* "$dir"/implode-* "$dir"/lib-*
log="$dir/fuzz.log"
set +e
"$dir/hoardex_fuzz" -max_total_time="$seconds" -detect_leaks=0 -rss_limit_mb=4096 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$dir/" "$corpus" >"$log" 2>&1
code=$?
set -e
grep -v '^#' "$log" | tail -40
if [ "$code" -ne 0 ]; then
  echo "fuzz target failed (exit code $code); the input is in $dir/, the log in $log"
  exit "$code"
fi

# Archives of imploded entries of every form for unhoard's target (after
# the archiver's run, which has no use for them), raw streams for the
# implode target.
UNHOARD_FUZZ_MAKE_SEEDS="$implode_corpus" UNHOARD_FUZZ_MAKE_ARCHIVES="$corpus" "$dir/unhoard_fuzz_implode" 2>/dev/null
echo "fuzzing unhoard for $unhoard_seconds seconds"
log="$dir/fuzz-unhoard.log"
set +e
"$dir/unhoard_fuzz" -max_total_time="$unhoard_seconds" -detect_leaks=0 -rss_limit_mb=4096 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$dir/unhoard-" "$corpus" >"$log" 2>&1
code=$?
set -e
grep -v '^#' "$log" | tail -20
if [ "$code" -ne 0 ]; then
  echo "unhoard fuzz target failed (exit code $code); the input is in $dir/, the log in $log"
  exit "$code"
fi

echo "fuzzing the implode decoder for $implode_seconds seconds with $(ls "$implode_corpus" | wc -l) seeds"
log="$dir/fuzz-implode.log"
set +e
"$dir/unhoard_fuzz_implode" -max_total_time="$implode_seconds" -detect_leaks=0 -rss_limit_mb=4096 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$dir/implode-" "$implode_corpus" >"$log" 2>&1
code=$?
set -e
grep -v '^#' "$log" | tail -12
if [ "$code" -ne 0 ]; then
  echo "implode fuzz target failed (exit code $code); the input is in $dir/, the log in $log"
  exit "$code"
fi

# libunhoard, one target per method family, each with its own seeds.
for family in stored shrink reduce implode; do
  mkdir -p "$library_corpus/$family"
  UNHOARD_FUZZ_MAKE_SEEDS="$library_corpus/$family" "$dir/unhoard_fuzz_lib_$family" 2>/dev/null
  echo "fuzzing libunhoard's $family decoding for $library_seconds seconds"
  log="$dir/fuzz-lib-$family.log"
  set +e
  "$dir/unhoard_fuzz_lib_$family" -max_total_time="$library_seconds" -detect_leaks=0 -rss_limit_mb=4096 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$dir/lib-$family-" "$library_corpus/$family" >"$log" 2>&1
  code=$?
  set -e
  grep -v '^#' "$log" | tail -4
  if [ "$code" -ne 0 ]; then
    echo "libunhoard $family fuzz target failed (exit code $code); the input is in $dir/, the log in $log"
    exit "$code"
  fi
done

# The shrink compressor: files of up to 4 MB, so a few runs a second.
HOARDEX_FUZZ_MAKE_SEEDS="$shrink_corpus" "$dir/hoardex_fuzz_shrink" 2>/dev/null
echo "fuzzing the shrink compressor for $shrink_seconds seconds with $(ls "$shrink_corpus" | wc -l) seeds"
log="$dir/fuzz_shrink.log"
set +e
"$dir/hoardex_fuzz_shrink" -max_total_time="$shrink_seconds" -detect_leaks=0 -rss_limit_mb=4096 -timeout=60 \
  -print_final_stats=1 -artifact_prefix="$dir/shrink-" "$shrink_corpus" >"$log" 2>&1
code=$?
set -e
grep -v '^#' "$log" | tail -12
if [ "$code" -ne 0 ]; then
  echo "shrink fuzz target failed (exit code $code); the input is in $dir/, the log in $log"
fi
exit "$code"
