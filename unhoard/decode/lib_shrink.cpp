// libunhoard's unshrinking (method 1).  Codes start at 9 bits.  Codes below
// 256 are bytes; 256 is followed by a sub-code: 1, the code size grows by
// one bit (up to 13); 2, a partial clear.  Every data code after the first
// adds one string to the table, at the lowest free code: the previous code
// followed by the first byte of the current code's string.  A partial clear
// frees every string code that no other code names as its prefix.
//
// The code written just before a clear has no protection: it may be freed
// and yet be the prefix of the pair added next, and the encoder may use
// codes naming that pair at once.  So the pair goes into the table before
// the code is spelled, its last byte taken as the first byte of the
// previous string.  A chain that meets a free code can't come from an
// encoder: bad data.  A pair given the freed number that names it as prefix
// names itself and can never be spelled: a bound on the walk turns a code
// that leads into it into bad data, not a hang.
#include <cstring>

#include "unhoard/decode/lib_internal.h"

namespace unhoard_lib {
namespace {

constexpr unsigned kCodes = 8192;
constexpr unsigned kFirstString = 257;
constexpr unsigned kLongest = kCodes;  // longer walks have looped
constexpr size_t kChunk = 64 * 1024;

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
    uint8_t spelled[kLongest];
    unsigned code_size;
    // The next code given out is the lowest free one: the next of the free
    // list that the last clear made, then the codes never used from `high`.
    unsigned high, free_count, free_next;
    int prev_code;  // -1 before the first
    size_t prev_len;
    // The output: the previous string stays in front of what is added, so a
    // chunk handed out keeps the last kLongest + 1 bytes.
    uint8_t out[kLongest + 1 + kChunk + kLongest + 1];
};

int run(unhoard_decoder& d, Bits& bits, bool input_ends) {
    State& t = *static_cast<State*>(d.state);
    uint8_t* const base = t.out;
    size_t pos = d.pos;
    size_t prev_len = t.prev_len;
    if (pos + kLongest + 1 > sizeof t.out) {  // the chunk is out: keep the last string
        if (d.start < pos) return run_full;   // it is not out yet
        std::memmove(base, base + pos - prev_len, prev_len);
        pos = d.start = prev_len;
    }
    const bool sized = d.size != UNHOARD_SIZE_UNKNOWN;
    uint64_t remaining = d.remaining;
    unsigned code_size = t.code_size;
    unsigned high = t.high, free_count = t.free_count, free_next = t.free_next;
    int prev_code = t.prev_code;
    int r = run_done;
    d.phase = phase_data;
    while (remaining > 0) {
        const Bits::Mark m = bits.mark();
        if (!bits.need(code_size)) {
            // Unsized data ends with fewer bits than a code.
            r = !sized && input_ends ? run_done : run_short;
            break;
        }
        const unsigned code = bits.take(code_size);
        if (code == 256) {
            if (!bits.need(code_size)) {
                bits.rollback(m);
                d.phase = phase_after_256;
                r = run_short;
                break;
            }
            const unsigned sub = bits.take(code_size);
            if (sub == 1) {
                if (code_size == 13) {
                    r = fail(d, UNHOARD_E_SHRINK_CODE_SIZE);
                    break;
                }
                ++code_size;
            } else if (sub == 2) {
                if (prev_code < 0) {
                    r = fail(d, UNHOARD_E_SHRINK_EARLY_CLEAR);
                    break;
                }
                std::memset(t.is_prefix, 0, high);
                for (unsigned n = kFirstString; n < high; ++n) t.is_prefix[t.node[n].parent] |= t.node[n].used;
                // Free the leaves and list every free code, without a branch
                // on the table's contents.
                free_count = free_next = 0;
                for (unsigned n = kFirstString; n < high; ++n) {
                    const unsigned used = t.node[n].used;
                    const unsigned leaf = used & (t.is_prefix[n] ^ 1u);
                    t.node[n].used = static_cast<uint8_t>(used ^ leaf);
                    t.free_list[free_count] = static_cast<uint16_t>(n);
                    free_count += (used ^ leaf) ^ 1u;
                }
            } else {
                r = fail(d, UNHOARD_E_SHRINK_SUBCODE, sub);
                break;
            }
            continue;
        }
        // A full chunk goes out before the next data code (control codes
        // are read first).
        if (pos + kLongest + 1 > sizeof t.out) {
            bits.restore(m);
            r = run_full;
            break;
        }
        size_t len;
        if (prev_code < 0) {
            if (code > 255) {
                r = fail(d, UNHOARD_E_SHRINK_FIRST_CODE, code);
                break;
            }
            base[pos] = static_cast<uint8_t>(code);
            len = 1;
        } else {
            const unsigned slot = free_next < free_count ? t.free_list[free_next] : high;
            if (code >= 256 && !t.node[code].used && code != slot) {
                r = fail(d, UNHOARD_E_SHRINK_CODE, code);
                break;
            }
            // The pair this code completes goes in first: the code, or a code
            // on its chain, may be that very pair, whose last byte is then the
            // first byte of the previous string.
            if (slot < kCodes) {
                t.node[slot].used = 1;
                t.node[slot].parent = static_cast<uint16_t>(prev_code);
                t.node[slot].suffix = base[pos - prev_len];
            }
            if (code < 256) {
                base[pos] = static_cast<uint8_t>(code);
                len = 1;
            } else {
                unsigned c = code, i = kLongest;
                bool bad = false;
                while (c >= 256) {
                    if (!t.node[c].used) {
                        r = fail(d, UNHOARD_E_SHRINK_CHAIN, code, c);
                        bad = true;
                        break;
                    }
                    if (i == 1) {
                        r = fail(d, UNHOARD_E_SHRINK_LOOP, code);
                        bad = true;
                        break;
                    }
                    t.spelled[--i] = t.node[c].suffix;
                    c = t.node[c].parent;
                }
                if (bad) break;
                t.spelled[--i] = static_cast<uint8_t>(c);
                len = kLongest - i;
                std::memcpy(base + pos, t.spelled + i, len);
            }
            if (slot < kCodes) {
                t.node[slot].suffix = base[pos];
                if (free_next < free_count)
                    ++free_next;
                else
                    ++high;
            }
        }
        prev_len = len;
        prev_code = static_cast<int>(code);
        if (sized) {
            if (len > remaining) {
                r = fail(d, UNHOARD_E_PAST_SIZE, d.size);
                break;
            }
            remaining -= len;
        }
        pos += len;
    }
    t.code_size = code_size;
    t.high = high;
    t.free_count = free_count;
    t.free_next = free_next;
    t.prev_code = prev_code;
    t.prev_len = prev_len;
    d.pos = pos;
    d.remaining = remaining;
    return r;
}

}  // namespace

size_t shrink_state_size() { return sizeof(State); }

void shrink_setup(unhoard_decoder& d) {
    State& t = *static_cast<State*>(d.state);
    std::memset(t.node, 0, sizeof t.node);
    t.code_size = 9;
    t.high = kFirstString;
    t.free_count = t.free_next = 0;
    t.prev_code = -1;
    t.prev_len = 0;
    d.window = t.out;
    d.start = d.pos = 0;
    d.run = run;
}

}  // namespace unhoard_lib
