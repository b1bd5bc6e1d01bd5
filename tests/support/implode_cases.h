// The table of imploded streams that reaches every form of method 6: both
// windows, two and three trees, the shortest and longest copies and the
// farthest distances, trees with a one-bit code and with 16-bit codes,
// flat trees, a stream of one token, a stream that ends exactly at the end
// of its last code, an empty one, and copies from before the first byte
// (zeros, as the readers take them).  The readers' tests, the decoder's
// tests and the conformance corpus all use it.  Free of the test framework.
#pragma once

#include <string>
#include <vector>

#include "tests/support/implode_encode.h"

struct ImplodeCase {
    std::string name;     // an 8.3 name, unique in the table
    std::string corners;  // what the stream reaches, words joined by ','
    ImplodeForm form;
    ImplodeStream stream;
};

std::vector<ImplodeCase> implode_cases();
