#!/bin/sh
# Every file of tests says the tier of its tests (tests/support/test_tier.h):
# QUICK_TESTS() or SLOW_TESTS("pattern"), so that no test joins the quick
# tier without a word where it is defined; and every SLOW_TESTS pattern
# picks at least one test of its program, a suite of its own file, so that
# a mistyped or stale pattern leaves no slow test among the quick ones.
#   tests/layers/check_test_tiers.sh SOURCE_TREE FOLDER=TEST_PROGRAM...
# (FOLDER: the folder of tests/ that holds the program's sources.)
root=$1
shift
cd "$root" || exit 2
bad=0
for pair in "$@"; do
    folder=${pair%%=*}
    program=${pair#*=}
    for file in tests/"$folder"/*.cpp; do
        grep -Eq '^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(' "$file" || continue
        if ! grep -Eq '^(QUICK_TESTS\(\);|SLOW_TESTS\(")' "$file"; then
            echo "$file: defines tests but says no tier (QUICK_TESTS(); or SLOW_TESTS(\"pattern\");)"
            bad=1
            continue
        fi
        grep -E '^SLOW_TESTS\("[^"]+"\);' "$file" | sed 's/^SLOW_TESTS("\([^"]*\)");.*/\1/' |
            while read -r pattern; do
                # gtest lists "Suite." (or "Prefix/Suite." / "Suite/0.") and then its tests.
                suites=$("$program" --gtest_list_tests --gtest_filter="$pattern" | grep -E '^[A-Za-z0-9_/]+\.' |
                    sed 's/\..*$//; s|^[^/]*/\([^/]*\)$|\1|; s|/[0-9]*$||' | sort -u)
                if [ -z "$suites" ]; then
                    echo "$file: SLOW_TESTS(\"$pattern\") matches no test of $program"
                    exit 1
                fi
                for suite in $suites; do
                    if ! grep -Eq "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\($suite," "$file"; then
                        echo "$file: SLOW_TESTS(\"$pattern\") matches the suite $suite, which this file does not define"
                        exit 1
                    fi
                done
            done || bad=1
    done
done
[ "$bad" -eq 0 ] || exit 1
echo "every file of tests says its tier, and every slow mark picks tests of its own file"
