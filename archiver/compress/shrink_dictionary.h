// The shrink compressor's dictionary: the string codes 257 to 8,191, each a
// pair (prefix code, byte), found through 8,192 hash chains.
//
// The chains are kept in ascending key order, so a miss usually stops after
// a key or two and the insertion point is where the walk ended.  Each link
// of a chain holds the key of the code it leads to beside the code, so a
// step of the walk is one load.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

constexpr unsigned kShrinkCodes = 8192;
constexpr unsigned kShrinkFirstString = 257;

// A link of a hash chain: (key << 16) | code, where the key of a string code
// is (prefix >> 8) * 256 + its last byte.  Comparing links compares keys.
// kEndOfChain has a key above every key, so a walk stops there.
using ShrinkLink = uint32_t;

// Where a walk for the pair (w, c) ended: `at` is the first link whose key
// is not below the pair's, `from` the index of the link that holds it.
struct ShrinkPlace {
    unsigned from;
    ShrinkLink at;
    unsigned key;
    bool found() const { return (at >> 16) == key; }  // `at` leads to the pair's code
    unsigned code() const { return at & 0xFFFF; }
};

// Code 0 is never a string code, so code 0 ends a chain.  chain_link holds
// the link after each code (index n for code n) and then the first link of
// each hash slot (index 8,192 + slot), so that a link is changed the same
// way wherever it lives; chain_prev[n] is the index of the link that leads
// to code n.  Entry 0 of chain_prev is written by inserts and unlinks at the
// end of a chain and never read.
struct ShrinkDictionary {
    static constexpr ShrinkLink kEndOfChain = 0xFFFF0000;
    static constexpr unsigned kHeads = kShrinkCodes;  // index of slot 0's first link

    uint16_t prefix_code[kShrinkCodes];
    ShrinkLink chain_link[kShrinkCodes + kShrinkCodes];
    uint16_t chain_prev[kShrinkCodes];
    uint8_t in_use[kShrinkCodes + 1];  // in_use[8192] is never set: every search stops there
    uint16_t leaves[kShrinkCodes];     // the codes free_leaves frees

    static unsigned slot_of(unsigned w, unsigned c) { return ((((w >> 8) + c) & 0x1F) << 8) | (w & 0xFF); }
    static unsigned key_of(unsigned w, unsigned c) { return (w & 0x1F00) | c; }
    static unsigned link_code(ShrinkLink l) { return l & 0xFFFF; }
    static ShrinkLink make_link(unsigned key, unsigned code) { return (ShrinkLink{key} << 16) | code; }

    // Empty chains, every code free.
    void reset() {
        std::fill(chain_link + kHeads, chain_link + kHeads + kShrinkCodes, kEndOfChain);
        std::memset(in_use, 0, sizeof in_use);
        counted_limit = 0;
    }

    // The walk for the pair of code w and byte c.
    ShrinkPlace find(unsigned w, unsigned c) const {
        unsigned key = key_of(w, c);
        ShrinkLink wanted = make_link(key, 0);
        unsigned from = kHeads + slot_of(w, c);
        ShrinkLink at = chain_link[from];
        while (at < wanted) {
            from = link_code(at);
            at = chain_link[from];
        }
        return ShrinkPlace{from, at, key};
    }

    // Gives code n to the pair whose walk ended at `place`, with prefix w.
    void insert(const ShrinkPlace& place, unsigned n, unsigned w) {
        in_use[n] = 1;
        prefix_code[n] = static_cast<uint16_t>(w);
        chain_link[n] = place.at;
        chain_prev[link_code(place.at)] = static_cast<uint16_t>(n);
        chain_link[place.from] = make_link(place.key, n);
        chain_prev[n] = static_cast<uint16_t>(place.from);
    }

    void unlink(unsigned n) {
        ShrinkLink next = chain_link[n];
        unsigned from = chain_prev[n];
        chain_link[from] = next;
        chain_prev[link_code(next)] = static_cast<uint16_t>(from);
    }

    // The lowest free code at or above `from`; in_use[limit] is 0 for the
    // dictionary's limit, so the search stops there at the latest.
    unsigned lowest_free(unsigned from) const {
        unsigned n = from;
        while (in_use[n] != 0) ++n;
        return n;
    }

    // With every code below limit in use: frees each leaf (a code that is no
    // other code's prefix) and returns how many it freed.  Afterwards the
    // codes from 257 to limit, limit included, are marked in use just when
    // they are the prefix of a code below limit; the codes above limit keep
    // their marks and gain one in the same way.  With no leaf to free the
    // marks below limit come out as they were (every code is then a prefix).
    //
    // The children are counted rather than found afresh: the first clear of
    // a file, and the first after a cap moved the limit, count every code's
    // children below limit (count_children); from then on insert_counted and
    // the clears keep the counts and the set of leaves, so that a clear
    // costs a pass over a bitmap and a step per leaf.
    unsigned free_leaves(unsigned limit) {
        if (limit != counted_limit) count_children(limit);

        unsigned count = 0;
        for (unsigned word = 0; word < kLeafWords; ++word) {
            uint64_t bits = leaf_bits[word];
            leaf_bits[word] = 0;
            for (; bits != 0; bits &= bits - 1)
                leaves[count++] = static_cast<uint16_t>(word * 64 + static_cast<unsigned>(std::countr_zero(bits)));
        }

        // Codes at or above the limit that have a child below it, as counted
        // before the leaves go.  Only a cap that lowered the limit leaves
        // such children; without them limit alone loses its mark.
        in_use[limit] = 0;
        if (children_above != 0)
            for (unsigned n = limit; n < kShrinkCodes; ++n)
                if (children[n] != 0) in_use[n] = 1;

        for (unsigned i = 0; i < count; ++i) {
            unsigned n = leaves[i];
            in_use[n] = 0;
            unlink(n);
            // The prefix had a child, so it is no leaf of this clear; it is
            // one of the next when n was its last.
            unsigned p = prefix_code[n];
            if (--children[p] == 0 && p >= kShrinkFirstString && p < limit) mark_leaf(p);
            children_above -= p >= limit ? 1 : 0;
        }
        return count;
    }

    // The limit moved: the next clear counts afresh.
    void limit_moved() { counted_limit = 0; }

    // insert, once free_leaves counts children: n becomes a leaf unless it is
    // its own prefix, and w stops being one.  n is below the counted limit.
    void insert_counted(const ShrinkPlace& place, unsigned n, unsigned w) {
        insert(place, n, w);
        ++children[w];
        leaf_bits[w / 64] &= ~(uint64_t{1} << (w % 64));  // a literal or a code at or above the limit has no bit
        children_above += w >= counted_limit ? 1 : 0;
        leaf_bits[n / 64] |= uint64_t{children[n] == 0} << (n % 64);
    }

private:
    static constexpr unsigned kLeafWords = kShrinkCodes / 64;

    uint16_t children[kShrinkCodes];  // codes below counted_limit in use with this prefix
    uint64_t leaf_bits[kLeafWords];   // codes below counted_limit in use with no child
    unsigned children_above;          // codes below counted_limit whose prefix is at or above it
    unsigned counted_limit;           // 0 until the first clear of a file and after a cap

    void mark_leaf(unsigned n) { leaf_bits[n / 64] |= uint64_t{1} << (n % 64); }

    // Counts from scratch, with every code below limit in use.
    void count_children(unsigned limit) {
        std::memset(children, 0, sizeof children);
        std::memset(leaf_bits, 0, sizeof leaf_bits);
        children_above = 0;
        for (unsigned n = kShrinkFirstString; n < limit; ++n) {
            ++children[prefix_code[n]];
            children_above += prefix_code[n] >= limit ? 1 : 0;
        }
        for (unsigned n = kShrinkFirstString; n < limit; ++n)
            if (children[n] == 0) mark_leaf(n);
        counted_limit = limit;
    }
};
