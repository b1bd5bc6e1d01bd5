// The wildcard matcher: the documented example table and the edges of its
// base, dot and extension steps on names of at most one dot (DOS's rule,
// proved unchanged against a copy of the matcher as it was before names
// with several dots got their own rule), and the last-dot rule of names
// with several dots.
#include "archiver/select/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_tier.h"

QUICK_TESTS();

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

TEST(WildMatch, SeveralDotsPutTheExtensionAfterTheLastDot) {
    const MatchCase cases[] = {
        {"*.TXT", "A.TXT.BAK", false},
        {"*.TXT.BAK", "A.TXT.BAK", true},
        {"*.*", "A.B.C", true},
        {"A.B", "A.B.C", false},
        // The extension is C: B?C is no longer matched across the first dot.
        {"*.B?C", "A.B.C", false},
        {"*.B.C", "A.B.C", true},
        {"*.GZ", "NEWS.DEBIAN.GZ", true},
        {"*.GZ", "README.MD.GZ", true},
        {"*.DEBIAN.GZ", "NEWS.DEBIAN.GZ", true},
        {"*.TAR.GZ", "X.TAR.GZ", true},
        {"*.TAR", "X.TAR.GZ", false},
        {"*.G?", "X.TAR.GZ", true},
        {"*.GZ?", "X.TAR.GZ", true},  // '?' matches nothing at the end, as in a DOS extension
        {"*.G*", "X.TAR.GZ", true},
        {"*.T*", "X.TAR.GZ", false},
        {"X.*", "X.TAR.GZ", false},  // the base is X.TAR
        {"X*.*", "X.TAR.GZ", true},
        {"X.*.*", "X.TAR.GZ", true},
        {"?.TAR.GZ", "X.TAR.GZ", true},
        {"X?TAR.GZ", "X.TAR.GZ", true},  // '?' takes a dot of the base
        {"*", "X.TAR.GZ", false},        // no dot in the pattern: no extension, as on DOS
        {"*", "X.TAR.", true},           // ends in a dot: the extension is empty
        {"*.", "X.TAR.", true},
        {"*.GZ", "X.TAR.", false},
        {"*R.GZ", "X.TAR.GZ", true},  // a literal after '*' matches here, unlike a DOS base
        {"*Q.GZ", "X.TAR.GZ", false},
        {"*.*", ".X.Y", true},
        {"*.Y", ".X.Y", true},
        {"*.GZ", "x.tar.gz", false},  // still bytes: callers upper-case both sides
        {"SUB/*.GZ", "SUB/X.TAR.GZ", true},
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

// The matcher as it was before names with several dots got a rule of their
// own: DOS's rule for every name, the first dot ending the base.
namespace old_rule {

bool is_end_or_dot(char c) { return c == '\0' || c == '.'; }
bool is_wild(char c) { return c == '*' || c == '?'; }

bool match_extension(const char* p, const char* n) {
    for (;;) {
        char c = *n;
        char q = *p;
        if (q == c || q == '?') {
            if (c != '\0') {
                ++n;
                ++p;
                continue;
            }
            if (q == '\0') return true;
            if (p[1] == '\0') return true;
            if (p[1] != '?') return false;
            ++p;
            continue;
        }
        return q == '*';
    }
}

bool match_dot(const char* p, const char* n) {
    char c = *n;
    char q = *p;
    if (c == '.') {
        if (!is_end_or_dot(q)) return false;
        ++n;
    }
    if (q == '.') {
        if (!is_end_or_dot(c)) return false;
        ++p;
    }
    return match_extension(p, n);
}

bool match_base_wildcards(const char* p, const char* n) {
    while (is_wild(*p)) ++p;
    while (!is_end_or_dot(*n)) ++n;
    if (*n == '\0' && *p == '.' && p[1] != '\0') return p[1] == '*';
    return match_dot(p, n);
}

bool wild_match(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    for (;;) {
        char c = *n;
        char q = *p;
        if (is_end_or_dot(c)) return is_wild(q) ? match_base_wildcards(p, n) : match_dot(p, n);
        if (is_end_or_dot(q)) return match_dot(p, n);
        if (q == c || q == '?') {
            ++n;
            ++p;
            continue;
        }
        if (q == '*') return match_base_wildcards(p, n);
        return false;
    }
}

}  // namespace old_rule

// Every text of up to `length` characters over `alphabet`.
std::vector<std::string> texts_over(const std::string& alphabet, size_t length) {
    std::vector<std::string> all{""};
    std::vector<std::string> last{""};
    for (size_t i = 0; i < length; ++i) {
        std::vector<std::string> next;
        for (const std::string& t : last)
            for (char c : alphabet) next.push_back(t + c);
        all.insert(all.end(), next.begin(), next.end());
        last = std::move(next);
    }
    return all;
}

size_t dots_in(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '.')); }

TEST(WildMatch, NamesDosCouldHoldMatchAsTheyAlwaysDid) {
    // Every pattern of up to 6 characters (several dots included) against
    // every name of up to 6 characters with at most one dot, and the 8.3
    // shapes of real names: the answers are the old matcher's, one by one.
    std::vector<std::string> patterns = texts_over("AB.*?", 6);
    std::vector<std::string> names;
    for (const std::string& n : texts_over("AB.", 6))
        if (dots_in(n) <= 1) names.push_back(n);
    for (const char* n : {"README", "README.TXT", "LONGNAME.TXT", "A.TX", ".", "..", ".X", "X.", "CHANGELOG.GZ"})
        names.push_back(n);
    for (const char* p : {"*.TXT", "*.*", "*", "????????.???", "README.*", "*.TAR.GZ", "*.GZ", "A*B.TXT", "*.T?T"})
        patterns.push_back(p);
    size_t compared = 0, differing = 0;
    for (const std::string& p : patterns) {
        for (const std::string& n : names) {
            ++compared;
            if (wild_match(p.c_str(), n.c_str()) != old_rule::wild_match(p.c_str(), n.c_str())) {
                if (++differing <= 10) ADD_FAILURE() << "pattern \"" << p << "\" name \"" << n << "\"";
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << compared;
    EXPECT_GT(compared, 1000000u);
}

}  // namespace
