// The shape of a shrunk stream, as a reader meets it: its growths, its
// partial clears and the dictionary limit each one shows (which tells a cap
// at the first check from a cap at a later growth), self-prefixed codes and
// a growth forced by the last code.  It follows the codes and the table's
// prefix links only (no bytes), so it needs the stream alone; the manifest
// checks its counts against the decoder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ShrinkShape {
    bool ok = false;
    std::string error;
    unsigned final_code_size = 9;
    unsigned partial_clears = 0;
    unsigned capped_clears = 0;     // clears in a dictionary full below 8,192 codes
    unsigned first_check_caps = 0;  // ... full at 512 codes, before any growth
    unsigned growth_caps = 0;       // ... full at 2^size codes of a grown size below 13
    unsigned self_prefixed = 0;     // a code given a pair whose prefix is that code
    bool final_code_grows = false;  // 256, 1 comes right before the last code
};

ShrinkShape shrink_shape(const std::vector<uint8_t>& data);
