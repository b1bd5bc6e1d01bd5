// A decoder of ZIP method 1 (shrunk) written from the format alone, for
// checking the archiver's shrink output.  It shares no code with the
// encoder.  Besides the data it reports the stream's shape: how many partial
// clears it has (unar rejects every stream with one) and whether a code freed
// by a partial clear is the prefix of the pair added right after that clear
// (a shape that Debian's unzip rejects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct UnshrinkResult {
    bool ok = false;
    std::string error;             // why the stream was rejected
    std::vector<uint8_t> output;   // the bytes decoded (up to the error, if any)
    unsigned partial_clears = 0;
    unsigned size_increments = 0;  // 256, 1 sequences
    unsigned codes = 0;            // data codes read
    bool freed_prefix_after_clear = false;
};

// Decodes a whole stream.  It ends when fewer bits remain than the code
// size; those last bits must be zero and fewer than eight.  When
// `expected_size` is given, the output must have exactly that length.
UnshrinkResult unshrink(const std::vector<uint8_t>& data, long long expected_size = -1);
