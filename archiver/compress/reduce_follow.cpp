// The second stage of the reduce method: byte-pair counts of the
// intermediate stream, the follower set of each byte value chosen by an
// estimate of its coded size, and the bit writer that carries the sets and
// the coded data.
//
// A row's 8-bit counters are halved when one of them would pass 255, odd
// counts rounding up and down in turn, so a row stands for its true pair
// frequencies scaled by about 2^-k after k halvings.  The estimate of a set
// of s members weighs the bits of the row's bytes (9 outside the set,
// 1 + index bits inside) against the 8 bits of each stored member, scaled
// like the counts.  The halving count wraps at 256, so that scaling is an
// exact floor division by 2^k for every k up to 255: 0 once 2^k exceeds the
// member bits, never a shift by the width of the word or more.
#include <cstring>

#include "archiver/compress/reduce_internal.h"

thread_local uint8_t pair_counts[256][256];
thread_local uint8_t halving_count[256];
thread_local uint8_t code_width[256];
thread_local BitWriter bit_writer;
thread_local uint8_t bit_block[kBitBlockSize];

namespace {

thread_local uint8_t previous_byte = 0;

void halve_row(unsigned p) {
    uint8_t* row = pair_counts[p];
    ++halving_count[p];  // wraps from 255 to 0
    unsigned round_up = halving_count[p] & 1u;
    for (unsigned v = 0; v < 256; ++v) row[v] = static_cast<uint8_t>((row[v] + round_up) >> 1);
}

// floor(value / 2^k) for any k.
inline uint32_t scale_down(uint32_t value, unsigned k) { return k < 32 ? value >> k : 0; }

// Index bits of a set of n members (1 to 32).
unsigned index_bits(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n) ++bits;
    return bits;
}

}  // namespace

void reset_pair_counts() {
    std::memset(pair_counts, 0, sizeof pair_counts);
    std::memset(halving_count, 0, sizeof halving_count);
    std::memset(code_width, 0, sizeof code_width);
    previous_byte = 0;
}

void count_pairs(const uint8_t* bytes, size_t count) {
    unsigned p = previous_byte;
    for (size_t i = 0; i < count; ++i) {
        unsigned c = bytes[i];
        if (pair_counts[p][c] == 255) halve_row(p);
        ++pair_counts[p][c];
        p = c;
    }
    previous_byte = static_cast<uint8_t>(p);
}

FollowerSet pick_follower_set(const uint8_t row[256], unsigned halvings) {
    FollowerSet set;
    // The non-zero counters, in descending value order.
    uint8_t sorted_value[256];
    uint8_t sorted_count[256];
    unsigned nonzero = 0;
    uint32_t total = 0;
    for (unsigned word = 32; word-- > 0;) {
        uint64_t eight;
        std::memcpy(&eight, row + 8 * word, 8);
        if (eight == 0) continue;  // most of a sparse row is skipped 8 counters at a time
        for (unsigned v = 8 * word + 8; v-- > 8 * word;) {
            unsigned c = row[v];
            if (c == 0) continue;
            sorted_value[nonzero] = static_cast<uint8_t>(v);
            sorted_count[nonzero] = static_cast<uint8_t>(c);
            ++nonzero;
            total += c;
        }
    }
    if (total == 0) return set;

    // The largest count first, equal counts by descending value: a stable
    // sort by count of the list above.  Most rows hold few followers, and an
    // insertion sort suits them; crowded rows take a counting sort.
    if (nonzero <= 48) {
        for (unsigned i = 1; i < nonzero; ++i) {
            uint8_t v = sorted_value[i], c = sorted_count[i];
            unsigned j = i;
            while (j > 0 && sorted_count[j - 1] < c) {
                sorted_value[j] = sorted_value[j - 1];
                sorted_count[j] = sorted_count[j - 1];
                --j;
            }
            sorted_value[j] = v;
            sorted_count[j] = c;
        }
    } else {
        unsigned with_count[256] = {};
        for (unsigned i = 0; i < nonzero; ++i) ++with_count[sorted_count[i]];
        unsigned slot[256];
        unsigned next = 0;
        for (unsigned c = 255; c >= 1; --c) {
            slot[c] = next;
            next += with_count[c];
        }
        uint8_t by_value[256];
        uint8_t counts[256];
        std::memcpy(by_value, sorted_value, nonzero);
        std::memcpy(counts, sorted_count, nonzero);
        for (unsigned i = 0; i < nonzero; ++i) {
            unsigned at = slot[counts[i]]++;
            sorted_value[at] = by_value[i];
            sorted_count[at] = counts[i];
        }
    }
    unsigned m = nonzero < 32 ? nonzero : 32;

    uint32_t best_cost = 0;
    unsigned best = 0;
    uint32_t top_sum = 0;
    unsigned summed = 0;
    for (unsigned s = 2, b = 1; s <= 32; s *= 2, ++b) {
        while (summed < s && summed < m) top_sum += sorted_count[summed++];
        uint32_t members = s < m ? s : m;
        uint32_t cost = 256 * (9 * total - (8 - b) * top_sum) + scale_down(2048 * members, halvings);
        if (best == 0 || cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    if (2048 * total <= best_cost) return set;
    set.size = best < m ? best : m;
    std::memcpy(set.members, sorted_value, set.size);
    return set;
}

void choose_follower_set(unsigned n) {
    FollowerSet set = pick_follower_set(pair_counts[n], halving_count[n]);
    put_bits(6, set.size);
    for (unsigned i = 0; i < set.size; ++i) put_bits(8, set.members[i]);
    code_width[n] = static_cast<uint8_t>(set.size == 0 ? 0 : 1 + index_bits(set.size));
    std::memset(pair_counts[n], 255, 256);
    for (unsigned i = 0; i < set.size; ++i) pair_counts[n][set.members[i]] = static_cast<uint8_t>(i);
}

void reset_bit_writer() { bit_writer = BitWriter{}; }

void flush_bit_block() {
    write_reduce_output(bit_block, kBitBlockSize);
    bit_writer.restart();
}

void finish_bits() {
    bit_writer.finish(bit_block);
    write_reduce_output(bit_block, bit_writer.fill);
    bit_writer = BitWriter{};
}
