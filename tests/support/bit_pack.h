// Codes packed as shrunk and reduced data hold them, from the least
// significant bit of each byte up: the tests' own packer for streams
// written by hand for the decoders and for the corpus's crafted entries.
// It shares no code with the compressors' bit writer.  Header only and free
// of the test framework.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/data_gen.h"

struct BitPacker {
    Bytes out;
    uint64_t waiting = 0;  // bits not yet in out, the oldest in bit 0
    unsigned count = 0;    // how many

    // Appends the low `bits` bits of value (0 to 32 of them).
    void put(uint32_t value, unsigned bits) {
        const uint64_t low = bits == 32 ? value : value & ((uint32_t{1} << bits) - 1);
        waiting |= low << count;
        count += bits;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(waiting));
            waiting >>= 8;
            count -= 8;
        }
    }

    // The bytes, the last one padded with zero bits.
    Bytes finish() {
        if (count > 0) out.push_back(static_cast<uint8_t>(waiting));
        waiting = 0;
        count = 0;
        return out;
    }
};

// Codes as (value, width) pairs, packed.
inline Bytes pack_codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
    BitPacker p;
    for (auto [value, width] : codes) p.put(value, width);
    return p.finish();
}
