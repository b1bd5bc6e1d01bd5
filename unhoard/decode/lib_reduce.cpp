// libunhoard's unreducing (methods 2 to 5).  The data opens with the
// follower-set table: for each byte value from 255 down to 0, a 6-bit count
// N (at most 32) and N bytes of 8 bits.  Then each byte of the first-stage
// stream is read after the last one (0 at the start): 8 plain bits when the
// last byte's set is empty, otherwise a flag bit, 1 for 8 plain bits, 0 for
// an index into the set of as many bits as N - 1 needs (at least 1).
//
// The first stage is expanded with a window of 256 << factor bytes before
// which everything reads as zeros: 144 followed by 0 is a literal 144; 144
// followed by V != 0 is a copy whose length is the low 8 - factor bits of V
// plus 3, or, when those bits are all set, that plus the next byte; then one
// more byte D, and the copy starts (V >> (8 - factor)) * 256 + D + 1 bytes
// back.  A copy may overlap the bytes it produces.
#include <cstring>

#include "unhoard/decode/lib_internal.h"

namespace unhoard_lib {
namespace {

constexpr size_t kHistory = 4096;  // the farthest a copy reaches
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLongestCopy = 127 + 255 + 3;

struct State {
    uint8_t set_size[256];
    uint8_t index_bits[256];
    uint8_t set[256][32];
    int table_value;      // the set being read (255 down to 0); -1 once all are
    unsigned table_read;  // members read of it
    bool count_read;      // its count is read
    int factor;
    int stage;  // 0: plain, 1: after 144, 2: extra length due, 3: distance due
    unsigned v, length, last;
    uint8_t out[kHistory + kChunk + kLongestCopy];
};

int read_table(unhoard_decoder& d, State& t, Bits& bits) {
    while (t.table_value >= 0) {
        const int n = t.table_value;
        if (!t.count_read) {
            if (!bits.need(6)) return run_short;
            const unsigned count = bits.take(6);
            if (count > 32) return fail(d, UNHOARD_E_REDUCE_SET, static_cast<uint64_t>(n), count);
            t.set_size[n] = static_cast<uint8_t>(count);
            unsigned b = 1;
            while ((1u << b) < count) ++b;
            t.index_bits[n] = static_cast<uint8_t>(b);
            t.count_read = true;
            t.table_read = 0;
        }
        while (t.table_read < t.set_size[n]) {
            if (!bits.need(8)) return run_short;
            t.set[n][t.table_read++] = static_cast<uint8_t>(bits.take(8));
        }
        t.count_read = false;
        --t.table_value;
    }
    return 0;
}

int run(unhoard_decoder& d, Bits& bits, bool) {
    State& t = *static_cast<State*>(d.state);
    if (t.table_value >= 0) {
        d.phase = phase_table;
        if (int r = read_table(d, t, bits)) return r;
        d.phase = phase_data;
    }
    uint8_t* const base = t.out;
    size_t pos = d.pos;
    if (pos >= kHistory + kChunk) {          // the chunk is out: slide the window
        if (d.start < pos) return run_full;  // it is not out yet
        std::memmove(base, base + pos - kHistory, kHistory);
        pos = d.start = kHistory;
    }
    const int factor = t.factor;
    const unsigned length_mask = 0xFFu >> factor;
    uint64_t remaining = d.remaining;
    int stage = t.stage;
    unsigned v = t.v, length = t.length, last = t.last;
    int r = run_done;
    while (remaining > 0) {
        if (pos >= kHistory + kChunk) {
            r = run_full;
            break;
        }
        unsigned c;
        const unsigned count = t.set_size[last];
        if (count == 0) {
            if (!bits.need(8)) {
                r = run_short;
                break;
            }
            c = bits.take(8);
        } else {
            if (!bits.need(9)) {
                // A short index may still fit in the last bits.
                const unsigned ib = t.index_bits[last];
                if (!bits.need(1 + ib) || (bits.peek(1) & 1)) {
                    r = run_short;
                    break;
                }
            }
            if (bits.take(1)) {
                c = bits.take(8);
            } else {
                const unsigned i = bits.take(t.index_bits[last]);
                if (i >= count) {
                    r = fail(d, UNHOARD_E_REDUCE_INDEX, last, i);
                    break;
                }
                c = t.set[last][i];
            }
        }
        last = c;
        if (stage == 0) {
            if (c == 144) {
                stage = 1;
                continue;
            }
            base[pos++] = static_cast<uint8_t>(c);
            --remaining;
        } else if (stage == 1) {
            if (c == 0) {
                base[pos++] = 144;
                --remaining;
                stage = 0;
            } else {
                v = c;
                length = c & length_mask;
                stage = length == length_mask ? 2 : 3;
            }
        } else if (stage == 2) {
            length += c;
            stage = 3;
        } else {
            const unsigned distance = (v >> (8 - factor)) * 256 + c + 1;
            const unsigned copy = length + 3;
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
            stage = 0;
        }
    }
    t.stage = stage;
    t.v = v;
    t.length = length;
    t.last = last;
    d.pos = pos;
    d.remaining = remaining;
    return r;
}

}  // namespace

size_t reduce_state_size() { return sizeof(State); }

void reduce_setup(unhoard_decoder& d) {
    State& t = *static_cast<State*>(d.state);
    std::memset(&t, 0, offsetof(State, out) + kHistory);  // the zeros before the data
    t.table_value = 255;
    t.factor = static_cast<int>(d.params.method) - 1;
    d.window = t.out;
    d.start = d.pos = kHistory;
    d.run = run;
}

}  // namespace unhoard_lib
