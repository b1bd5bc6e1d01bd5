// Unreducing, from the format.  The data opens with the follower-set table:
// for each byte value from 255 down to 0, a 6-bit count N (at most 32) and N
// bytes of 8 bits.  Bits are read from the least significant bit of each
// byte up.  Then each byte of the first-stage stream is read after the last
// one (0 at the start): 8 plain bits when the last byte's set is empty,
// otherwise a flag bit, 1 for 8 plain bits, 0 for an index into the set of
// as many bits as N - 1 needs (at least 1).
//
// The first stage is expanded with a window of 256 << factor bytes before
// which everything reads as zeros: 144 followed by 0 is a literal 144; 144
// followed by V != 0 is a copy whose length is the low 8 - factor bits of V
// plus 3, or, when those bits are all set, that plus the next byte; then one
// more byte D, and the copy starts (V >> (8 - factor)) * 256 + D + 1 bytes
// back.  A copy may overlap the bytes it produces.
#include "unhoard/decode/unreduce.h"

#include <cstring>
#include <memory>

#include "unhoard/decode/bits.h"

namespace {

constexpr size_t kHistory = 4096;  // the farthest a copy reaches
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLongestCopy = 127 + 255 + 3;

struct State {
    uint8_t set_size[256];
    uint8_t index_bits[256];
    uint8_t set[256][32];
    uint8_t out[kHistory + kChunk + kLongestCopy];
};

}  // namespace

DecodeOutcome unreduce_stream(ByteSource& in, int factor, uint64_t size, ByteSink& sink, ReduceStats* stats) {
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
    if (factor < 1 || factor > 4) return fail("compression factor " + std::to_string(factor) + " is not 1 to 4");
    auto state = std::make_unique<State>();
    State& t = *state;
    BitReader bits{&in};

    for (int n = 255; n >= 0; --n) {
        if (!bits.need(6)) return cut_short("the follower-set table is cut short");
        unsigned count = bits.take(6);
        if (count > 32) return fail("a follower set of more than 32 members");
        t.set_size[n] = static_cast<uint8_t>(count);
        unsigned b = 1;
        while ((1u << b) < count) ++b;
        t.index_bits[n] = static_cast<uint8_t>(b);
        for (unsigned i = 0; i < count; ++i) {
            if (!bits.need(8)) return cut_short("the follower-set table is cut short");
            t.set[n][i] = static_cast<uint8_t>(bits.take(8));
        }
    }
    if (stats) {
        std::memcpy(stats->set_size, t.set_size, sizeof t.set_size);
        std::memcpy(stats->set, t.set, sizeof t.set);
    }

    const unsigned length_mask = 0xFFu >> factor;
    uint8_t* const base = t.out;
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

    int stage = 0;  // 0: plain, 1: after 144, 2: extra length due, 3: distance due
    unsigned v = 0, length = 0, last = 0;
    while (remaining > 0) {
        unsigned c;
        unsigned count = t.set_size[last];
        if (count == 0) {
            if (!bits.need(8))
                return cut_short("the data ends " + std::to_string(size - remaining) + " bytes into " +
                                 std::to_string(size));
            c = bits.take(8);
            if (stats) ++stats->plain_bytes;
        } else {
            if (!bits.need(9)) {
                // A short index may still fit in the last bits.
                unsigned ib = t.index_bits[last];
                if (!bits.need(1 + ib) || (bits.peek(1) & 1))
                    return cut_short("the data ends " + std::to_string(size - remaining) + " bytes into " +
                                     std::to_string(size));
            }
            if (bits.take(1)) {
                c = bits.take(8);
                if (stats) ++stats->plain_bytes;
            } else {
                unsigned i = bits.take(t.index_bits[last]);
                if (i >= count) return fail("an index past the end of a follower set");
                c = t.set[last][i];
                if (stats) ++stats->indexed_bytes;
            }
        }
        last = c;
        if (stats && stats->intermediate) stats->intermediate->push_back(static_cast<uint8_t>(c));
        if (stage == 0) {
            if (c == 144) {
                stage = 1;
                continue;
            }
            base[pos++] = static_cast<uint8_t>(c);
            --remaining;
            if (stats) ++stats->literals;
        } else if (stage == 1) {
            if (c == 0) {
                base[pos++] = 144;
                --remaining;
                if (stats) {
                    ++stats->literals;
                    ++stats->escaped_144s;
                }
                stage = 0;
            } else {
                v = c;
                length = c & length_mask;
                stage = length == length_mask ? 2 : 3;
                continue;
            }
        } else if (stage == 2) {
            length += c;
            stage = 3;
            continue;
        } else {
            unsigned distance = (v >> (8 - factor)) * 256 + c + 1;
            unsigned copy = length + 3;
            if (stats) {
                if (length >= length_mask)
                    ++stats->long_matches;
                else
                    ++stats->short_matches;
                if (copy > distance) ++stats->overlapping_copies;
                if (distance > r.produced + (pos - start)) ++stats->copies_into_zeros;
                if (stats->shortest_match == 0 || copy < stats->shortest_match) stats->shortest_match = copy;
                if (copy > stats->longest_match) stats->longest_match = copy;
                if (distance > stats->farthest_distance) stats->farthest_distance = distance;
            }
            if (copy > remaining)
                return fail("the last copy runs past the entry's size of " + std::to_string(size) + " bytes");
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
        if (pos >= kHistory + kChunk && !flush()) {
            r.status = DecodeStatus::sink_stopped;
            return r;
        }
    }
    if (!flush()) {
        r.status = DecodeStatus::sink_stopped;
        return r;
    }
    if (stats) {
        stats->trailing_bits = bits.drain(&stats->trailing_nonzero);
    }
    return r;
}
