// Shrunk streams worked out by hand, and the test decoder's own behaviour on
// hand-assembled streams: the special cases it must get right (the code
// being defined, partial clears, a code that names itself as prefix) and the
// malformed streams it must reject rather than misread.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/decoders/unshrink.h"
#include "tests/support/bit_pack.h"
#include "tests/support/compress_harness.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ShrinkVectors, TinyInputsGiveHandComputedBytes) {
    struct Case {
        Bytes input;
        bool is_text;
        Bytes expected;
    } cases[] = {
        {{'A'}, true, {0x41, 0x00}},  // one 9-bit code
        {{0x00}, false, {0x00, 0x00}},
        {{0xFF}, false, {0xFF, 0x00}},
        {bytes_of("ab"), true, {0x61, 0xC4, 0x00}},          // 0x61, 0x62
        {{0xFF, 0xFF}, false, {0xFF, 0xFE, 0x01}},           // 0xFF, 0xFF
        {bytes_of("aaa"), true, {0x61, 0x02, 0x02}},         // 0x61, 257
        {bytes_of("aaaa"), true, {0x61, 0x02, 0x86, 0x01}},  // 0x61, 257, 0x61
    };
    for (const Case& c : cases) {
        CompressRun run = run_shrink(c.input, c.is_text);
        EXPECT_EQ(run.output, c.expected) << "input of " << c.input.size() << " bytes";
        EXPECT_EQ(run.packed_size, c.expected.size());
        EXPECT_EQ(run.method, 1);
    }
}

TEST(ShrinkVectors, FileEmptyAtFirstReadGivesNoData) {
    CompressRun run = run_shrink({}, false);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(run.packed_size, 0u);
    EXPECT_EQ(run.method, 1);
}

TEST(ShrinkDecoder, DecodesTheCodeBeingDefined) {
    UnshrinkResult d = unshrink({0x61, 0x02, 0x02}, 3);  // 'a', then 257 before it is known
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, bytes_of("aaa"));
}

TEST(ShrinkDecoder, GrowsCodeSizeOnControlSequence) {
    // 'x' in 9 bits, 256 1, then 'y' in 10 bits.
    UnshrinkResult d = unshrink(pack_codes({{'x', 9}, {256, 9}, {1, 9}, {'y', 10}}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, bytes_of("xy"));
    EXPECT_EQ(d.size_increments, 1u);
}

TEST(ShrinkDecoder, PartialClearFreesLeavesOnly) {
    // "abc" makes 257 = ab, 258 = bc; "ab" again makes 259 = (c, a), whose
    // prefix is a byte, and 260 = (257, b) once 'b' follows.  257 is then a
    // prefix and survives the clear, 258 to 260 are leaves and are freed:
    // the next pair goes to 258, and 257 still reads "ab".
    Bytes stream = pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {257, 9}, {'b', 9}, {256, 9}, {2, 9}, {257, 9}, {258, 9}});
    UnshrinkResult d = unshrink(stream);
    ASSERT_TRUE(d.ok) << d.error;
    // After the clear: 257 -> "ab" adds 258 = (b, a); 258 -> "ba".
    EXPECT_EQ(d.output, bytes_of("abcabbabba"));
    EXPECT_EQ(d.partial_clears, 1u);
    EXPECT_FALSE(d.freed_prefix_after_clear) << "the code before the clear was a byte";
}

TEST(ShrinkDecoder, ReportsFreedPrefixAfterClearAndRejectsItsLoop) {
    // 257 = ab is a leaf when the clear comes right after it; the next pair
    // (257, c) is then given 257 itself, which names itself as prefix.
    Bytes stream = pack_codes({{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}});
    UnshrinkResult d = unshrink(stream, 5);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, bytes_of("ababc"));
    EXPECT_TRUE(d.freed_prefix_after_clear);

    Bytes looping = pack_codes({{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}});
    UnshrinkResult bad = unshrink(looping);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("looping"), std::string::npos) << bad.error;
}

// The pending string can sit inside the chain of the code that completes
// it, not only be that code.  "abc" gives 257 = ab, 258 = bc; 258 ("bc")
// gives 259 = cb; the clear frees all three, and the pair (258, c) goes to
// 257 while 258 is free.  The next 'c' makes 258 = cc pending, and 257 is
// then 258 + c = "ccc", read through the pending 258.
TEST(ShrinkDecoder, DecodesAPendingCodeInsideAPrefixChain) {
    Bytes stream = pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {258, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}});
    UnshrinkResult d = unshrink(stream, 9);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, bytes_of("abcbccccc"));
    EXPECT_TRUE(d.freed_prefix_after_clear);

    // One code more before the clear: 257 = (259, x) and 258 is pending, so
    // the chain of 257 meets 259, which is free, and 257 cannot be read.
    Bytes dangling =
        pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {'d', 9}, {259, 9}, {256, 9}, {2, 9}, {'x', 9}, {257, 9}});
    UnshrinkResult bad = unshrink(dangling);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("259"), std::string::npos) << bad.error;
}

TEST(ShrinkDecoder, RejectsMalformedStreams) {
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"first code not a byte", pack_codes({{300, 9}})},
        {"code not in the table", pack_codes({{'a', 9}, {300, 9}})},
        {"unknown sub-code", pack_codes({{'a', 9}, {256, 9}, {3, 9}})},
        {"code size beyond 13", pack_codes({{'a', 9},
                                            {256, 9},
                                            {1, 9},
                                            {256, 10},
                                            {1, 10},
                                            {256, 11},
                                            {1, 11},
                                            {256, 12},
                                            {1, 12},
                                            {256, 13},
                                            {1, 13}})},
        {"padding not zero", Bytes{0x41, 0x80}},
        {"a whole byte left over", pack_codes({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {0, 8}})},
    };
    for (const Case& c : cases) {
        UnshrinkResult d = unshrink(c.stream);
        EXPECT_FALSE(d.ok) << c.what;
    }
    EXPECT_FALSE(unshrink({0x41, 0x00}, 2).ok) << "the wrong length";
}

}  // namespace
