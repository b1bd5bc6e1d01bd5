#!/bin/sh
# The soak test: random trees and random sequences of hoardex runs, checked
# after every step against a model (tests/soak/soak.py).
#   scripts/soak.sh SECONDS [SEED]
# Builds hoardex and the checker in build/ when they are missing (or takes
# the build directory from SOAK_BUILD).  SOAK_KNOWN names known faults that
# are counted but don't fail the run ("all", or tags separated by commas);
# SOAK_ARGS passes more options to soak.py.  Reproducers of failures go to
# SOAK_FAILURES (default /tmp/hoardex-soak-failures-SEED).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh test
seconds=${1:?usage: scripts/soak.sh SECONDS [SEED]}
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
build=${SOAK_BUILD:-build}
if [ ! -x "$build/hoardex" ] || [ ! -x "$build/tests/soak_check" ]; then
  cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target hoardex soak_check >/dev/null
fi
failures=${SOAK_FAILURES:-${TMPDIR:-/tmp}/hoardex-soak-failures-$seed}
echo "soak: seed $seed, $seconds s"
exec python3 tests/soak/soak.py --hoardex "$build/hoardex" --checker "$build/tests/soak_check" \
  --seconds "$seconds" --seed "$seed" --failures "$failures" --known "${SOAK_KNOWN:-}" $SOAK_ARGS
