// Inside libunhoard: the decoder record every method shares, the bit reader
// over the caller's input, and each method's entry points.  Nothing here
// allocates, throws or keeps anything outside the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unhoard/decode/unhoard.h"

namespace unhoard_lib {

// A method's run ends with one of these, or an UNHOARD_E_ code.
enum Run {
    run_full = 1,   // the window holds a chunk: hand it out first
    run_short = 2,  // the input ended within a code (`phase` says where)
    run_done = 3,   // the stream is complete
};

// Bits fill bytes from the least significant bit up.  The reader holds up
// to 64 of them; a code cut by the end of the input is put back whole (see
// rollback), so a run can always stop between codes.
struct Bits {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer;  // the bits read ahead, the next one lowest
    unsigned count;   // how many bits `buffer` holds

    // Makes at least n bits (at most 32) ready; false when the input ends
    // first, with every byte of it taken into `buffer`.
    bool need(unsigned n) {
        while (count < n) {
            if (end - next >= 8) {
                while (count <= 56) {
                    buffer |= uint64_t{*next++} << count;
                    count += 8;
                }
            } else if (next != end) {
                buffer |= uint64_t{*next++} << count;
                count += 8;
            } else {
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

    struct Mark {
        const uint8_t* next;
        uint64_t buffer;
        unsigned count;
    };
    Mark mark() const { return {next, buffer, count}; }
    // Puts back the bits taken since `m`, after need() failed: every byte
    // since then is in the reader again.  A code is at most 48 bits, so
    // what was there and what came since fit in 64.
    void rollback(const Mark& m) {
        buffer = m.buffer;
        count = m.count;
        for (const uint8_t* p = m.next; p != end; ++p) {
            buffer |= uint64_t{*p} << count;
            count += 8;
        }
        next = end;
    }
    // Back to `m` exactly, the bytes since then not taken.
    void restore(const Mark& m) {
        next = m.next;
        buffer = m.buffer;
        count = m.count;
    }
};

}  // namespace unhoard_lib

// Where a stream was cut (for the message).
enum : int {
    phase_data = 0,
    phase_after_256 = 1,  // shrunk: between code 256 and its sub-code
    phase_table = 2,      // reduced: in the follower sets
    phase_tree = 3,       // imploded: in a tree (detail[0]: which)
};

struct unhoard_decoder {
    unhoard_params params;
    int status;  // 0 while running, then UNHOARD_END or the error
    int phase;   // where the last run stopped short
    int error;   // the error, for the message
    uint64_t detail[3];
    uint64_t size;       // uncompressed size, or UNHOARD_SIZE_UNKNOWN
    uint64_t remaining;  // bytes still to decode (size known)
    uint64_t total_in, total_out;
    uint64_t bit_buffer;
    unsigned bit_count;
    bool decoded;       // the stream is complete: what is in the window is all
    bool flush_due;     // the window is to go out before more is decoded
    int pending_error;  // the error to give once the window is out
    // The window: [start, pos) decoded and not yet handed out.
    uint8_t* window;
    size_t start, pos;
    void* state;  // the method's, in the same block
    int (*run)(unhoard_decoder& d, unhoard_lib::Bits& bits, bool input_ends);
};

namespace unhoard_lib {

// Each method: the size of its state, and its setup in a zeroed block.
size_t shrink_state_size();
void shrink_setup(unhoard_decoder& d);
size_t reduce_state_size();
void reduce_setup(unhoard_decoder& d);
size_t implode_state_size();
void implode_setup(unhoard_decoder& d);

inline int fail(unhoard_decoder& d, int code, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
    d.error = code;
    d.detail[0] = a;
    d.detail[1] = b;
    d.detail[2] = c;
    return code;
}

}  // namespace unhoard_lib
