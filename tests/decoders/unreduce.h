// The tests' view of unhoard's methods 2 to 5 (reduced) decoder, which
// shares no code with the encoder: a whole stream in memory decoded at once,
// strictly (only zero padding of fewer than 8 bits may follow the last
// byte), with the first-stage stream the follower-set coding carried, the
// follower sets, and counts of the token shapes met, so that tests can show
// that a fixture reaches the case it is meant to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unhoard/decode/unreduce.h"

struct UnreduceResult {
    bool ok = false;
    std::string error;                  // why the stream was rejected
    std::vector<uint8_t> output;        // the bytes decoded (up to the error, if any)
    std::vector<uint8_t> intermediate;  // the first-stage stream
    std::vector<uint8_t> sets[256];     // the follower set of each byte value
    size_t literals = 0;
    size_t escaped_144s = 0;        // literal 144 written as 144, 0
    size_t short_matches = 0;       // 144, V, D
    size_t long_matches = 0;        // 144, V, extra length, D
    size_t overlapping_copies = 0;  // length greater than distance
    size_t copies_into_zeros = 0;   // reaching back before the data
    unsigned shortest_match = 0;
    unsigned longest_match = 0;
    unsigned farthest_distance = 0;
    ReduceStats stats;  // every count the decoder keeps
};

// Decodes `data` of the given factor (1 to 4) into exactly `size` bytes.
// After the last byte only padding may remain: fewer than 8 bits, all 0.
UnreduceResult unreduce(const std::vector<uint8_t>& data, int factor, size_t size);
