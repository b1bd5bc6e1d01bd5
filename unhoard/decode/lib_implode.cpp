// libunhoard's exploding (method 6).  The data opens with the trees: the
// literal tree (256 values) when flag bit 2 is set, then the length tree
// and the distance tree (64 values each).  A tree is a byte holding the
// number of bytes that follow less one, and in each of them a run: the high
// four bits the number of values less one, the low four their code length
// less one, the values taken in order.  The codes follow from the lengths
// alone: the values sorted by length, shortest first and in value order
// within a length, get codes counting down from all ones, so a code's bits
// are the complement of the canonical code of the same lengths, first bit
// first.  A tree must be complete: with one code too many or too few some
// bit string would mean two values or none.
//
// Then tokens up to the entry's size: a 1 bit and a literal (its code, or 8
// plain bits with no literal tree), or a 0 bit and a copy: the distance's
// low 6 bits (7 with the 8 kB window of flag bit 1) plain, its high 6
// through the distance tree, one added; the length through the length tree,
// 63 meaning one more plain byte to add, plus 3 with a literal tree and 2
// without.  A copy may overlap the bytes it produces; one that reaches back
// before the first byte reads zeros there (the CRC-32 then says whether the
// entry is sound).
#include <cstring>

#include "unhoard/decode/lib_internal.h"

namespace unhoard_lib {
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
};

struct State {
    Tree tree[3];  // literal, length, distance
    uint8_t lengths[256];
    int which;          // the tree being read; 3 once all are
    unsigned runs;      // its runs, 0 before its first byte
    unsigned run;       // runs read
    unsigned values;    // values given lengths
    unsigned low_bits;  // the distance's plain bits
    unsigned shortest;  // the shortest copy
    bool literal_tree;
    uint8_t out[kHistory + kChunk + kLongestCopy];
};

// Builds tree `which` of `n` values from s.lengths; 0 or an error.
int build_tree(unhoard_decoder& d, State& s, unsigned n) {
    const int which = s.which;
    Tree& t = s.tree[which];
    if (s.values < n) return fail(d, UNHOARD_E_IMPLODE_TREE_SHORT, which, s.values, n);
    std::memset(t.count, 0, sizeof t.count);
    for (unsigned v = 0; v < n; ++v) ++t.count[s.lengths[v]];
    int left = 1;
    for (unsigned l = 1; l <= kLongestCode; ++l) {
        left = (left << 1) - t.count[l];
        if (left < 0) return fail(d, UNHOARD_E_IMPLODE_TREE_FULL, which);
    }
    if (left > 0) return fail(d, UNHOARD_E_IMPLODE_TREE_GAPS, which);

    uint16_t offset[kLongestCode + 2];
    offset[1] = 0;
    for (unsigned l = 1; l <= kLongestCode; ++l) offset[l + 1] = static_cast<uint16_t>(offset[l] + t.count[l]);
    for (unsigned v = 0; v < n; ++v) t.symbol[offset[s.lengths[v]]++] = static_cast<uint16_t>(v);

    // Each value's canonical code, and its bits as they arrive (the
    // complement, first bit lowest) in the fast table.
    std::memset(t.fast, 0, sizeof t.fast);
    unsigned code = 0, index = 0;
    for (unsigned l = 1; l <= kLongestCode; ++l) {
        for (unsigned k = 0; k < t.count[l]; ++k, ++index, ++code) {
            if (l > kFastBits) continue;
            unsigned arriving = 0;
            for (unsigned i = 0; i < l; ++i) arriving |= (((code >> (l - 1 - i)) & 1) ^ 1) << i;
            const uint16_t entry = static_cast<uint16_t>((l << 8) | t.symbol[index]);
            for (unsigned rest = arriving; rest < (1u << kFastBits); rest += 1u << l) t.fast[rest] = entry;
        }
        code <<= 1;
    }
    return 0;
}

// The next value of tree `t`; -1 when the input ends within the code.
inline int decode(Bits& bits, const Tree& t) {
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

int read_trees(unhoard_decoder& d, State& s, Bits& bits) {
    while (s.which < 3) {
        const unsigned n = s.which == 0 ? 256 : 64;
        if (s.runs == 0) {
            if (!bits.need(8)) return run_short;
            s.runs = bits.take(8) + 1;
            s.run = s.values = 0;
        }
        while (s.run < s.runs) {
            if (!bits.need(8)) return run_short;
            const unsigned b = bits.take(8);
            const unsigned many = (b >> 4) + 1, length = (b & 15) + 1;
            if (s.values + many > n) return fail(d, UNHOARD_E_IMPLODE_TREE_LONG, s.which, n);
            std::memset(s.lengths + s.values, static_cast<int>(length), many);
            s.values += many;
            ++s.run;
        }
        if (int e = build_tree(d, s, n)) return e;
        ++s.which;
        s.runs = 0;
    }
    return 0;
}

int run(unhoard_decoder& d, Bits& bits, bool) {
    State& s = *static_cast<State*>(d.state);
    if (s.which < 3) {
        d.phase = phase_tree;
        d.detail[0] = static_cast<uint64_t>(s.which);
        if (int r = read_trees(d, s, bits)) {
            if (r == run_short) d.detail[0] = static_cast<uint64_t>(s.which);
            return r;
        }
        d.phase = phase_data;
    }
    uint8_t* const base = s.out;
    size_t pos = d.pos;
    if (pos >= kHistory + kChunk) {          // the chunk is out: slide the window
        if (d.start < pos) return run_full;  // it is not out yet
        std::memmove(base, base + pos - kHistory, kHistory);
        pos = d.start = kHistory;
    }
    uint64_t remaining = d.remaining;
    const unsigned low_bits = s.low_bits, shortest = s.shortest;
    const bool literal_tree = s.literal_tree;
    int r = run_done;
    while (remaining > 0) {
        if (pos >= kHistory + kChunk) {
            r = run_full;
            break;
        }
        const Bits::Mark m = bits.mark();
        if (!bits.need(1)) {
            r = run_short;
            break;
        }
        if (bits.take(1)) {
            int c;
            if (literal_tree) {
                c = decode(bits, s.tree[0]);
            } else {
                c = bits.need(8) ? static_cast<int>(bits.take(8)) : -1;
            }
            if (c < 0) {
                bits.rollback(m);
                r = run_short;
                break;
            }
            base[pos++] = static_cast<uint8_t>(c);
            --remaining;
            continue;
        }
        int high = -1, l = -1;
        unsigned low = 0;
        if (bits.need(low_bits)) {
            low = bits.take(low_bits);
            high = decode(bits, s.tree[2]);
            if (high >= 0) l = decode(bits, s.tree[1]);
            if (l == 63) l = bits.need(8) ? l + static_cast<int>(bits.take(8)) : -1;
        }
        if (l < 0) {
            bits.rollback(m);
            r = run_short;
            break;
        }
        const unsigned distance = ((static_cast<unsigned>(high) << low_bits) | low) + 1;
        const unsigned copy = static_cast<unsigned>(l) + shortest;
        if (copy > remaining) {
            r = fail(d, UNHOARD_E_PAST_SIZE, d.size);
            break;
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
    d.pos = pos;
    d.remaining = remaining;
    return r;
}

}  // namespace

size_t implode_state_size() { return sizeof(State); }

void implode_setup(unhoard_decoder& d) {
    State& s = *static_cast<State*>(d.state);
    std::memset(&s, 0, offsetof(State, out) + kHistory);  // the zeros before the data
    s.literal_tree = (d.params.flags & 4) != 0;
    s.which = s.literal_tree ? 0 : 1;
    s.low_bits = (d.params.flags & 2) ? 7 : 6;
    s.shortest = s.literal_tree ? 3 : 2;
    d.window = s.out;
    d.start = d.pos = kHistory;
    d.run = run;
}

}  // namespace unhoard_lib
