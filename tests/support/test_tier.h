// The tier of a test, said where the test is defined.  ctest labels the
// tests of each program "PROGRAM" (quick: `ctest -LE slow` runs them in
// seconds) or "PROGRAM-slow" (seconds each: hostile archives, full disks,
// breaks, killed runs and the like); tests/CMakeLists.txt reads the marks
// below from the program's sources.
//   SLOW_TESTS("Suite.*");   before the tests that a gtest filter pattern
//                            (':' between several) makes slow
//   QUICK_TESTS();           in a file whose tests are all quick
// Every file that defines tests holds one of them (the test
// layers.every_test_file_names_its_tier sees to it), so that a new file's
// tests take a tier by a choice made there.
#pragma once

#define QUICK_TESTS() static_assert(true, "every test of this file is quick")
#define SLOW_TESTS(patterns) static_assert(sizeof(patterns) > 1, "the tests these gtest filter patterns match are slow")
