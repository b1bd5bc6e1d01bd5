// The compressors' bit writer on its own, with its contract asserts on:
// every other program of the build has NDEBUG, so this one is built
// without it (and undefines it here too, before any header can read it).
// Its output is checked against a packer that sets one bit at a time, and
// each broken contract must stop the program at its assert.
#undef NDEBUG

#include "archiver/compress/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/data_gen.h"

#ifdef NDEBUG
#error "the bit writer's asserts must be on in this test"
#endif

namespace {

using Code = std::pair<uint32_t, unsigned>;  // value, width

// The codes one bit at a time, from bit 0 of each byte up; the last byte
// padded with zero bits.
Bytes reference_pack(const std::vector<Code>& codes) {
    Bytes out;
    uint64_t at = 0;
    for (auto [value, width] : codes) {
        for (unsigned i = 0; i < width; ++i, ++at) {
            if (at % 8 == 0) out.push_back(0);
            if ((value >> i) & 1u) out.back() |= static_cast<uint8_t>(1u << (at % 8));
        }
    }
    return out;
}

// The writer driven as its owners drive it: a flush after each code (or
// after every `per_flush` codes), a full block sent on and restarted, the
// rest finished at the end.  Checks bytes_in_block against the bits written
// so far at every step.
Bytes writer_pack(const std::vector<Code>& codes, size_t per_flush = 1, size_t* blocks = nullptr) {
    BitWriter w;
    uint8_t block[kBitBlockSize] = {};
    Bytes out;
    uint64_t bits = 0;
    size_t since_flush = 0, full = 0;
    for (auto [value, width] : codes) {
        w.add(value, width);
        bits += width;
        if (++since_flush < per_flush) continue;
        since_flush = 0;
        if (w.flush(block)) {
            out.insert(out.end(), block, block + kBitBlockSize);
            w.restart();
            ++full;
        }
        EXPECT_EQ(out.size() + w.bytes_in_block(), bits / 8);
    }
    w.flush(block);
    if (w.fill == kBitBlockSize) {
        out.insert(out.end(), block, block + kBitBlockSize);
        w.restart();
        ++full;
    }
    w.finish(block);
    out.insert(out.end(), block, block + w.fill);
    if (blocks) *blocks = full;
    return out;
}

uint32_t low_bits(uint32_t v, unsigned width) { return width == 32 ? v : v & ((1u << width) - 1); }

// Codes of random widths in [min_width, max_width], random values; the
// same on every run.
std::vector<Code> random_codes(size_t count, unsigned min_width, unsigned max_width, uint32_t seed) {
    std::vector<Code> codes;
    Xorshift32 x{seed * 2654435761u + 1};
    for (size_t i = 0; i < count; ++i) {
        unsigned width = min_width + x.next() % (max_width - min_width + 1);
        codes.push_back({low_bits(x.next(), width), width});
    }
    return codes;
}

TEST(BitWriter, PacksFromTheLeastSignificantBitUp) {
    struct Case {
        const char* name;
        std::vector<Code> codes;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"one bit", {{1, 1}}, {0x01}},
        {"three bits then five", {{0x5, 3}, {0x1F, 5}}, {0xFD}},
        {"a nine-bit code over two bytes", {{0x1AB, 9}}, {0xAB, 0x01}},
        {"two nine-bit codes", {{0x100, 9}, {0x0FF, 9}}, {0x00, 0xFF, 0x01}},
        {"a 32-bit code after one bit", {{1, 1}, {0x80000001u, 32}}, {0x03, 0x00, 0x00, 0x00, 0x01}},
        {"13-bit codes", {{0x1FFF, 13}, {0, 13}, {0x1555, 13}}, {0xFF, 0x1F, 0x00, 0x54, 0x55}},
        {"no codes", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference_pack(c.codes), c.bytes);
        EXPECT_EQ(writer_pack(c.codes), c.bytes);
    }
}

TEST(BitWriter, WritesEveryWidthFrom1To32) {
    for (unsigned width = 1; width <= 32; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        // All ones, all zeros, the top bit alone, then random values: 3,000
        // codes, so that widths from 3 bits up cross a block boundary.
        std::vector<Code> codes = {{low_bits(~0u, width), width}, {0, width}, {1u << (width - 1), width}};
        for (const Code& c : random_codes(3000, width, width, width)) codes.push_back(c);
        EXPECT_EQ(writer_pack(codes), reference_pack(codes));
    }
}

TEST(BitWriter, KeepsTheOrderAcrossBlockBoundaries) {
    // Mixed widths with one flush after each code, and with two codes of
    // up to 16 bits added before one flush, as a caller may.
    const std::vector<Code> mixed = random_codes(20000, 1, 32, 7);
    size_t blocks = 0;
    EXPECT_EQ(writer_pack(mixed, 1, &blocks), reference_pack(mixed));
    EXPECT_GE(blocks, 40u);
    const std::vector<Code> pairs = random_codes(20000, 1, 16, 8);
    EXPECT_EQ(writer_pack(pairs, 2, &blocks), reference_pack(pairs));
    EXPECT_GE(blocks, 20u);
}

TEST(BitWriter, FinishesOnABlockBoundaryAndPadsThePartialByte) {
    // 256 codes of 32 bits fill the block exactly: flush says so at the
    // last one, and finish then writes nothing more.
    BitWriter w;
    uint8_t block[kBitBlockSize] = {};
    for (unsigned i = 0; i < kBitBlockSize / 4; ++i) {
        w.add(0xA5A5A5A5u, 32);
        EXPECT_EQ(w.flush(block), i + 1 == kBitBlockSize / 4) << i;
    }
    EXPECT_EQ(w.fill, kBitBlockSize);
    w.restart();
    w.finish(block);
    EXPECT_EQ(w.fill, 0u);
    // Then 3 bits: one byte, its five high bits zero, even where the block
    // held ones before.
    block[0] = 0xFF;
    w.add(0x5, 3);
    EXPECT_FALSE(w.flush(block));
    EXPECT_EQ(w.bytes_in_block(), 0u);
    w.finish(block);
    EXPECT_EQ(w.fill, 1u);
    EXPECT_EQ(block[0], 0x05);
    // 31 bits waiting: finish writes four bytes, the last with 7 bits used.
    BitWriter v;
    v.add(0x7FFFFFFF, 31);
    EXPECT_FALSE(v.flush(block));
    EXPECT_EQ(v.bytes_in_block(), 3u);
    v.finish(block);
    EXPECT_EQ(v.fill, 4u);
    EXPECT_EQ(Bytes(block, block + 4), (Bytes{0xFF, 0xFF, 0xFF, 0x7F}));
}

// Each broken contract stops the program at the assert that guards it.
TEST(BitWriterDeathTest, CatchesEveryBrokenContract) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* assertion;  // a piece of the failed assert's text
    };
    static uint8_t block[kBitBlockSize];
    auto full_block = [] {
        BitWriter w;
        for (unsigned i = 0; i < kBitBlockSize / 4; ++i) {
            w.add(0, 32);
            w.flush(block);
        }
        return w;
    };
    const std::vector<Case> cases = {
        {"a code of no bits", [] { BitWriter().add(0, 0); }, "n >= 1"},
        {"a code of 33 bits", [] { BitWriter().add(0, 33); }, "n <= 32"},
        {"a value wider than its code", [] { BitWriter().add(4, 2); }, "value >> n"},
        {"a value wider than 31 bits", [] { BitWriter().add(0x80000000u, 31); }, "value >> n"},
        {"more than 64 bits waiting",
         [] {
             BitWriter w;
             w.add(0, 32);
             w.add(0, 32);
             w.add(0, 1);
         },
         "count \\+ n <= 64"},
        {"a flush into a full block",
         [&] {
             BitWriter w = full_block();
             w.add(0, 32);
             w.flush(block);
         },
         "fill \\+ 4 <= kBitBlockSize"},
        {"a restart of a block not full",
         [] {
             BitWriter w;
             w.add(0, 32);
             w.flush(block);
             w.restart();
         },
         "fill == kBitBlockSize"},
        {"a finish with 32 bits not flushed",
         [] {
             BitWriter w;
             w.add(0, 32);
             w.finish(block);
         },
         "count < 32"},
        {"a finish into a full block",
         [&] {
             BitWriter w = full_block();
             w.finish(block);
         },
         "fill < kBitBlockSize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), c.assertion);
    }
}

}  // namespace
