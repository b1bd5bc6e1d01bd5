#!/bin/sh
# Builds everything (programs, tests, benchmarks) and runs every test;
# compiler warnings stop the build here.
#   scripts/test.sh              the normal build, in build/
#   scripts/test.sh --sanitize   with AddressSanitizer and UndefinedBehaviorSanitizer, in build-san/
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh test
dir=build
flags=""
if [ "$1" = "--sanitize" ]; then
  dir=build-san
  flags="-DHOARDEX_SANITIZE=ON"
fi
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=ON -DHOARDEX_BENCH=ON -DHOARDEX_WERROR=ON $flags >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
