// Unshrinking, from the format.  Codes start at 9 bits.  Codes below 256 are
// bytes; 256 is followed by a sub-code: 1, the code size grows by one bit (up
// to 13); 2, a partial clear.  Every data code after the first adds one
// string to the table, at the lowest free code: the previous code followed
// by the first byte of the current code's string.  A partial clear frees
// every string code that no other code names as its prefix.
//
// A string code names its prefix by number, and the code written just
// before a clear has no protection: it may be freed and yet be the prefix of
// the pair added next.  When that freed number is given again, the codes
// naming it read through the new string, and the encoder may use them at
// once: the code read may be the pair it completes (the classic case of a
// code written before it is known), or have that pair on its chain.  So the
// pair goes into the table before the code is spelled, its last byte taken
// as the first byte of the previous string; any chain that reaches it starts
// there anyway.  A chain that meets a free code can't come from an encoder:
// bad data.  The freed number may even be given to the pair that names it as
// prefix: that entry names itself, can never be spelled (a bound on the walk
// turns a code that leads into it into bad data, not a hang), and, being its
// own prefix, survives every later clear.
#include "unhoard/decode/unshrink.h"

#include <cstring>
#include <memory>

#include "unhoard/decode/bits.h"

namespace {

constexpr unsigned kCodes = 8192;
constexpr unsigned kFirstString = 257;
constexpr unsigned kLongest = kCodes;  // longer walks have looped
constexpr size_t kChunk = 64 * 1024;   // output handed to the sink at a time

struct State {
    // A code's prefix, last byte and whether it is in the table, side by
    // side: spelling a string touches one place per byte.
    struct Node {
        uint16_t parent;
        uint8_t suffix;
        uint8_t used;
    } node[kCodes];
    uint8_t is_prefix[kCodes];
    uint16_t free_list[kCodes];  // the free codes below `high`, lowest first
    uint8_t low_prefix[kCodes];  // for the counts only
    uint8_t spelled[kLongest];
    // The output: the previous string stays in front of what is added, so a
    // chunk handed on keeps the last kLongest + 1 bytes.
    uint8_t out[kLongest + 1 + kChunk + kLongest + 1];
};

// Debian's unzip's dictionary, replayed beside the decoder's when counts are
// asked for (see ShrinkStats::unzip_misreads), up to the first code it reads
// otherwise.
struct UnzipReplay {
    uint16_t parent[kCodes] = {};
    uint8_t suffix[kCodes] = {};
    uint8_t used[kCodes] = {};
    uint8_t is_prefix[kCodes] = {};
    uint8_t spelled[kLongest] = {};
    unsigned free_from = kFirstString;
    unsigned last_allocated = 0;
    bool parted = false;  // it misread a code: the replay stops

    void clear() {
        std::memset(is_prefix, 0, sizeof is_prefix);
        for (unsigned n = kFirstString; n <= last_allocated; ++n)
            if (used[n]) is_prefix[parent[n]] = 1;
        for (unsigned n = kFirstString; n <= last_allocated; ++n)
            if (used[n] && !is_prefix[n]) used[n] = 0;
        free_from = kFirstString;
    }
    // The code read as `string` (its decoded bytes, which follow the
    // previous code's `prev_len` bytes in memory); false when this
    // dictionary reads it otherwise.
    bool read(unsigned code, int prev_code, const uint8_t* string, size_t len, size_t prev_len) {
        if (prev_code < 0) return true;
        unsigned slot = free_from;
        while (slot < kCodes && used[slot]) ++slot;
        if (code >= 256 && !used[code] && code != slot) return false;
        if (slot < kCodes) {
            used[slot] = 1;
            parent[slot] = static_cast<uint16_t>(prev_code);
            suffix[slot] = string[-static_cast<ptrdiff_t>(prev_len)];
        }
        if (code >= 256) {
            unsigned c = code, i = kLongest;
            while (c >= 256) {
                if (!used[c] || i == 1) return false;
                spelled[--i] = suffix[c];
                c = parent[c];
            }
            spelled[--i] = static_cast<uint8_t>(c);
            if (kLongest - i != len || std::memcmp(spelled + i, string, len) != 0) return false;
        }
        if (slot < kCodes) {
            suffix[slot] = string[0];
            last_allocated = slot;
            free_from = slot + 1;
        }
        return true;
    }
};

}  // namespace

DecodeOutcome unshrink_stream(ByteSource& in, uint64_t size, ByteSink& sink, ShrinkStats* stats) {
    DecodeOutcome r;
    // The tables are large; one set serves every call on this thread.
    static thread_local std::unique_ptr<State> state;
    if (!state) state = std::make_unique<State>();
    State& t = *state;
    std::unique_ptr<UnzipReplay> unzip;
    if (stats) unzip = std::make_unique<UnzipReplay>();
    std::memset(t.node, 0, sizeof t.node);

    BitReader bits{&in};
    unsigned code_size = 9;
    // The next code given out is the lowest free one: the next of the free
    // list that the last clear made, then the codes never used from `high`.
    unsigned high = kFirstString;
    unsigned free_count = 0, free_next = 0;
    unsigned last_allocated = 0;  // 0: none since the start
    int prev_code = -1;
    size_t prev_len = 0;
    size_t last_len = 0;  // the length of the string before the current one
    bool just_cleared = false, prev_freed = false, after_growth = false;
    uint8_t* const base = t.out;
    size_t start = 0;  // output[start, pos) not yet handed to the sink
    size_t pos = 0;
    uint64_t remaining = size;  // bytes still to come, when the size is known

    auto fail = [&](std::string why) {
        r.status = DecodeStatus::bad_data;
        r.error = std::move(why);
        return r;
    };
    auto flush = [&]() -> bool {
        if (pos > start) {
            if (!sink.write(sink.context, base + start, pos - start)) return false;
            r.produced += pos - start;
        }
        // Keep the previous string ahead of the next one.
        size_t keep = prev_len;
        std::memmove(base, base + pos - keep, keep);
        pos = start = keep;
        return true;
    };

    while (remaining > 0) {
        if (!bits.need(code_size)) break;
        unsigned code = bits.take(code_size);
        if (code == 256) {
            if (!bits.need(code_size)) {
                if (in.failed) break;
                return fail("the data ends after control code 256");
            }
            unsigned sub = bits.take(code_size);
            if (sub == 1) {
                if (code_size == 13) return fail("the code size grows beyond 13 bits");
                ++code_size;
                after_growth = true;
                if (stats) ++stats->size_increments;
            } else if (sub == 2) {
                if (prev_code < 0) return fail("a partial clear before the first code");
                std::memset(t.is_prefix, 0, high);
                for (unsigned n = kFirstString; n < high; ++n) t.is_prefix[t.node[n].parent] |= t.node[n].used;
                unsigned limit = high;
                bool parting = false;
                uint64_t freed = 0;
                if (stats) {
                    for (unsigned n = high - 1; n >= kFirstString; --n)
                        if (!t.node[n].used) limit = n;
                    // A code up to the last allocated one whose every child
                    // lies above it is a leaf to unzip.
                    std::memset(t.low_prefix, 0, sizeof t.low_prefix);
                    for (unsigned k = kFirstString; k <= last_allocated; ++k)
                        if (t.node[k].used) t.low_prefix[t.node[k].parent] = 1;
                    for (unsigned n = kFirstString; n <= last_allocated; ++n)
                        if (t.node[n].used && t.is_prefix[n] && !t.low_prefix[n]) parting = true;
                    if (!unzip->parted) unzip->clear();
                }
                // Free the leaves and list every free code, without a branch
                // on the table's contents.
                free_count = free_next = 0;
                unsigned above_last = 0;
                for (unsigned n = kFirstString; n < high; ++n) {
                    unsigned used = t.node[n].used;
                    unsigned leaf = used & (t.is_prefix[n] ^ 1u);
                    t.node[n].used = static_cast<uint8_t>(used ^ leaf);
                    freed += leaf;
                    above_last |= leaf & static_cast<unsigned>(n > last_allocated);
                    t.free_list[free_count] = static_cast<uint16_t>(n);
                    free_count += (used ^ leaf) ^ 1u;
                }
                parting |= above_last != 0;
                prev_freed =
                    prev_code >= static_cast<int>(kFirstString) && !t.node[prev_code].used && !t.is_prefix[prev_code];
                just_cleared = true;
                if (stats) {
                    ++stats->partial_clears;
                    stats->codes_freed += freed;
                    if (limit < kCodes) ++stats->clears_in_capped_dictionary;
                    if (stats->smallest_clear_limit == 0 || limit < stats->smallest_clear_limit)
                        stats->smallest_clear_limit = limit;
                    if (limit > stats->largest_clear_limit) stats->largest_clear_limit = limit;
                    if (parting) ++stats->clears_with_leaf_above_last;
                }
            } else {
                return fail("unknown sub-code " + std::to_string(sub) + " after code 256");
            }
            continue;
        }
        if (stats) {
            ++stats->codes;
            ++stats->codes_of_size[code_size];
            stats->growth_before_final_code = after_growth;
        }
        after_growth = false;
        if (pos + kLongest + 1 > sizeof t.out && !flush()) {
            r.status = DecodeStatus::sink_stopped;
            return r;
        }
        if (prev_code < 0) {
            if (code > 255) return fail("the first code is not a byte");
            base[pos] = static_cast<uint8_t>(code);
            prev_len = 1;
        } else {
            unsigned slot = free_next < free_count ? t.free_list[free_next] : high;
            if (code >= 256 && !t.node[code].used && code != slot)
                return fail("code " + std::to_string(code) + " is not in the table");
            // The pair this code completes goes in first: the code, or a code
            // on its chain, may be that very pair, whose last byte is then the
            // first byte of the previous string.
            if (slot < kCodes) {
                t.node[slot].used = 1;
                t.node[slot].parent = static_cast<uint16_t>(prev_code);
                t.node[slot].suffix = base[pos - prev_len];
            }
            size_t len;
            if (code < 256) {
                base[pos] = static_cast<uint8_t>(code);
                len = 1;
            } else {
                if (code == slot && stats) ++stats->new_string_codes;
                unsigned c = code, i = kLongest;
                while (c >= 256) {
                    if (!t.node[c].used)
                        return fail("code " + std::to_string(code) + " has code " + std::to_string(c) +
                                    ", which is not in the table, in its prefix chain");
                    if (i == 1) return fail("code " + std::to_string(code) + " has a looping prefix chain");
                    t.spelled[--i] = t.node[c].suffix;
                    c = t.node[c].parent;
                }
                t.spelled[--i] = static_cast<uint8_t>(c);
                len = kLongest - i;
                std::memcpy(base + pos, t.spelled + i, len);
            }
            if (slot < kCodes) {
                t.node[slot].suffix = base[pos];
                last_allocated = slot;
                if (free_next < free_count)
                    ++free_next;
                else
                    ++high;
                if (just_cleared && prev_freed && stats) {
                    ++stats->freed_prefix_after_clear;
                    if (slot == static_cast<unsigned>(prev_code)) ++stats->self_prefixed_codes;
                }
            }
            prev_len = len;
        }
        if (stats && !unzip->parted) {
            size_t len = prev_code < 0 ? 1 : prev_len;
            size_t before = prev_code < 0 ? 0 : last_len;
            if (!unzip->read(code, prev_code, base + pos, len, before)) {
                unzip->parted = true;
                stats->unzip_misreads = true;
                stats->unzip_misread_code = stats->codes;
            }
        }
        last_len = prev_len;
        just_cleared = false;
        prev_code = static_cast<int>(code);
        if (size != kSizeUnknown) {
            if (prev_len > remaining) {
                pos += prev_len;
                return fail("the data runs past the entry's size of " + std::to_string(size) + " bytes");
            }
            remaining -= prev_len;
        }
        pos += prev_len;
    }
    if (in.failed) {
        r.status = DecodeStatus::read_failed;
        return r;
    }
    if (!flush()) {
        r.status = DecodeStatus::sink_stopped;
        return r;
    }
    if (stats) {
        stats->final_code_size = code_size;
        stats->trailing_bits = bits.drain(&stats->trailing_nonzero);
    }
    if (size != kSizeUnknown && r.produced != size)
        return fail("the data ends after " + std::to_string(r.produced) + " of " + std::to_string(size) + " bytes");
    return r;
}
