// The reduce matching pass in its plain, slow form, step by step: 8 KB
// blocks, a counting sort of positions by the sum of their four bytes, and
// a search that looks at every candidate of that sum in the window.  Slow
// on data with few byte values; the tests use it on small inputs to check
// the archiver's faster search against it.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> reference_intermediate(const std::vector<uint8_t>& file, int factor);
