// Decoding ZIP method 1 (shrunk: adaptive LZW with partial clearing) from a
// ByteSource into a ByteSink, in fixed memory whatever the entry's size.
// Written from the format alone; it shares nothing with any encoder.
//
// The optional ShrinkStats record counts the shapes met in the stream; the
// decoder only touches it at rare events (control codes, clears) and once
// per code when it is given, so passing none costs nothing measurable.
#pragma once

#include <cstdint>

#include "unhoard/decode/stream.h"

struct ShrinkStats {
    uint64_t codes = 0;               // data codes read
    uint64_t codes_of_size[14] = {};  // data codes read at each code size (9 to 13)
    uint64_t new_string_codes = 0;    // codes naming the string being defined (KwKwK)
    unsigned size_increments = 0;     // 256, 1 sequences
    unsigned final_code_size = 9;
    unsigned partial_clears = 0;               // 256, 2 sequences
    unsigned clears_in_capped_dictionary = 0;  // the dictionary was full below 8,192
    unsigned smallest_clear_limit = 0;         // lowest first free code found at a clear (0: none)
    unsigned largest_clear_limit = 0;
    uint64_t codes_freed = 0;  // by all partial clears
    // The code written just before a clear was freed by it (it had no
    // protection) and became the prefix of the next pair added.
    unsigned freed_prefix_after_clear = 0;
    // ... and that pair was given the freed code itself, which thereby names
    // itself as its prefix.
    unsigned self_prefixed_codes = 0;
    // Debian's unzip clears only among the codes up to the one it allocated
    // last: it marks prefixes only from those codes and frees only those
    // leaves.  Where a leaf lies above the last allocated code (or a code is
    // the prefix of such codes only) its dictionary parts from the stream's.
    unsigned clears_with_leaf_above_last = 0;  // clears at which the two part
    // A replay of that reader's dictionary alongside: it misreads the stream
    // (a code that it spells otherwise, or that it doesn't have) exactly
    // when this is set.  Parting alone is not enough: the codes that differ
    // must be used before the stream ends.
    bool unzip_misreads = false;
    uint64_t unzip_misread_code = 0;        // which data code (counted from 1) it misreads first
    bool growth_before_final_code = false;  // the last code read came right after a 256, 1
    uint64_t trailing_bits = 0;             // bits left after the last code decoded
    bool trailing_nonzero = false;          // some of them are set (padding is zeros)
};

// Decodes the shrunk data in `in` into `out`.  With a known `size` the
// decoder stops when that many bytes are out (what follows is counted as
// trailing bits); with kSizeUnknown it decodes codes until fewer bits are
// left than the code size.  A stream that yields a different length than
// `size` is bad data.
DecodeOutcome unshrink_stream(ByteSource& in, uint64_t size, ByteSink& out, ShrinkStats* stats = nullptr);
