// The DOS wildcard matcher: the documented example table and the edges of
// its base, dot and extension steps.
#include "archiver/select/wildcard.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// All rows share one EXPECT_EQ, so a failure's line number can't tell them apart; the printed
// pattern and name do.
void expect_cases(const MatchCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(wild_match(cases[i].pattern, cases[i].name), cases[i].matches)
            << "pattern \"" << cases[i].pattern << "\" name \"" << cases[i].name << "\"";
}

// A few rows look alike but differ, and a change to the matcher must keep both sides. "*" stops at
// the dot and so fails on ABC.TXT, while "*.*" accepts ABC without a dot. "*.?" rejects ABC, yet
// "A.?" accepts A. "*.TX?" accepts A.TX, but with a star after the '?' it no longer does.
TEST(WildMatch, FollowsTheExampleTable) {
    const MatchCase cases[] = {
        {"*.*", "ABC", true},     {"*.*", "ABC.TXT", true},     {"*", "ABC", true},
        {"*", "ABC.TXT", false},  {"*.", "ABC", true},          {"ABC", "ABC.TXT", false},
        {"ABC.", "ABC", true},    {"ABC.*", "ABC", true},       {"A?C", "AB", false},
        {"A??", "A", true},       {"A?.TXT", "A.TXT", true},    {"A*B.TXT", "AXB.TXT", false},
        {"*.T?T", "A.TXT", true}, {"*.TX?", "A.TX", true},      {"*.TX?*", "A.TX", false},
        {"*.?", "ABC", false},    {"A.?", "A", true},           {"*.C*", "A.CPP", true},
        {"*.*X", "ABC", true},    {"SUB/*.*", "SUB/A.B", true}, {"*.TXT", "abc.txt", false},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// A '?' may stand for nothing only once the base or extension has run out. Eight of them take
// LONGNAME exactly and README with two to spare, but not the ten letters of LONGERNAME. In
// "*.TX?Z" the Z still needs a character, so A.TX fails.
TEST(WildMatch, QuestionMarksMatchOneCharacterOrNothingAtTheEnd) {
    const MatchCase cases[] = {
        {"????????.???", "README.TXT", true},
        {"????????.???", "LONGNAME.TXT", true},
        {"????????.???", "LONGERNAME.TXT", false},  // a base longer than the '?'s
        {"????????.???", "README.TEXT", false},
        {"*.TX??", "A.TX", true},  // several trailing '?' at the end of the name
        {"*.TX?Z", "A.TX", false},
        {"A?", "AB.C", false},  // no extension in the pattern
        {"A???", "AB", true},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// The star takes the whole rest of the base, so a literal after it has nothing left to match, even
// when the name is just B. "*?*" still passes because its '?' may match nothing.
TEST(WildMatch, LiteralAfterStarInTheBaseNeverMatches) {
    const MatchCase cases[] = {
        {"*B", "AB", false}, {"*B", "B", false}, {"A*", "ABCDEF", true}, {"A*.C", "AXYZ.C", true}, {"*?*", "ABC", true},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// A.TXT.BAK has the base A and the extension TXT.BAK. Later dots are ordinary characters, which is
// why the '?' in "*.B?C" can take the second dot of A.B.C.
TEST(WildMatch, OnlyTheFirstDotSeparatesTheExtension) {
    const MatchCase cases[] = {
        {"*.TXT", "A.TXT.BAK", false}, {"*.TXT.BAK", "A.TXT.BAK", true}, {"*.*", "A.B.C", true},
        {"A.B", "A.B.C", false},       {"*.B?C", "A.B.C", true},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// A leading dot means an empty base: "*.X" matches .X, while "*" leaves the dot and extension
// unmatched.
TEST(WildMatch, EmptyTextsAndDotNames) {
    const MatchCase cases[] = {
        {"", "", true},      {"", "A", false},   {"*", "", true},     {"A", "", false}, {"*.*", ".", true},
        {"*.*", "..", true}, {"*", ".X", false}, {"*.X", ".X", true}, {"?", "", true},  {".", "", true},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// 0xE4 and 0xC4 differ only in bit 0x20, as a and A do, so any case folding would wrongly make
// them equal.
TEST(WildMatch, ComparesBytesExactly) {
    const MatchCase cases[] = {
        {"A.TXT", "a.txt", false},
        {"\xE4.TXT", "\xE4.TXT", true},
        {"\xE4.TXT", "\xC4.TXT", false},
        {"?.TXT", "\xE4.TXT", true},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
