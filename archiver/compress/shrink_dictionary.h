// The shrink compressor's dictionary: the string codes 257 to 8,191, each a
// pair (prefix code, byte), found through 32,768 hash chains.
//
// The chains are kept in ascending key order, so a miss usually stops after
// a key or two and the insertion point is where the walk ended.  Each link
// of a chain holds the key of the code it leads to beside the code, so a
// step of the walk is one load, and a pair found at the head of its chain
// (most are: there are four slots for every code) costs the one load of the
// head.  The slots of the pairs whose prefix has a given low byte lie
// together, 128 heads in 512 bytes: the heads that the literals of a text
// lead to stay in the first-level cache, where spreading them over the
// whole table cost a miss of that cache for about one byte in two.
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
    unsigned slot;
    bool found() const { return (at >> 16) == key; }  // `at` leads to the pair's code
    unsigned code() const { return at & 0xFFFF; }
};

// Code 0 is never a string code, so code 0 ends a chain.  chain_link holds
// the link after each code (index n for code n) and then the first link of
// each hash slot (index 8,192 + slot), so that a link is changed the same
// way wherever it lives; chain_prev[n] is the index of the link that leads
// to code n.  Entry 0 of chain_prev is written by inserts and unlinks at the
// end of a chain and never read.  slot_given[n] is the slot of the last pair
// code n was given, and `top` is one above the highest code given a pair
// since the last reset: every chain that is not empty starts with a code
// below `top` in its own slot, which is all that reset needs to empty them.
struct ShrinkDictionary {
    static constexpr ShrinkLink kEndOfChain = 0xFFFF0000;
    static constexpr unsigned kSlots = 4 * kShrinkCodes;
    static constexpr unsigned kHeads = kShrinkCodes;  // index of slot 0's first link

    uint16_t prefix_code[kShrinkCodes];
    ShrinkLink chain_link[kShrinkCodes + kSlots];
    uint16_t chain_prev[kShrinkCodes];
    uint16_t slot_given[kShrinkCodes];
    uint8_t in_use[kShrinkCodes + 1];  // in_use[8192] is never set: every search stops there
    unsigned top;                      // 0 before the first reset: every head is then emptied
    bool heads_set;

    // The slot holds w's low byte, so the slot and the key together give
    // the pair.
    static unsigned slot_of(unsigned w, unsigned c) { return ((w & 0xFF) << 7) | (((w >> 8) + c) & 0x7F); }
    static unsigned key_of(unsigned w, unsigned c) { return (w & 0x1F00) | c; }
    static unsigned link_code(ShrinkLink l) { return l & 0xFFFF; }
    static ShrinkLink make_link(unsigned key, unsigned code) { return (ShrinkLink{key} << 16) | code; }

    // Empty chains, every code free.  After a small file only the heads of
    // the codes it gave out are emptied (a file of many small ones would
    // otherwise spend its time here).
    void reset() {
        if (heads_set && top < kShrinkFirstString + kSlots / 16) {
            for (unsigned n = kShrinkFirstString; n < top; ++n) chain_link[kHeads + slot_given[n]] = kEndOfChain;
        } else {
            std::fill(chain_link + kHeads, chain_link + kHeads + kSlots, kEndOfChain);
            heads_set = true;
        }
        top = kShrinkFirstString;
        std::memset(in_use, 0, sizeof in_use);
    }

    // The walk for the pair of code w and byte c.
    ShrinkPlace find(unsigned w, unsigned c) const {
        unsigned key = key_of(w, c);
        ShrinkLink wanted = make_link(key, 0);
        unsigned slot = slot_of(w, c);
        unsigned from = kHeads + slot;
        ShrinkLink at = chain_link[from];
        while (at < wanted) {
            from = link_code(at);
            at = chain_link[from];
        }
        return ShrinkPlace{from, at, key, slot};
    }

    // Gives code n to the pair whose walk ended at `place`, with prefix w.
    void insert(const ShrinkPlace& place, unsigned n, unsigned w) {
        in_use[n] = 1;
        prefix_code[n] = static_cast<uint16_t>(w);
        slot_given[n] = static_cast<uint16_t>(place.slot);
        if (n >= top) top = n + 1;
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
    // other code's prefix) and returns how many it freed.  With none to free
    // the marks come out as they were (every code is then its own prefix).
    //
    // The marks are set afresh: 257 to limit are cleared, limit included, and
    // the prefix of every code below limit is marked.  (The compressor keeps
    // every code in use below its limit, so the code at the limit is free and
    // in no chain, and so is every code above it; shrink.cpp's cap_dictionary
    // says why.)  The unmarked codes below limit are the leaves; eight marks
    // are read at once, and each leaf leaves its chain as it is found, lowest
    // first.  (Counting each code's children from clear to clear costs more
    // than it saves: about two codes in five are leaves at a clear, and each
    // would be counted out and in again.)
    unsigned free_leaves(unsigned limit) {
        std::memset(in_use + kShrinkFirstString, 0, limit + 1 - kShrinkFirstString);
        unsigned n = kShrinkFirstString;
        for (; n + 4 <= limit; n += 4) {
            in_use[prefix_code[n]] = 1;
            in_use[prefix_code[n + 1]] = 1;
            in_use[prefix_code[n + 2]] = 1;
            in_use[prefix_code[n + 3]] = 1;
        }
        for (; n < limit; ++n) in_use[prefix_code[n]] = 1;

        static_assert(std::endian::native == std::endian::little, "byte i of the marks read is bits 8i to 8i + 7");
        constexpr uint64_t kLowBits = 0x0101010101010101;
        unsigned count = 0;
        for (n = kShrinkFirstString; n + 8 <= limit; n += 8) {
            uint64_t marks;
            std::memcpy(&marks, in_use + n, 8);
            // A bit in the lowest place of each byte that is 0 (marks are 0 or 1).
            for (uint64_t free = ~marks & kLowBits; free != 0; free &= free - 1) {
                unlink(n + static_cast<unsigned>(std::countr_zero(free)) / 8);
                ++count;
            }
        }
        for (; n < limit; ++n)
            if (in_use[n] == 0) {
                unlink(n);
                ++count;
            }
        return count;
    }
};
