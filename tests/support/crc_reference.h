// The ZIP CRC-32, bit by bit, apart from the archiver's table code: what
// the tests, the corpus tools and the benchmarks' archive builder check and
// write.  Header only and free of the test framework.
#pragma once

#include <cstdint>

#include "tests/support/data_gen.h"

inline uint32_t reference_crc32(const Bytes& data) {
    uint32_t r = 0xFFFFFFFF;
    for (uint8_t b : data) {
        r ^= b;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    }
    return ~r;
}
