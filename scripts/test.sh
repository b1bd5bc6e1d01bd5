#!/bin/sh
# Builds everything (programs, tests, benchmarks) and runs every test;
# compiler warnings stop the build here.
#   scripts/test.sh              the normal build, in build/
#   scripts/test.sh --sanitize   with AddressSanitizer and UndefinedBehaviorSanitizer, in build-san/
#   scripts/test.sh --thread     with ThreadSanitizer, in build-tsan/: only
#                                hoardex and its tests (the one program with
#                                threads), every run of it with helpers
#                                (HOARDEX_JOBS=4 unless a test sets it);
#                                any race report of any process fails
#   scripts/test.sh --thread --quick  the same for the quick tests and the
#                                slow suites of files compressed in parallel
#                                and of killed runs only (CI's share)
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh test
dir=build
flags=""
targets=""
if [ "$1" = "--sanitize" ]; then
  dir=build-san
  flags="-DHOARDEX_SANITIZE=ON"
elif [ "$1" = "--thread" ]; then
  dir=build-tsan
  flags="-DHOARDEX_SANITIZE_THREAD=ON"
  targets="--target hoardex_tests"
fi
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=ON -DHOARDEX_BENCH=ON -DHOARDEX_WERROR=ON $flags >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j"$(nproc)" $targets
if [ "$1" != "--thread" ]; then
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
  exit 0
fi

# Left out, with the reason:
#   MemoryLimit.*  an address-space limit (ulimit -v) can't hold the
#       sanitizer's shadow memory (the test skips itself there as well)
#   ReduceSearch.*, ReduceIntermediate.*, ShrinkStream.*, ShrinkLongRuns.*,
#   ListingDamaged.*, ListingHostileText.*  the compressors and the listing
#       tried in the test's own process, on one thread
#   ShrinkLongRunFiles.TrialKeepsReduceWhenShrinkIsSpent  one file: no
#       helper starts, and 30 s of one thread under the sanitizer
#   PlatformBreak.*  signals sent to a forked child of the test on one
#       thread; the sanitizer holds a signal back until the next call it
#       watches, and a check of the keyboard status in a tight loop makes
#       none (that test then times out)
excluded="^(MemoryLimit|ReduceSearch|ReduceIntermediate|ShrinkStream|ShrinkLongRuns|ListingDamaged|ListingHostileText|PlatformBreak)\."
excluded="$excluded|^ShrinkLongRunFiles\.TrialKeepsReduceWhenShrinkIsSpent$"
reports=$(mktemp -d "${TMPDIR:-/tmp}/hoardex-tsan-XXXXXX")
# Each process that finds a race writes its report to $reports/race.PID
# (and ends with 66); no report may appear.
TSAN_OPTIONS="log_path=$reports/race second_deadlock_stack=1 history_size=4 $TSAN_OPTIONS"
export TSAN_OPTIONS
HOARDEX_JOBS=${HOARDEX_JOBS:-4}
export HOARDEX_JOBS
status=0
# The tests of hoardex_tests: the archiver's units and every run of the
# program; the chooser's and unhoard's suites start no threads.
if [ "$2" = "--quick" ]; then
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure -L '^hoardex_tests$' -E "$excluded" || status=1
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure -L hoardex_tests-slow -R '^(Parallel|KilledRun)\.' || status=1
else
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure -L hoardex_tests -E "$excluded" || status=1
fi
for report in "$reports"/race*; do
  [ -e "$report" ] || continue
  echo "ThreadSanitizer report: $report" >&2
  cat "$report" >&2
  status=1
done
[ "$status" -eq 0 ] && rm -rf "$reports"
exit "$status"
