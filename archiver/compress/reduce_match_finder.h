// The reduce compressor's match finder: the longest eligible match at a
// position of the parse's buffer, among the positions up to the window
// before it.
//
// Every block cycle indexes the positions of the window and the block by a
// hash of their first 4 bytes and, when those groups are crowded, separately
// by a hash of their first 8 bytes (a counting sort, so each hash group
// lists its positions in ascending order).  A query walks a group from the
// farthest position in the window towards the nearest and computes each
// candidate's eligible length.  The walk stops at the first candidate that
// reaches its own limit (every nearer candidate has a smaller or equal
// limit), and once the distance itself is no longer than the best length.
// A candidate whose byte just past the best length differs cannot beat it
// and is skipped at once.
//
// The 8-byte groups keep the walk short on data with few distinct byte
// values, where a 4-byte group holds a large part of the window: when the
// best match among the 8-byte group (a superset of every position that
// shares the first 8 bytes) is at least 8 long, it is the best match of all,
// since every match of 8 or more lies in that group and so do all its ties.
// Only when it is shorter does the query walk the 4-byte group as well.
// Hash collisions only add candidates, and every candidate is measured for
// real, so they cost time but never change the result.
//
// The search stays exhaustive, so its worst case is a long walk per query;
// on the hard inputs measured (two or three byte values, runs, short
// periods, zeros with sparse ones) the farthest-first stop and the distance
// bound keep it within a few times the speed on ordinary files.
//
// Every table is a fixed array sized for the whole buffer, so no range of
// positions can overrun it (a last cycle after a slide indexes more
// positions than a full one).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

struct ReduceMatch {
    unsigned length = 0;  // 0: no match
    unsigned distance = 0;
};

class MatchFinder {
public:
    static constexpr int kHistory = 4482;  // the largest window plus the lookahead reserve
    static constexpr int kBlock = 32768;   // new bytes per block cycle
    static constexpr int kBufferSize = kHistory + kBlock;
    static constexpr int kSlack = 16;  // wide loads may look a few bytes past the data
    static_assert(kBufferSize < 65536, "positions are 16-bit");

    // The window and the block the parse works on; the kSlack bytes past the
    // data must be zeros.
    uint8_t buffer[kBufferSize + kSlack];

    // Matches start at most window bytes back.
    void set_window(int bytes) { window = bytes; }

    // Indexes the positions first .. last of a block cycle, the window
    // before the cycle's first position included; data_end is the end of
    // the data in the buffer.
    void index_cycle(int first, int last, int data_end);

    // The best match at pos, at most max_here (at least 4) long, under the
    // parse's rules: a match is at least 4 long and no longer than its
    // distance, among equally long ones the farthest wins.
    ReduceMatch find(int pos, unsigned max_here) {
        if (max_here >= 8 && index8.ready) {
            ReduceMatch m = walk_group<8>(index8, pos, max_here);
            if (m.length >= 8) return m;
        }
        return walk_group<4>(index4, pos, max_here);
    }

private:
    static constexpr unsigned kMaxHashBits = 16;
    static constexpr unsigned kMaxBuckets = 1u << kMaxHashBits;
    static constexpr uint64_t kCrowdedGroup = 1024;

    // Positions grouped by hash, each group in ascending order.
    struct KeyIndex {
        uint16_t start[kMaxBuckets];  // the first entry still inside the window
        uint16_t end[kMaxBuckets];    // just past the group
        uint16_t positions[kBufferSize];
        bool ready = false;
    };
    KeyIndex index4;
    KeyIndex index8;
    uint16_t hash_of[kBufferSize];
    int window = 0;
    // The hash tables of a cycle have about twice as many buckets as it has
    // positions (a small file clears and sums small tables only).
    unsigned hash_bits = kMaxHashBits;
    unsigned bucket_count = kMaxBuckets;

    static uint64_t load64(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static uint32_t load32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // The hash of the first kBytes (4 or 8) bytes at p.
    template <unsigned kBytes>
    uint32_t hash(const uint8_t* p) const {
        if constexpr (kBytes == 4) {
            return (load32(p) * 0x9E3779B1u) >> (32 - hash_bits);
        } else {
            return static_cast<uint32_t>((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
        }
    }

    // The number of equal leading bytes of a and b, at most limit.  b + limit
    // lies inside the data; the loads may read up to 7 bytes beyond it.
    static unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
        unsigned n = 0;
        if constexpr (std::endian::native == std::endian::little) {
            while (n < limit) {
                uint64_t x = load64(a + n) ^ load64(b + n);
                if (x != 0) return std::min(limit, n + static_cast<unsigned>(std::countr_zero(x)) / 8);
                n += 8;
            }
            return limit;
        } else {
            while (n < limit && a[n] == b[n]) ++n;
            return n;
        }
    }

    template <unsigned kBytes>
    void build_index(KeyIndex& x, int first, int last);
    uint64_t mean_group_size(const KeyIndex& x, unsigned positions) const;

    // The best match at pos among the group of pos's hash in x.
    template <unsigned kBytes>
    ReduceMatch walk_group(KeyIndex& x, int pos, unsigned max_here) {
        uint32_t h = hash<kBytes>(buffer + pos);
        unsigned i = x.start[h];
        unsigned e = x.end[h];
        int lowest = pos - window;
        if (i < e && x.positions[i] < lowest) {
            do ++i;
            while (i < e && x.positions[i] < lowest);
            x.start[h] = static_cast<uint16_t>(i);  // the window only moves forward
        }
        const uint8_t* here = buffer + pos;
        unsigned best = 3;  // a match needs 4 bytes
        unsigned best_distance = 0;
        for (; i < e; ++i) {
            int p = x.positions[i];
            if (p > pos - 4) break;
            unsigned d = static_cast<unsigned>(pos - p);
            if (d <= best) break;  // the limits of this and every nearer candidate
            const uint8_t* there = buffer + p;
            if (there[best] != here[best]) continue;
            unsigned limit = std::min(d, max_here);
            unsigned len = common_length(there, here, limit);
            if (len > best) {
                best = len;
                best_distance = d;
            }
            if (len == limit) break;
        }
        if (best_distance == 0) return ReduceMatch{};
        return ReduceMatch{best, best_distance};
    }
};
