// Unreducing, from the format.  The data opens with the follower-set table:
// for each byte value from 255 down to 0, a 6-bit count N (at most 32) and N
// bytes of 8 bits.  Bits are read from the least significant bit of each
// byte up.  Then each byte of the first-stage stream is read after the last
// one (0 at the start): 8 plain bits when the last byte's set is empty,
// otherwise a flag bit, 1 for 8 plain bits, 0 for an index of the bits
// needed for N - 1 (at least 1) into the set.
//
// The first stage is expanded with a window of 256 << factor bytes before
// which everything reads as zeros: 144 followed by 0 is a literal 144; 144
// followed by V != 0 is a copy whose length is the low 8 - factor bits of V
// plus 3, or, when those bits are all set, that plus the next byte; then one
// more byte D, and the copy starts (V >> (8 - factor)) * 256 + D + 1 bytes
// back.  A copy may overlap the bytes it produces.
#include "tests/decoders/unreduce.h"

namespace {

struct Bits {
    const std::vector<uint8_t>& data;
    size_t at = 0;  // in bits
    size_t left() const { return data.size() * 8 - at; }
    bool take(unsigned n, unsigned& value) {
        if (left() < n) return false;
        value = 0;
        for (unsigned i = 0; i < n; ++i, ++at) value |= ((data[at >> 3] >> (at & 7)) & 1u) << i;
        return true;
    }
};

unsigned bits_for_index(size_t n) {
    unsigned bits = 1;
    while ((size_t{1} << bits) < n) ++bits;
    return bits;
}

}  // namespace

UnreduceResult unreduce(const std::vector<uint8_t>& data, int factor, size_t size) {
    UnreduceResult r;
    if (factor < 1 || factor > 4) {
        r.error = "bad factor";
        return r;
    }
    Bits in{data};
    for (int n = 255; n >= 0; --n) {
        unsigned count;
        if (!in.take(6, count)) {
            r.error = "follower-set table cut short";
            return r;
        }
        if (count > 32) {
            r.error = "follower set of more than 32 members";
            return r;
        }
        for (unsigned i = 0; i < count; ++i) {
            unsigned v;
            if (!in.take(8, v)) {
                r.error = "follower-set table cut short";
                return r;
            }
            r.sets[n].push_back(static_cast<uint8_t>(v));
        }
    }

    const unsigned length_mask = 0xFFu >> factor;
    int state = 0;
    unsigned v = 0, length = 0;
    unsigned last = 0;
    while (r.output.size() < size) {
        unsigned c;
        const std::vector<uint8_t>& set = r.sets[last];
        if (set.empty()) {
            if (!in.take(8, c)) break;
        } else {
            unsigned flag;
            if (!in.take(1, flag)) break;
            if (flag) {
                if (!in.take(8, c)) break;
            } else {
                unsigned i;
                if (!in.take(bits_for_index(set.size()), i)) break;
                if (i >= set.size()) {
                    r.error = "index past the follower set";
                    return r;
                }
                c = set[i];
            }
        }
        last = c;
        r.intermediate.push_back(static_cast<uint8_t>(c));
        switch (state) {
            case 0:
                if (c == 144) {
                    state = 1;
                } else {
                    r.output.push_back(static_cast<uint8_t>(c));
                    ++r.literals;
                }
                break;
            case 1:
                if (c == 0) {
                    r.output.push_back(144);
                    ++r.literals;
                    ++r.escaped_144s;
                    state = 0;
                } else {
                    v = c;
                    length = c & length_mask;
                    state = length == length_mask ? 2 : 3;
                }
                break;
            case 2:
                length += c;
                state = 3;
                break;
            default: {
                unsigned distance = (v >> (8 - factor)) * 256 + c + 1;
                unsigned copy = length + 3;
                if (length >= length_mask)
                    ++r.long_matches;
                else
                    ++r.short_matches;
                if (copy > distance) ++r.overlapping_copies;
                if (distance > r.output.size()) ++r.copies_into_zeros;
                if (r.shortest_match == 0 || copy < r.shortest_match) r.shortest_match = copy;
                if (copy > r.longest_match) r.longest_match = copy;
                if (distance > r.farthest_distance) r.farthest_distance = distance;
                for (unsigned k = 0; k < copy; ++k) {
                    size_t n = r.output.size();
                    r.output.push_back(n >= distance ? r.output[n - distance] : 0);
                }
                state = 0;
                break;
            }
        }
    }
    if (r.output.size() < size) {
        r.error = "data ends after " + std::to_string(r.output.size()) + " of " + std::to_string(size) + " bytes";
        return r;
    }
    if (r.output.size() > size || state != 0) {
        r.error = "the last copy runs past the end";
        return r;
    }
    unsigned rest;
    size_t pad = in.left();
    if (pad >= 8) {
        r.error = std::to_string(pad / 8) + " bytes after the end of the data";
        return r;
    }
    if (pad > 0 && in.take(static_cast<unsigned>(pad), rest) && rest != 0) {
        r.error = "padding bits are not zero";
        return r;
    }
    r.ok = true;
    return r;
}
