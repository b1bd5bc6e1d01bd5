// The shrink compressor: ZIP method 1, adaptive LZW with partial clearing.
#pragma once

#include <cstdint>

// Compresses the current input file of size S into the spool under the
// compressor contract (contract.h).
void shrink_file(uint32_t size);
