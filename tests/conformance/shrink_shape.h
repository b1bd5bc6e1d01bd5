// The shape of a shrunk stream, as a reader meets it: which code sizes it
// uses and where it grows, its partial clears and the dictionary limit each
// one shows, codes freed and given again, and the one case in which Debian's
// unzip keeps a different dictionary.  It follows the codes and the table's
// prefix links only (no bytes), so it needs the stream alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ShrinkShape {
    bool ok = false;
    std::string error;
    unsigned growths_from[14] = {};  // growths_from[s]: 256, 1 read while codes were s bits
    unsigned final_code_size = 9;
    unsigned partial_clears = 0;
    unsigned capped_clears = 0;          // clears in a dictionary full below 8,192 codes
    unsigned first_check_caps = 0;       // ... full at 512 codes, before any growth
    unsigned growth_caps = 0;            // ... full at 2^size codes of a grown size below 13
    unsigned current_code_freed = 0;     // the code read just before a clear was freed by it
    unsigned self_prefixed = 0;          // a code given a pair whose prefix is that code
    unsigned leaf_above_last_allocated = 0;  // clears that free a leaf above the last code given
    bool final_code_grows = false;       // 256, 1 comes right before the last code
    bool ends_on_block = false;          // the data fills whole 1,024-byte blocks, no padding
    bool ends_on_partial_byte = false;   // the last byte is only partly used
};

ShrinkShape shrink_shape(const std::vector<uint8_t>& data);
