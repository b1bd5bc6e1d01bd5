// Exploding, from the format.  The data opens with the trees: the literal
// tree (256 values) when flag bit 2 is set, then the length tree and the
// distance tree (64 values each).  A tree is a byte holding the number of
// bytes that follow less one, and in each of them a run: the high four bits
// the number of values less one, the low four their code length less one,
// the values taken in order.  The codes follow from the lengths alone: the
// values sorted by length, shortest first and in value order within a
// length, get codes counting down from all ones, so a code's bits are the
// complement of the canonical code of the same lengths; they arrive first
// bit first, and the bit stream fills bytes from the least significant bit
// up.  A tree must be complete: with one code too many or too few some bit
// string would mean two values or none.
//
// Then tokens up to the entry's size: a 1 bit and a literal (its code, or 8
// plain bits with no literal tree), or a 0 bit and a copy: the distance's
// low 6 bits (7 with the 8 kB window of flag bit 1) plain, its high 6
// through the distance tree, one added; the length through the length tree,
// 63 meaning one more plain byte to add, plus 3 with a literal tree and 2
// without.  A copy may overlap the bytes it produces.  One that reaches
// back before the first byte reads zeros there, as unzip and 7zz read it
// (the CRC-32 then says whether the entry is sound).
#include "unhoard/decode/unimplode.h"

#include <cstring>
#include <memory>

#include "unhoard/decode/bits.h"

namespace {

constexpr size_t kHistory = 8192;  // the farthest a copy reaches
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLongestCopy = 3 + 63 + 255;
constexpr unsigned kFastBits = 9;
constexpr unsigned kLongestCode = 16;

// A tree ready for decoding: codes of up to kFastBits bits straight from a
// table indexed by the next bits of the stream, longer ones length by
// length from the counts.
struct Tree {
    uint16_t count[kLongestCode + 1];  // codes of each length
    uint16_t symbol[256];              // values by length, then by value
    // (length << 8) | value for each kFastBits-bit string that starts
    // with a code of up to kFastBits bits, 0 for the others.
    uint16_t fast[1u << kFastBits];
    unsigned shortest, longest;
};

struct Unimplode {
    Tree literal, length, distance;
    uint8_t out[kHistory + kChunk + kLongestCopy];
};

const char* tree_name(int which) { return which == 0 ? "literal" : which == 1 ? "length" : "distance"; }

// Reads a tree of `n` values into `t`; an error text when it can't.
std::string read_tree(BitReader& bits, unsigned n, int which, Tree& t) {
    const std::string name = std::string("the ") + tree_name(which) + " tree";
    uint8_t lengths[256];
    if (!bits.need(8)) return name + " is cut short";
    const unsigned runs = bits.take(8) + 1;
    unsigned values = 0;
    for (unsigned k = 0; k < runs; ++k) {
        if (!bits.need(8)) return name + " is cut short";
        const unsigned b = bits.take(8);
        const unsigned many = (b >> 4) + 1, length = (b & 15) + 1;
        if (values + many > n) return name + " describes more than its " + std::to_string(n) + " values";
        std::memset(lengths + values, static_cast<int>(length), many);
        values += many;
    }
    if (values < n) return name + " describes " + std::to_string(values) + " of its " + std::to_string(n) + " values";

    std::memset(t.count, 0, sizeof t.count);
    for (unsigned v = 0; v < n; ++v) ++t.count[lengths[v]];
    int left = 1;
    for (unsigned l = 1; l <= kLongestCode; ++l) {
        left = (left << 1) - t.count[l];
        if (left < 0) return name + " has more codes than its lengths allow";
    }
    if (left > 0) return name + " leaves codes unused (it is not complete)";

    uint16_t offset[kLongestCode + 2];
    offset[1] = 0;
    for (unsigned l = 1; l <= kLongestCode; ++l) offset[l + 1] = static_cast<uint16_t>(offset[l] + t.count[l]);
    for (unsigned v = 0; v < n; ++v) t.symbol[offset[lengths[v]]++] = static_cast<uint16_t>(v);

    // Each value's canonical code, and its bits as they arrive (the
    // complement, first bit lowest) in the fast table.
    std::memset(t.fast, 0, sizeof t.fast);
    t.shortest = kLongestCode;
    t.longest = 1;
    unsigned code = 0, index = 0;
    for (unsigned l = 1; l <= kLongestCode; ++l) {
        if (t.count[l]) {
            if (l < t.shortest) t.shortest = l;
            t.longest = l;
        }
        for (unsigned k = 0; k < t.count[l]; ++k, ++index, ++code) {
            if (l > kFastBits) continue;
            unsigned arriving = 0;
            for (unsigned i = 0; i < l; ++i) arriving |= (((code >> (l - 1 - i)) & 1) ^ 1) << i;
            const uint16_t entry = static_cast<uint16_t>((l << 8) | t.symbol[index]);
            for (unsigned rest = arriving; rest < (1u << kFastBits); rest += 1u << l) t.fast[rest] = entry;
        }
        code <<= 1;
    }
    return {};
}

// The next value of tree `t`; -1 when the data ends within the code.
int decode(BitReader& bits, const Tree& t) {
    bits.need(kLongestCode);
    const unsigned have = bits.count < kLongestCode ? bits.count : kLongestCode;
    const uint16_t entry = t.fast[bits.peek(kFastBits)];
    if (entry != 0) {
        const unsigned l = entry >> 8;
        if (l > have) return -1;
        bits.drop(l);
        return entry & 0xFF;
    }
    // A longer code: canonically, bit by bit.
    const unsigned b = bits.peek(kLongestCode);
    int code = 0, first = 0, index = 0;
    for (unsigned l = 1; l <= kLongestCode; ++l) {
        if (l > have) return -1;
        code |= static_cast<int>(((b >> (l - 1)) & 1) ^ 1);
        const int count = t.count[l];
        if (code - first < count) {
            bits.drop(l);
            return t.symbol[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;  // not reached: the tree is complete
}

}  // namespace

DecodeOutcome unimplode_stream(ByteSource& in, uint16_t flags, uint64_t size, ByteSink& sink, ImplodeStats* stats) {
    DecodeOutcome r;
    auto fail = [&](std::string why) {
        r.status = DecodeStatus::bad_data;
        r.error = std::move(why);
        return r;
    };
    auto cut_short = [&](std::string why) {
        if (in.failed) {
            r.status = DecodeStatus::read_failed;
            return r;
        }
        return fail(std::move(why));
    };
    const bool big_window = (flags & 2) != 0, literal_tree = (flags & 4) != 0;
    const unsigned low_bits = big_window ? 7 : 6;
    const unsigned shortest = literal_tree ? 3 : 2;
    auto state = std::make_unique_for_overwrite<Unimplode>();
    Unimplode& s = *state;
    BitReader bits{&in};

    for (int which = literal_tree ? 0 : 1; which < 3; ++which) {
        Tree& t = which == 0 ? s.literal : which == 1 ? s.length : s.distance;
        std::string why = read_tree(bits, which == 0 ? 256 : 64, which, t);
        if (!why.empty()) return cut_short(why);
        if (stats) {
            if (stats->shortest_code == 0 || t.shortest < stats->shortest_code) stats->shortest_code = t.shortest;
            if (t.longest > stats->longest_code) stats->longest_code = t.longest;
        }
    }
    if (stats) {
        stats->big_window = big_window;
        stats->literal_tree = literal_tree;
    }

    uint8_t* const base = s.out;
    std::memset(base, 0, kHistory);  // the zeros before the data
    size_t pos = kHistory, start = kHistory;
    uint64_t remaining = size;
    auto flush = [&]() -> bool {
        if (pos > start) {
            if (!sink.write(sink.context, base + start, pos - start)) return false;
            r.produced += pos - start;
        }
        std::memmove(base, base + pos - kHistory, kHistory);
        pos = start = kHistory;
        return true;
    };
    auto ends = [&]() {
        return cut_short("the data ends " + std::to_string(size - remaining) + " bytes into " + std::to_string(size));
    };

    while (remaining > 0) {
        if (!bits.need(1)) return ends();
        if (bits.take(1)) {
            int c;
            if (literal_tree) {
                c = decode(bits, s.literal);
                if (c < 0) return ends();
            } else {
                if (!bits.need(8)) return ends();
                c = static_cast<int>(bits.take(8));
            }
            base[pos++] = static_cast<uint8_t>(c);
            --remaining;
            if (stats) ++stats->literals;
        } else {
            if (!bits.need(low_bits)) return ends();
            const unsigned low = bits.take(low_bits);
            const int high = decode(bits, s.distance);
            if (high < 0) return ends();
            int l = decode(bits, s.length);
            if (l < 0) return ends();
            const bool extra = l == 63;
            if (extra) {
                if (!bits.need(8)) return ends();
                l += static_cast<int>(bits.take(8));
            }
            const unsigned distance = ((static_cast<unsigned>(high) << low_bits) | low) + 1;
            const unsigned copy = static_cast<unsigned>(l) + shortest;
            if (copy > remaining)
                return fail("the last copy runs past the entry's size of " + std::to_string(size) + " bytes");
            if (stats) {
                ++stats->copies;
                stats->extra_length_bytes += extra;
                if (copy > distance) ++stats->overlapping_copies;
                if (distance > size - remaining) ++stats->copies_into_zeros;
                if (stats->shortest_copy == 0 || copy < stats->shortest_copy) stats->shortest_copy = copy;
                if (copy > stats->longest_copy) stats->longest_copy = copy;
                if (distance > stats->farthest_distance) stats->farthest_distance = distance;
            }
            const uint8_t* from = base + pos - distance;
            uint8_t* to = base + pos;
            if (distance >= copy) {
                std::memcpy(to, from, copy);
            } else {
                for (unsigned k = 0; k < copy; ++k) to[k] = from[k];
            }
            pos += copy;
            remaining -= copy;
        }
        if (pos >= kHistory + kChunk && !flush()) {
            r.status = DecodeStatus::sink_stopped;
            return r;
        }
    }
    if (!flush()) {
        r.status = DecodeStatus::sink_stopped;
        return r;
    }
    if (stats) stats->trailing_bits = bits.drain(&stats->trailing_nonzero);
    return r;
}
