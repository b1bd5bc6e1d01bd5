// The shrink compressor: ZIP method 1, adaptive LZW with partial clearing.
#pragma once

#include <cstdint>

// Compresses the current input file of size S into the spool under the
// compressor contract (contract.h).  With `stop_without_gain`, shrinking
// stops once it is proven that the whole stream comes to S bytes or more
// whatever the rest of the file holds (the data so far, and at least one
// code of the current size for every 7,936 bytes still to come): the driver
// stores such a file, so the rest is only read (for its CRC) and the result
// says that the data can't be used.
void shrink_file(uint32_t size, bool stop_without_gain = false);
