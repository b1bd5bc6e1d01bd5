// Reading a bit stream that fills bytes from the least significant bit up,
// as every compressed ZIP method of the 1980s does, from a ByteSource.
#pragma once

#include <cstdint>

#include "unhoard/decode/stream.h"

struct BitReader {
    ByteSource* source = nullptr;
    uint64_t buffer = 0;  // the bits read ahead, the next one lowest
    unsigned count = 0;   // how many bits `buffer` holds

    // Makes at least n bits (at most 32) ready; false when the data ends
    // first (`count` then says how many bits were left).
    bool need(unsigned n) {
        while (count < n) {
            ByteSource& s = *source;
            if (s.end - s.next >= 8) {
                while (count <= 56) {
                    buffer |= uint64_t{*s.next++} << count;
                    count += 8;
                }
            } else if (s.next != s.end) {
                buffer |= uint64_t{*s.next++} << count;
                count += 8;
            } else if (!s.refill(s)) {
                return false;
            }
        }
        return true;
    }
    unsigned peek(unsigned n) const { return static_cast<unsigned>(buffer) & ((1u << n) - 1); }
    void drop(unsigned n) {
        buffer >>= n;
        count -= n;
    }
    unsigned take(unsigned n) {
        unsigned v = peek(n);
        drop(n);
        return v;
    }
    // Reads the stream to its end: how many bits were left after the ones
    // taken, and (in *nonzero) whether any of them is set.
    uint64_t drain(bool* nonzero) {
        ByteSource& s = *source;
        uint64_t left = count;
        bool set = buffer != 0;
        do {
            for (const uint8_t* p = s.next; p != s.end; ++p) set |= *p != 0;
            left += static_cast<uint64_t>(s.end - s.next) * 8;
            s.next = s.end;
        } while (s.refill(s));
        buffer = 0;
        count = 0;
        *nonzero = set;
        return left;
    }
};
