// Follows a shrunk stream code by code.  The table holds only each string
// code's prefix and whether it is in use: a data code after the first gives
// the lowest free code (from the cursor on) to the pair of the previous code
// and the first byte of this one; 256, 2 frees every code in use that no
// code in use names as its prefix, and the search for free codes starts
// again at 257.
#include "tests/conformance/shrink_shape.h"

namespace {

constexpr unsigned kCodes = 8192;

}  // namespace

ShrinkShape shrink_shape(const std::vector<uint8_t>& data) {
    ShrinkShape s;
    std::vector<uint16_t> prefix(kCodes, 0);
    std::vector<uint8_t> used(kCodes, 0), marked(kCodes, 0);
    const size_t total_bits = data.size() * 8;
    size_t bit = 0;
    auto take = [&](unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit) v |= ((data[bit >> 3] >> (bit & 7)) & 1u) << i;
        return v;
    };
    unsigned size = 9;
    unsigned cursor = 257;
    long previous = -1;
    bool grew_last = false;  // the last thing read was 256, 1
    bool any_growth = false;
    while (total_bits - bit >= size) {
        unsigned code = take(size);
        if (code == 256) {
            if (total_bits - bit < size) {
                s.error = "control code cut short";
                return s;
            }
            unsigned sub = take(size);
            if (sub == 1) {
                if (size == 13) {
                    s.error = "code size past 13 bits";
                    return s;
                }
                ++size;
                grew_last = true;
                any_growth = true;
                continue;
            }
            if (sub != 2) {
                s.error = "unknown control sub-code " + std::to_string(sub);
                return s;
            }
            grew_last = false;
            ++s.partial_clears;
            unsigned highest = 0;
            for (unsigned n = 257; n < kCodes; ++n) marked[n] = 0;
            for (unsigned n = 257; n < kCodes; ++n)
                if (used[n]) {
                    marked[prefix[n]] = 1;
                    highest = n;
                }
            const unsigned limit = highest + 1;
            if (limit < kCodes) {
                ++s.capped_clears;
                if (limit == 512 && !any_growth) ++s.first_check_caps;
                if (any_growth && size < 13 && limit == (1u << size)) ++s.growth_caps;
            }
            for (unsigned n = 257; n < kCodes; ++n)
                if (used[n] && !marked[n]) used[n] = 0;
            cursor = 257;
            continue;
        }
        // 256, 1 right before the last code: only the last code can be
        // written with a growth of its own and nothing after it.
        s.final_code_grows = grew_last;
        grew_last = false;
        if (previous >= 0) {
            while (cursor < kCodes && used[cursor]) ++cursor;
            if (cursor == kCodes) {
                s.error = "no free code for a new string";
                return s;
            }
            unsigned n = cursor++;
            prefix[n] = static_cast<uint16_t>(previous);
            used[n] = 1;
            if (n == static_cast<unsigned>(previous)) ++s.self_prefixed;
        }
        if (code >= 257 && !used[code]) {
            s.error = "code " + std::to_string(code) + " is not in use";
            return s;
        }
        previous = code;
    }
    const size_t padding = total_bits - bit;
    if (padding >= 8) {
        s.error = "more than 7 bits after the last code";
        return s;
    }
    for (size_t b = bit; b < total_bits; ++b)
        if ((data[b >> 3] >> (b & 7)) & 1u) {
            s.error = "padding bits are not zero";
            return s;
        }
    s.final_code_size = size;
    s.ok = true;
    return s;
}
