// The tests' view of unhoard's method 1 (shrunk) decoder, which shares no
// code with the encoder: a whole stream in memory decoded at once, strictly
// (the last bits must be zero padding of fewer than eight bits), with the
// stream's shape from the decoder's counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unhoard/decode/unshrink.h"

struct UnshrinkResult {
    bool ok = false;
    std::string error;            // why the stream was rejected
    std::vector<uint8_t> output;  // the bytes decoded (up to the error, if any)
    unsigned partial_clears = 0;
    unsigned size_increments = 0;  // 256, 1 sequences
    unsigned codes = 0;            // data codes read
    // A code freed by a partial clear is the prefix of the pair added right
    // after that clear.
    bool freed_prefix_after_clear = false;
    // Debian's unzip misreads the stream: its partial clear looks only at the
    // codes up to the one it allocated last, its dictionary parts from the
    // stream's, and a code that differs is read later (ShrinkStats).
    bool unzip_rejects = false;
    ShrinkStats stats;  // every count the decoder keeps
};

// Decodes a whole stream.  It ends when fewer bits remain than the code
// size; those last bits must be zero and fewer than eight.  When
// `expected_size` is given, the output must have exactly that length.
UnshrinkResult unshrink(const std::vector<uint8_t>& data, long long expected_size = -1);
