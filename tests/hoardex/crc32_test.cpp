// CRC-32 of the ZIP format: known values, independence from how the data is
// split into reads, agreement with the bit-by-bit reference, and the
// suspended state of the driver's trial.
#include "archiver/store/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "archiver/store/crc32_internal.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

uint32_t crc_of(const Bytes& data) { return ~crc32_update(kCrcInitial, data.data(), data.size()); }

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Crc32, GivesKnownValues) {
    struct Case {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const Case& c : cases) EXPECT_EQ(crc_of(bytes_of(c.data)), c.crc) << '"' << c.data << '"';
}

TEST(Crc32, EmptyUpdateKeepsRegister) {
    EXPECT_EQ(crc32_update(0x12345678, nullptr, 0), 0x12345678u);
    EXPECT_EQ(crc_of({}), 0u) << "an empty file stores CRC 0";
}

TEST(Crc32, MatchesReferenceAtEveryLengthAndAlignment) {
    Bytes data = random_bytes(300, 7);
    for (size_t start = 0; start < 17; ++start)
        for (size_t n = 0; start + n <= data.size(); n += 1 + n / 8) {
            Bytes part(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + n));
            ASSERT_EQ(crc_of(part), reference_crc32(part)) << "start " << start << ", length " << n;
        }
    Bytes large = random_bytes(1 << 20, 8);
    EXPECT_EQ(crc_of(large), reference_crc32(large));
}

// The folding path takes over from 128 bytes on: it must give the tables'
// register for every length (the 64-byte loop, the 16-byte loop and the
// table tail all reached), every alignment and any starting register.
TEST(Crc32, FoldingAgreesWithTheTables) {
    if (!crc32_clmul_available()) GTEST_SKIP() << "no carry-less multiplication on this processor";
    Bytes data = random_bytes(4096 + 64, 11);
    for (uint32_t start_register : {kCrcInitial, 0u, 0x8F3A55C1u})
        for (size_t start = 0; start < 16; start += 3)
            for (size_t n = 64; start + n <= data.size(); n += 1 + n / 16) {
                size_t whole = n & ~static_cast<size_t>(15);
                uint32_t folded = crc32_clmul(start_register, data.data() + start, whole);
                folded = crc32_tables(folded, data.data() + start + whole, n - whole);
                ASSERT_EQ(folded, crc32_tables(start_register, data.data() + start, n))
                    << "start " << start << ", length " << n;
            }
}

TEST(Crc32, SplitReadsGiveSameRegister) {
    Bytes data = text_bytes(100000, 9);
    uint32_t whole = crc32_update(kCrcInitial, data.data(), data.size());
    for (size_t piece : {1u, 5u, 6u, 7u, 15u, 16u, 17u, 1023u, 2048u, 4097u}) {
        uint32_t r = kCrcInitial;
        for (size_t at = 0; at < data.size(); at += piece)
            r = crc32_update(r, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(r, whole) << "reads of " << piece << " bytes";
    }
}

TEST(Crc32, SuspendedUpdateDoesNothing) {
    Bytes data = bytes_of("123456789");
    crc_suspended = true;
    uint32_t r = crc32_update(0xCAFEBABE, data.data(), data.size());
    crc_suspended = false;
    EXPECT_EQ(r, 0xCAFEBABEu);
    EXPECT_EQ(crc_of(data), 0xCBF43926u) << "updates work again once the flag is clear";
}

}  // namespace
