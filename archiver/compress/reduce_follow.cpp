// The second stage of the reduce method: byte-pair counts of the
// intermediate stream and the follower set of each byte value, chosen by an
// estimate of its coded size and written through the bit writer of the
// reduce output (reduce_output.cpp).
//
// A row's 8-bit counters are halved when one of them would pass 255, odd
// counts rounding up and down in turn, so a row stands for its true pair
// frequencies scaled by about 2^-k after k halvings.  The estimate of a set
// of s members weighs the bits of the row's bytes (9 outside the set,
// 1 + index bits inside) against the 8 bits of each stored member, scaled
// like the counts.  The halving count wraps at 256, so that scaling is an
// exact floor division by 2^k for every k up to 255: 0 once 2^k exceeds the
// member bits, never a shift by the width of the word or more.
#include <bit>
#include <cstring>

#include "archiver/compress/reduce_internal.h"

thread_local constinit uint8_t pair_counts[256][256];
thread_local constinit uint8_t halving_count[256];
thread_local constinit uint8_t code_width[256];

namespace {

// The counter's state between chunks of the stream: the byte before the
// next chunk, and the rows that counted a pair since the last reset: only
// they can hold anything but zeros (choose_follower_set writes only to
// them), so only they need a set chosen or clearing.  A small file touches
// few of the 256.
struct PairCounter {
    uint8_t previous_byte = 0;
    uint8_t row_touched[256] = {};
    bool rows_clear = false;  // every row zero and untouched, as after a reset
};
thread_local constinit PairCounter counter;

void halve_row(unsigned p) {
    uint8_t* row = pair_counts[p];
    ++halving_count[p];  // wraps from 255 to 0
    unsigned round_up = halving_count[p] & 1u;
    for (unsigned v = 0; v < 256; ++v) row[v] = static_cast<uint8_t>((row[v] + round_up) >> 1);
}

// floor(value / 2^k) for any k.
inline uint32_t scale_down(uint32_t value, unsigned k) { return k < 32 ? value >> k : 0; }

// The top bit of each byte of `eight` that is not zero.
inline uint64_t nonzero_bytes(uint64_t eight) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((eight & low7) + low7) | eight) & ~low7;
}

// The index (0 to 7, in memory order) of the highest-addressed byte marked
// by nonzero_bytes; that mark is taken off.
inline unsigned highest_marked(uint64_t& marks) {
    if constexpr (std::endian::native == std::endian::little) {
        unsigned bit = 63 - static_cast<unsigned>(std::countl_zero(marks));
        marks &= ~(uint64_t{1} << bit);
        return bit >> 3;
    } else {
        unsigned bit = static_cast<unsigned>(std::countr_zero(marks));
        marks &= marks - 1;
        return 7 - (bit >> 3);
    }
}

// Index bits of a set of n members (1 to 32).
unsigned index_bits(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n) ++bits;
    return bits;
}

}  // namespace

void forget_pair_counts() { counter = PairCounter{}; }

void reset_pair_counts() {
    if (!counter.rows_clear) {
        std::memset(pair_counts, 0, sizeof pair_counts);  // the first time: the table as it may be
        counter.rows_clear = true;
    } else {
        for (unsigned n = 0; n < 256; ++n)
            if (counter.row_touched[n]) std::memset(pair_counts[n], 0, 256);
    }
    std::memset(counter.row_touched, 0, sizeof counter.row_touched);
    std::memset(halving_count, 0, sizeof halving_count);
    std::memset(code_width, 0, sizeof code_width);
    counter.previous_byte = 0;
}

void count_pairs(const uint8_t* bytes, size_t count) {
    unsigned p = counter.previous_byte;
    for (size_t i = 0; i < count; ++i) {
        unsigned c = bytes[i];
        if (pair_counts[p][c] == 255) halve_row(p);
        ++pair_counts[p][c];
        counter.row_touched[p] = 1;
        p = c;
    }
    counter.previous_byte = static_cast<uint8_t>(p);
}

FollowerSet pick_follower_set(const uint8_t row[256], unsigned halvings) {
    FollowerSet set;
    // The non-zero counters, in descending value order.
    uint8_t sorted_value[256];
    uint8_t sorted_count[256];
    unsigned nonzero = 0;
    uint32_t total = 0;
    // Most of a sparse row is skipped 32 counters at a time, and within 8
    // counters only the non-zero ones are visited, highest value first.
    for (unsigned block = 8; block-- > 0;) {
        uint64_t words[4];
        std::memcpy(words, row + 32 * block, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
        for (unsigned k = 4; k-- > 0;) {
            unsigned base = 32 * block + 8 * k;
            uint64_t marks = nonzero_bytes(words[k]);
            while (marks != 0) {
                unsigned v = base + highest_marked(marks);
                unsigned c = row[v];
                sorted_value[nonzero] = static_cast<uint8_t>(v);
                sorted_count[nonzero] = static_cast<uint8_t>(c);
                ++nonzero;
                total += c;
            }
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
    // A row that never counted is all zeros: its set is empty.
    FollowerSet set = counter.row_touched[n] ? pick_follower_set(pair_counts[n], halving_count[n]) : FollowerSet{};
    put_bits(6, set.size);
    for (unsigned i = 0; i < set.size; ++i) put_bits(8, set.members[i]);
    code_width[n] = static_cast<uint8_t>(set.size == 0 ? 0 : 1 + index_bits(set.size));
    // The row becomes the index of each member (255: none); the coder looks
    // there only for a byte whose set is not empty.
    if (set.size == 0) return;
    std::memset(pair_counts[n], 255, 256);
    for (unsigned i = 0; i < set.size; ++i) pair_counts[n][set.members[i]] = static_cast<uint8_t>(i);
}
