// The reduce matching pass: its intermediate stream against the shapes the
// format and the parse rules prescribe, and against a plain transcription of
// the oldest-first search on many kinds of data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archiver/compress/reduce_internal.h"
#include "tests/decoders/unreduce.h"
#include "tests/hoardex/reduce_reference_search.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

Bytes stream_of(const Bytes& data, int factor) { return intermediate_stream(data.data(), data.size(), factor); }

// Mostly zeros with a few ones: long 4-byte groups and long runs.
Bytes skewed(size_t n, uint32_t seed) {
    Bytes r = random_bytes(n, seed);
    for (auto& b : r) b = b < 26 ? 1 : 0;
    return r;
}

// Expands an intermediate stream (first stage only) with the zeros before
// the data, so that a stream can be checked without the coding stage.
Bytes expand(const Bytes& stream, int factor) {
    Bytes out;
    unsigned mask = 0xFFu >> factor;
    for (size_t i = 0; i < stream.size();) {
        if (stream[i] != 144) {
            out.push_back(stream[i++]);
            continue;
        }
        unsigned v = stream[i + 1];
        if (v == 0) {
            out.push_back(144);
            i += 2;
            continue;
        }
        unsigned len = v & mask;
        i += 2;
        if (len == mask) len += stream[i++];
        unsigned d = (v >> (8 - factor)) * 256 + stream[i++] + 1;
        for (unsigned k = 0; k < len + 3; ++k) out.push_back(out.size() >= d ? out[out.size() - d] : 0);
    }
    return out;
}

struct Token {
    unsigned length;  // 1 for a literal
    unsigned distance;
};

std::vector<Token> tokens_of(const Bytes& stream, int factor) {
    std::vector<Token> t;
    unsigned mask = 0xFFu >> factor;
    for (size_t i = 0; i < stream.size();) {
        if (stream[i] != 144 || stream[i + 1] == 0) {
            i += stream[i] == 144 ? 2 : 1;
            t.push_back({1, 0});
            continue;
        }
        unsigned v = stream[i + 1];
        unsigned len = v & mask;
        i += 2;
        if (len == mask) len += stream[i++];
        unsigned d = (v >> (8 - factor)) * 256 + stream[i++] + 1;
        t.push_back({len + 3, d});
    }
    return t;
}

TEST(ReduceIntermediate, ZerosMatchIntoTheZerosBeforeTheFile) {
    Bytes expected;
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {144, 255, 255, 255});
    expected.insert(expected.end(), {144, 248, 255});
    EXPECT_EQ(stream_of(Bytes(2048, 0), 1), expected);
}

TEST(ReduceIntermediate, RepeatedByteDoublesUpToTheLongestMatch) {
    std::vector<Token> t = tokens_of(stream_of(Bytes(5000, 'a'), 1), 1);
    ASSERT_GE(t.size(), 12u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i].length, 1u);
    unsigned expect = 4;
    for (int i = 4; i < 11; ++i, expect *= 2) {
        EXPECT_EQ(t[i].length, expect) << i;
        EXPECT_EQ(t[i].distance, expect) << i;
    }
    size_t covered = 512;  // the literals and the doubling matches
    for (size_t i = 11; i < t.size() && covered + 385 <= 5000; ++i, covered += 385) {
        EXPECT_EQ(t[i].length, 385u) << i;
        EXPECT_EQ(t[i].distance, 512u) << i;
    }
    EXPECT_GT(covered, 4600u);
}

TEST(ReduceIntermediate, TokenFormsAtTheirBoundaries) {
    // For each factor: a literal 144, then a copy of L0 - 1 bytes (short
    // form) and one of L0 bytes (long form, extra byte 0), each at a
    // distance of 300 from a random prefix that nothing else matches.
    for (int f = 1; f <= 4; ++f) {
        unsigned l0 = (255u >> f) + 3;
        Bytes prefix = random_bytes(300, 7);
        for (auto& b : prefix)
            if (b == 144) b = 145;
        for (unsigned len : {l0 - 1, l0}) {
            Bytes data = {144};
            data.insert(data.end(), prefix.begin(), prefix.end());
            data.insert(data.end(), prefix.begin(), prefix.begin() + len);
            data.push_back(0xEE);
            data.push_back(0xEF);
            Bytes s = stream_of(data, f);
            EXPECT_EQ(s[0], 144) << f;
            EXPECT_EQ(s[1], 0) << f;
            size_t at = 2 + 300;
            ASSERT_GT(s.size(), at + 3);
            unsigned d = 299;
            unsigned high = (d >> 8) << (8 - f);
            EXPECT_EQ(s[at], 144);
            if (len < l0) {
                EXPECT_EQ(s[at + 1], high | (len - 3)) << f;
                EXPECT_EQ(s[at + 2], d & 255) << f;
            } else {
                EXPECT_EQ(s[at + 1], high | (255u >> f)) << f;
                EXPECT_EQ(s[at + 2], 0) << f;
                EXPECT_EQ(s[at + 3], d & 255) << f;
            }
            EXPECT_EQ(expand(s, f), data);
        }
    }
}

TEST(ReduceIntermediate, NoMatchStartsInTheLastThreeBytes) {
    // "abcd" at the start and again as the last 4 bytes: a match of 4 at the
    // fourth-last byte; three bytes from the end, "bcd" stays literal.
    Bytes four = {'x', 'a', 'b', 'c', 'd', 'y', 'z', 'w', 'a', 'b', 'c', 'd'};
    std::vector<Token> t = tokens_of(stream_of(four, 4), 4);
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(t.back().length, 4u);
    EXPECT_EQ(t.back().distance, 7u);
    Bytes three = {'x', 'a', 'b', 'c', 'y', 'z', 'w', 'v', 'a', 'b', 'c'};
    t = tokens_of(stream_of(three, 4), 4);
    EXPECT_EQ(t.size(), 11u);
}

TEST(ReduceIntermediate, MatchesAreNeverLongerThanTheirDistanceNorCloserThanFour) {
    for (int f = 1; f <= 4; ++f) {
        for (const Bytes& data : {Bytes(3000, 'q'), periodic(3000, "ab"), periodic(3000, "abc")}) {
            for (const Token& t : tokens_of(stream_of(data, f), f)) {
                if (t.length == 1) continue;
                EXPECT_LE(t.length, t.distance);
                EXPECT_GE(t.distance, 4u);
                EXPECT_LE(t.distance, 256u << f);
            }
        }
    }
}

TEST(ReduceIntermediate, EqualLengthsGoToTheFartherSource) {
    // "wxyz12", "wxyz13", then "wxyz1" followed by a byte that matches
    // neither: both earlier copies give 5 bytes; the farther one wins.
    Bytes data;
    for (const char* part : {"wxyz12", "ABCDEFGH", "wxyz13", "IJKLMNOP", "wxyz1!"})
        data.insert(data.end(), part, part + std::strlen(part));
    data.insert(data.end(), {'Q', 'R', 'S', 'T', 'U'});
    // The second "wxyz1" matches the first at 14; the third has both.
    std::vector<unsigned> distances;
    for (const Token& k : tokens_of(stream_of(data, 2), 2))
        if (k.length == 5) distances.push_back(k.distance);
    EXPECT_EQ(distances, (std::vector<unsigned>{14, 28}));
}

// The search against the transcription, on data of many shapes and
// lengths, for every factor.
struct SearchCase {
    const char* name;
    Bytes data;
};

std::vector<SearchCase> search_cases() {
    std::vector<SearchCase> c;
    c.push_back({"random", random_bytes(40000, 1)});
    c.push_back({"text", text_bytes(60000, 2)});
    c.push_back({"two values", few_valued(30000, 2, 3)});
    c.push_back({"three values", few_valued(30000, 3, 4)});
    c.push_back({"four values", few_valued(20000, 4, 5)});
    c.push_back({"skewed bits", skewed(20000, 6)});
    c.push_back({"one byte", Bytes(20000, 'a')});
    c.push_back({"zeros", Bytes(24576, 0)});
    c.push_back({"period 2", periodic(20000, "ab")});
    c.push_back({"period 3", periodic(20000, "abc")});
    c.push_back({"period 7", periodic(20000, "abcdefg")});
    c.push_back({"escape bytes", periodic(9000, std::string("\x90\x90\x01\x90", 4))});
    c.push_back({"tiny", Bytes{1, 2, 3}});
    c.push_back({"empty", Bytes{}});
    // Lengths around the 8 KB blocks of the transcription and the 32 KB
    // blocks of the archiver, runs of zeros at the start, and a text whose
    // repeats span block ends.
    for (size_t n : {8192u, 8193u, 8191u, 8192u - 386, 8192u - 385, 16384u, 32768u, 32769u, 32768u - 386, 32768u - 385,
                     32768u + 8192}) {
        Bytes t = text_bytes(n, static_cast<uint32_t>(n));
        c.push_back({"text block edge", t});
    }
    // Long runs across the end of a 32 KB cycle, so that matches of the
    // longest length start in every one of its last few hundred positions.
    for (size_t offset : {0u, 97u, 211u, 300u}) {
        Bytes r = random_bytes(offset, 12);
        r.insert(r.end(), 70000, 'a');
        c.push_back({"run across cycles", r});
    }
    Bytes zeros_first(5000, 0);
    Bytes tail = text_bytes(12000, 9);
    zeros_first.insert(zeros_first.end(), tail.begin(), tail.end());
    c.push_back({"zeros then text", zeros_first});
    Bytes mixed = few_valued(9000, 2, 10);
    Bytes rnd = random_bytes(9000, 11);
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    Bytes run(9000, 'z');
    mixed.insert(mixed.end(), run.begin(), run.end());
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    c.push_back({"mixed", mixed});
    return c;
}

TEST(ReduceSearch, MatchesTheTranscribedSearchOnEveryKindOfData) {
    for (const SearchCase& sc : search_cases()) {
        for (int f = 1; f <= 4; ++f) {
            Bytes fast = stream_of(sc.data, f);
            Bytes slow = reference_intermediate(sc.data, f);
            ASSERT_EQ(fast.size(), slow.size()) << sc.name << " length " << sc.data.size() << " factor " << f;
            size_t first = 0;
            while (first < fast.size() && fast[first] == slow[first]) ++first;
            ASSERT_EQ(first, fast.size())
                << sc.name << " length " << sc.data.size() << " factor " << f << ": streams differ at byte " << first;
            ASSERT_EQ(expand(fast, f), sc.data) << sc.name << " factor " << f;
        }
    }
}

// Data cut and pasted from itself: copies of earlier stretches at
// distances around every window size, of lengths around every length
// limit, runs, and stretches of few byte values, so that equal-length
// candidates, window edges and length caps meet often.
Bytes spliced(size_t n, uint32_t seed) {
    Bytes out;
    Xorshift32 x{seed * 2654435761u + 1};
    auto next = [&](uint32_t range) { return x.next() % range; };
    const unsigned edges[] = {4, 5, 8, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097};
    const unsigned lengths[] = {3,   4,   5,   17,  18,  33,  34,  65,  66,  129, 130,
                                272, 273, 274, 288, 289, 320, 321, 384, 385, 386};
    while (out.size() < n) {
        switch (next(5)) {
            case 0:
                for (uint32_t i = 0, len = 1 + next(40); i < len; ++i) out.push_back(static_cast<uint8_t>(next(256)));
                break;
            case 1:
            case 2: {
                unsigned d = next(2) ? edges[next(15)] : 4 + next(4100);
                unsigned len = next(2) ? lengths[next(21)] : 1 + next(60);
                for (unsigned i = 0; i < len; ++i) out.push_back(out.size() >= d ? out[out.size() - d] : 0);
                break;
            }
            case 3: out.insert(out.end(), 1 + next(700), static_cast<uint8_t>(next(2) ? 0 : next(256))); break;
            default:
                for (uint32_t i = 0, len = 1 + next(300); i < len; ++i)
                    out.push_back(static_cast<uint8_t>('0' + next(2)));
                break;
        }
    }
    out.resize(n);
    return out;
}

TEST(ReduceSearch, MatchesTheTranscribedSearchOnSplicedData) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        Bytes data = spliced(6000 + seed * 2500, seed);
        for (int f = 1; f <= 4; ++f)
            ASSERT_TRUE(stream_of(data, f) == reference_intermediate(data, f)) << "seed " << seed << " factor " << f;
    }
}

TEST(ReduceSearch, FindsTheNearestSourceAtTheLastPositionOfABlockCycle) {
    // At the last position that a full 8 KB or 32 KB cycle handles, and 9
    // bytes before the end of the file: a 9-byte copy from 9 bytes back, and
    // 400 bytes back a copy of only the first 8 of those bytes, which must
    // lose to the nearer, longer one.
    const size_t n = 40000;
    for (size_t pos : {size_t{8192 - 386}, size_t{32768 - 386}, n - 9}) {
        Bytes data = random_bytes(n, static_cast<uint32_t>(pos));
        for (size_t i = 0; i < 9; ++i) data[pos + i] = data[pos - 9 + i];
        size_t far = pos - 400;
        for (size_t i = 0; i < 8; ++i) data[far + i] = data[pos + i];
        data[far + 8] = static_cast<uint8_t>(data[pos + 8] ^ 1);
        for (int f = 1; f <= 4; ++f) {
            Bytes s = stream_of(data, f);
            EXPECT_TRUE(s == reference_intermediate(data, f)) << pos << " factor " << f;
            bool found = false;
            for (const Token& t : tokens_of(s, f)) found = found || (t.length == 9 && t.distance == 9);
            EXPECT_TRUE(found) << pos << " factor " << f;
        }
    }
}

TEST(ReduceSearch, StreamDoesNotDependOnTheBlocking) {
    // A file whose length is a multiple of both block sizes ends with a last
    // cycle over an empty block; cutting it anywhere changes only the tail.
    Bytes data = text_bytes(65536, 21);
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(stream_of(data, f), reference_intermediate(data, f)) << f;
}

}  // namespace
