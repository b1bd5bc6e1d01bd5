// Decoding ZIP methods 2 to 5 (reduced with compression factor 1 to 4) from
// a ByteSource into a ByteSink, in fixed memory whatever the entry's size.
// Written from the format alone; it shares nothing with any encoder.
//
// The optional ReduceStats record counts the token shapes met; with none
// given the decoder does no counting.
#pragma once

#include <cstdint>
#include <vector>

#include "unhoard/decode/stream.h"

struct ReduceStats {
    uint8_t set_size[256] = {};  // the follower set of each byte value
    uint8_t set[256][32] = {};
    uint64_t literals = 0;
    uint64_t escaped_144s = 0;        // literal 144 written as 144, 0
    uint64_t short_matches = 0;       // 144, V, D
    uint64_t long_matches = 0;        // 144, V, extra length, D
    uint64_t overlapping_copies = 0;  // length greater than distance
    uint64_t copies_into_zeros = 0;   // reaching back before the data
    unsigned shortest_match = 0;
    unsigned longest_match = 0;
    unsigned farthest_distance = 0;
    uint64_t plain_bytes = 0;    // first-stage bytes read as 8 plain bits
    uint64_t indexed_bytes = 0;  // first-stage bytes read as an index into a set
    uint64_t trailing_bits = 0;  // bits left after the last byte decoded
    bool trailing_nonzero = false;
    // When not null, receives the first-stage stream the follower-set coding
    // carried.
    std::vector<uint8_t>* intermediate = nullptr;
};

// Decodes `size` bytes of reduced data of the given factor (1 to 4).
DecodeOutcome unreduce_stream(ByteSource& in, int factor, uint64_t size, ByteSink& out, ReduceStats* stats = nullptr);
