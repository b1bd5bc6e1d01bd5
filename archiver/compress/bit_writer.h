// The bit writer of the shrink and reduce compressors: codes are packed from
// the least significant bit of each byte up, the order of both methods.
//
// Codes gather in a 64-bit accumulator; flush() moves four bytes of it into
// a block of kBitBlockSize bytes once 32 bits are waiting, and says when the
// block is full, so that the owner sends the block on and starts it again.
// add() and flush() are apart so that a caller can add up to 32 bits of
// codes before one flush.  The writer holds no pointer: it is 16 bytes that
// a hot loop keeps in registers (copied in at the start, back at the end)
// and that a rare path takes and gives back by value.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

constexpr size_t kBitBlockSize = 1024;

struct BitWriter {
    uint64_t bits = 0;   // the waiting bits, the oldest in bit 0
    uint32_t count = 0;  // how many bits wait; below 32 after a flush
    uint32_t fill = 0;   // bytes in the block, below kBitBlockSize between flushes

    // Appends the low n bits (1 to 32) of value, which has no higher bits.
    void add(uint32_t value, unsigned n) {
        assert(n >= 1 && n <= 32);
        assert(n == 32 || (value >> n) == 0);
        assert(count + n <= 64);
        bits |= uint64_t{value} << count;
        count += n;
    }

    // Moves four bytes into block once 32 bits wait.  True when the block is
    // then full: the owner sends its kBitBlockSize bytes and calls restart().
    bool flush(uint8_t* block) {
        if (count < 32) return false;
        assert(fill + 4 <= kBitBlockSize);
        put32(block + fill, static_cast<uint32_t>(bits));
        bits >>= 32;
        count -= 32;
        fill += 4;
        return fill == kBitBlockSize;
    }

    void restart() {
        assert(fill == kBitBlockSize);
        fill = 0;
    }

    // Complete bytes written since the block was started, the partly
    // filled last byte excluded.
    uint32_t bytes_in_block() const { return fill + count / 8; }

    // Moves the bits still waiting into block, the last byte padded with zero
    // bits; fill then counts every byte of the block.  Needs a flush first.
    void finish(uint8_t* block) {
        assert(count < 32 && fill < kBitBlockSize);
        while (count > 0) {
            block[fill++] = static_cast<uint8_t>(bits);
            bits >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
    }
};
