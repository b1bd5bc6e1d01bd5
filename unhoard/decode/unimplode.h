// Decoding ZIP method 6 (imploded: a sliding window of 4 or 8 kB and two or
// three Shannon-Fano trees) from a ByteSource into a ByteSink, in fixed
// memory whatever the entry's size.  Written from the format alone; it
// shares nothing with any encoder.
//
// The decoder's whole state is one record (its trees and its window), made
// for each stream; nothing is kept between streams.  The optional
// ImplodeStats record counts the shapes met; with none given the decoder
// does no counting.
#pragma once

#include <cstdint>

#include "unhoard/decode/stream.h"

struct ImplodeStats {
    bool big_window = false;    // general-purpose flag bit 1
    bool literal_tree = false;  // flag bit 2
    uint64_t literals = 0;
    uint64_t copies = 0;
    uint64_t overlapping_copies = 0;  // length greater than distance
    uint64_t copies_into_zeros = 0;   // reaching back before the data
    uint64_t extra_length_bytes = 0;  // length code 63 and its byte
    unsigned shortest_copy = 0;
    unsigned longest_copy = 0;
    unsigned farthest_distance = 0;
    unsigned shortest_code = 0;  // over the trees sent (1 to 16)
    unsigned longest_code = 0;
    uint64_t trailing_bits = 0;  // bits left after the last code
    bool trailing_nonzero = false;
};

// Decodes `size` bytes of imploded data; `flags` is the entry's
// general-purpose bit flag (bits 1 and 2 give the form).
DecodeOutcome unimplode_stream(ByteSource& in, uint16_t flags, uint64_t size, ByteSink& out,
                               ImplodeStats* stats = nullptr);
