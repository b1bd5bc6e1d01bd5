// Pair counting with its alternating halving, and the choice of follower
// sets by their estimated cost.
#include <gtest/gtest.h>

#include <cstring>

#include "archiver/compress/reduce_internal.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

struct Row {
    uint8_t count[256] = {};
};

std::vector<uint8_t> members_of(const FollowerSet& s) { return {s.members, s.members + s.size}; }

TEST(ReduceFollowerSet, WorkedExamplesOfTheCostRule) {
    Row once;
    once.count[65] = 1;
    EXPECT_EQ(pick_follower_set(once.count, 0).size, 0u);  // 2,560 against 2,048

    Row twice;
    twice.count[65] = 2;
    EXPECT_EQ(members_of(pick_follower_set(twice.count, 0)), (std::vector<uint8_t>{65}));  // 3,072 against 4,096

    Row mixed;
    mixed.count[0] = mixed.count[1] = mixed.count[2] = 100;
    for (int v = 3; v <= 39; ++v) mixed.count[v] = 1;
    EXPECT_EQ(members_of(pick_follower_set(mixed.count, 0)), (std::vector<uint8_t>{2, 1, 0, 39}));

    Row flat;
    for (int v = 0; v <= 39; ++v) flat.count[v] = 10;
    std::vector<uint8_t> expect;
    for (int v = 39; v >= 8; --v) expect.push_back(static_cast<uint8_t>(v));
    EXPECT_EQ(members_of(pick_follower_set(flat.count, 0)), expect);

    Row empty;
    EXPECT_EQ(pick_follower_set(empty.count, 0).size, 0u);
}

TEST(ReduceFollowerSet, FewerFollowersThanTheSetSizeGiveOnlyThose) {
    // Three followers with large counts: s = 4 is chosen, N = m = 3.
    Row r;
    r.count[10] = 200;
    r.count[20] = 150;
    r.count[30] = 100;
    EXPECT_EQ(members_of(pick_follower_set(r.count, 0)), (std::vector<uint8_t>{10, 20, 30}));
}

TEST(ReduceFollowerSet, EqualCostToLiteralsMeansAnEmptySet) {
    // Counts 2, 1, 1, 1: T = 5 and cost(2) = 256 * (45 - 7 * 3) + 4,096 =
    // 10,240 = 2,048 * T, the best cost: the set stays empty.  One more
    // count on the first follower tips it: cost(2) = 10,752 < 12,288.
    Row r;
    r.count[50] = 2;
    r.count[60] = r.count[70] = r.count[80] = 1;
    EXPECT_EQ(pick_follower_set(r.count, 0).size, 0u);
    r.count[50] = 3;
    EXPECT_EQ(members_of(pick_follower_set(r.count, 0)), (std::vector<uint8_t>{50, 80}));
}

TEST(ReduceFollowerSet, MemberCostVanishesAfterManyHalvings) {
    // One follower once: empty with k = 0 (2,560 > 2,048); the member cost
    // halves with k and is 0 from k = 12 on, where cost(2) = 512 < 2,048.
    // halving_count reaches 255; every k must be an exact floor division.
    Row once;
    once.count[200] = 1;
    EXPECT_EQ(pick_follower_set(once.count, 0).size, 0u);
    for (unsigned k : {1u, 2u, 11u, 12u, 16u, 17u, 31u, 32u, 33u, 64u, 200u, 255u})
        EXPECT_EQ(pick_follower_set(once.count, k).size, 1u) << k;
}

TEST(ReduceFollowerSet, SmallerSetWinsOnEqualCost) {
    // Two followers of equal count 1 and k large (member cost 0):
    // cost(2) = 256 * (18 - 14) = 1,024; cost(4) = 256 * (18 - 12) = 1,536.
    Row r;
    r.count[1] = 1;
    r.count[2] = 1;
    EXPECT_EQ(members_of(pick_follower_set(r.count, 40)), (std::vector<uint8_t>{2, 1}));
}

// Equal counts go in by descending value wherever they sit in the row: at
// either end, on both sides of each 8- and 32-counter boundary.
TEST(ReduceFollowerSet, EqualCountsByDescendingValueAcrossTheRow) {
    Row spread;
    for (uint8_t v : {0, 7, 8, 31, 32, 63, 64, 200, 255}) spread.count[v] = 50;
    EXPECT_EQ(members_of(pick_follower_set(spread.count, 0)), (std::vector<uint8_t>{255, 200, 64, 63, 32, 31, 8, 7}));
    Row ends;
    ends.count[0] = 40;
    ends.count[255] = 40;
    EXPECT_EQ(members_of(pick_follower_set(ends.count, 0)), (std::vector<uint8_t>{255, 0}));
}

class PairCounts : public ::testing::Test {
protected:
    void SetUp() override { reset_pair_counts(); }
};

TEST_F(PairCounts, CountsCarryTheLastByteAcrossChunks) {
    const uint8_t a[] = {5, 6};
    const uint8_t b[] = {7};
    count_pairs(a, 2);
    count_pairs(b, 1);
    EXPECT_EQ(pair_counts[0][5], 1);  // the first byte follows 0
    EXPECT_EQ(pair_counts[5][6], 1);
    EXPECT_EQ(pair_counts[6][7], 1);
}

TEST_F(PairCounts, HalvingAlternatesRoundingUpAndDown) {
    // Row 1: the pair (1, 2) many times, (1, 3) once and (1, 4) 255 times.
    std::vector<uint8_t> s;
    auto pair = [&](uint8_t x, uint8_t y) {
        s.push_back(x);
        s.push_back(y);
    };
    pair(1, 3);
    for (int i = 0; i < 255; ++i) pair(1, 4);
    count_pairs(s.data(), s.size());
    ASSERT_EQ(pair_counts[1][4], 255);
    ASSERT_EQ(pair_counts[1][3], 1);
    const uint8_t again[] = {1, 4};
    count_pairs(again, 2);  // first halving: odd counts round up
    EXPECT_EQ(halving_count[1], 1);
    EXPECT_EQ(pair_counts[1][4], 129);
    EXPECT_EQ(pair_counts[1][3], 1);
    // 126 more (1, 4) bring it to 255; the next halves again, rounding down.
    s.clear();
    for (int i = 0; i < 127; ++i) pair(1, 4);
    count_pairs(s.data(), s.size());
    EXPECT_EQ(halving_count[1], 2);
    EXPECT_EQ(pair_counts[1][4], 128);
    EXPECT_EQ(pair_counts[1][3], 0);
    // Rows other than 1 are untouched by its halving: (4, 1) was counted
    // once per pair after the first.
    EXPECT_EQ(halving_count[4], 1);
}

// Choosing the sets turns each row into an index table; the next file's
// reset must leave every row as zeros again, and rows that counted nothing
// get empty sets.
TEST_F(PairCounts, ResetAfterChoosingClearsEveryRow) {
    std::vector<uint8_t> s;
    for (int v = 0; v < 256; ++v)
        for (int i = 0; i < 30; ++i) {
            s.push_back(static_cast<uint8_t>(v));
            s.push_back(static_cast<uint8_t>(v ^ 1));
        }
    count_pairs(s.data(), s.size());
    reset_bit_writer();
    for (int n = 255; n >= 0; --n) choose_follower_set(static_cast<unsigned>(n));
    EXPECT_NE(code_width[7], 0);
    reset_pair_counts();
    for (int n = 0; n < 256; ++n)
        for (int v = 0; v < 256; ++v) ASSERT_EQ(pair_counts[n][v], 0) << n << " " << v;
    const uint8_t few[] = {3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4};
    count_pairs(few, sizeof few);
    reset_bit_writer();
    for (int n = 255; n >= 0; --n) choose_follower_set(static_cast<unsigned>(n));
    for (int n = 0; n < 256; ++n) {
        if (n == 3 || n == 4) {
            EXPECT_NE(code_width[n], 0) << n;
        } else {
            EXPECT_EQ(code_width[n], 0) << n;
        }
    }
    EXPECT_EQ(pair_counts[3][4], 0);  // the index of the only member
    EXPECT_EQ(pair_counts[3][5], 255);
}

TEST_F(PairCounts, HalvingCountWrapsAfter255) {
    // A run of one byte halves its own row every 128 or so bytes; 256
    // halvings bring the count back to 0 (an 8-bit counter).
    std::vector<uint8_t> run(40000, 9);
    count_pairs(run.data(), run.size());
    unsigned halvings_seen = halving_count[9];
    EXPECT_GT(halvings_seen, 0u);
    // Count exactly: each halving leaves 128 or 129 after the increment.
    unsigned k = 0;
    unsigned c = 0;
    uint32_t pending = 40000 - 1;  // the first byte follows 0
    while (pending--) {
        if (c == 255) {
            ++k;
            c = (k & 1) ? (c + 1) / 2 : c / 2;
        }
        ++c;
    }
    EXPECT_EQ(halvings_seen, k % 256);
    EXPECT_EQ(pair_counts[9][9], c);
    EXPECT_GT(k, 255u);
}

}  // namespace
