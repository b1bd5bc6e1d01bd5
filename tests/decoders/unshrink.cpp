// Unshrinking, from the format: codes start at 9 bits and are read from the
// least significant bit of each byte up.  Codes below 256 are bytes, 256 is
// followed by a sub-code (1: the code size grows by one bit, up to 13;
// 2: partial clear), and every data code after the first adds one string to
// the table: the previous code followed by the first byte of the current
// code's string, at the lowest free code.  The encoder made that string
// before it chose the current code, so the current code may be that very free
// code or have it anywhere in its prefix chain (after a partial clear a
// string code may name a freed code as its prefix, and that code is the next
// one given out); the pending string then reads as the previous string plus
// the previous string's first byte, which is also the current string's.  A
// partial clear frees every string code that no other code names as its
// prefix.  A freed code can be given to a string whose prefix is that code
// itself, so the table may hold codes whose chains loop; such a code can
// never be read back.  Chains are followed with a step bound, so a code
// whose chain loops is an error, not a hang.
#include "tests/decoders/unshrink.h"

#include <algorithm>

namespace {

constexpr unsigned kTableSize = 8192;
constexpr unsigned kFirstFree = 257;

struct Table {
    uint16_t parent[kTableSize];
    uint8_t last_byte[kTableSize];
    bool used[kTableSize];
};

struct BitReader {
    const std::vector<uint8_t>& data;
    size_t bit = 0;
    size_t bits_left() const { return data.size() * 8 - bit; }
    unsigned take(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit) v |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
        return v;
    }
};

enum class Spelt { ok, free_code, loop };

// The string of a code (or of a literal) through its prefix chain, or why
// the chain does not end in a literal: it meets a code not in the table
// (`stop` says which), or it loops.
Spelt spell(const Table& t, unsigned code, std::vector<uint8_t>& out, unsigned& stop) {
    out.clear();
    unsigned steps = 0;
    while (code >= 256) {
        if (code == 256 || !t.used[code]) {
            stop = code;
            return Spelt::free_code;
        }
        if (++steps > kTableSize) return Spelt::loop;
        out.push_back(t.last_byte[code]);
        code = t.parent[code];
    }
    out.push_back(static_cast<uint8_t>(code));
    std::reverse(out.begin(), out.end());
    return Spelt::ok;
}

unsigned lowest_free(const Table& t, unsigned from) {
    while (from < kTableSize && t.used[from]) ++from;
    return from;
}

}  // namespace

UnshrinkResult unshrink(const std::vector<uint8_t>& data, long long expected_size) {
    UnshrinkResult r;
    auto fail = [&](const std::string& why) {
        r.ok = false;
        r.error = why;
        return r;
    };
    static Table t;  // large; one call at a time
    std::fill(std::begin(t.used), std::end(t.used), false);
    BitReader in{data};
    unsigned size = 9;
    unsigned free_from = kFirstFree;
    std::vector<uint8_t> previous;  // the string of the previous data code
    std::vector<uint8_t> current;
    long long prev_code = -1;
    bool just_cleared = false;
    std::vector<bool> freed_by_clear(kTableSize, false);

    while (in.bits_left() >= size) {
        unsigned code = in.take(size);
        if (code == 256) {
            if (in.bits_left() < size) return fail("stream ends after control code 256");
            unsigned sub = in.take(size);
            if (sub == 1) {
                if (++size > 13) return fail("code size grows beyond 13 bits");
                ++r.size_increments;
            } else if (sub == 2) {
                if (prev_code < 0) return fail("partial clear before the first code");
                ++r.partial_clears;
                std::vector<bool> is_prefix(kTableSize, false);
                for (unsigned n = kFirstFree; n < kTableSize; ++n)
                    if (t.used[n]) is_prefix[t.parent[n]] = true;
                std::fill(freed_by_clear.begin(), freed_by_clear.end(), false);
                for (unsigned n = kFirstFree; n < kTableSize; ++n)
                    if (t.used[n] && !is_prefix[n]) {
                        t.used[n] = false;
                        freed_by_clear[n] = true;
                    }
                free_from = kFirstFree;
                just_cleared = true;
            } else {
                return fail("unknown sub-code " + std::to_string(sub) + " after 256");
            }
            continue;
        }
        ++r.codes;
        if (prev_code < 0) {
            if (code > 255) return fail("first code is not a byte");
            previous.assign(1, static_cast<uint8_t>(code));
            r.output.push_back(static_cast<uint8_t>(code));
            prev_code = code;
            continue;
        }
        unsigned slot = lowest_free(t, free_from);
        // The pending string goes in first, its last byte being the
        // previous string's first until the current string is known.
        if (slot < kTableSize) {
            t.used[slot] = true;
            t.parent[slot] = static_cast<uint16_t>(prev_code);
            t.last_byte[slot] = previous[0];
        }
        unsigned stop = 0;
        Spelt spelt = spell(t, code, current, stop);
        if (spelt == Spelt::free_code) {
            if (stop == code) return fail("code " + std::to_string(code) + " is not in the table");
            return fail("code " + std::to_string(code) + " has code " + std::to_string(stop) +
                        ", which is not in the table, in its prefix chain");
        }
        if (spelt == Spelt::loop) return fail("code " + std::to_string(code) + " has a looping prefix chain");
        if (slot < kTableSize) {
            if (just_cleared && freed_by_clear[prev_code]) r.freed_prefix_after_clear = true;
            t.last_byte[slot] = current[0];
            free_from = slot + 1;
        }
        just_cleared = false;
        r.output.insert(r.output.end(), current.begin(), current.end());
        previous.swap(current);
        prev_code = code;
    }
    if (in.bits_left() >= 8) return fail("a whole byte is left after the last code");
    if (in.bits_left() > 0 && in.take(static_cast<unsigned>(in.bits_left())) != 0) return fail("padding bits are not zero");
    if (expected_size >= 0 && static_cast<long long>(r.output.size()) != expected_size)
        return fail("decoded " + std::to_string(r.output.size()) + " bytes, expected " + std::to_string(expected_size));
    r.ok = true;
    return r;
}
