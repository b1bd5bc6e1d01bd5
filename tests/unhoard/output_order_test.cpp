// unhoard's messages with both streams in one pipe (2>&1 | ...): each comes
// whole and right next to the line of its entry, in an archive of 3,000
// entries where a few fail, in every mode.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "tests/unhoard/run_unhoard.h"

QUICK_TESTS();

namespace {

struct Crowd {
    ScratchDir dir;
    std::map<size_t, std::string> broken;  // entry number: the message's start
    Crowd() {
        std::vector<CraftEntry> entries;
        for (size_t i = 0; i < 3000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "F%04zu.TXT", i);
            CraftEntry e = stored_entry(name, std::string(i % 37, 'x') + "\r\n");
            if (i == 17 || i == 1500 || i == 2990) {
                e.crc ^= 0x5A5A;
                broken[i] = std::string("unhoard: C.ZIP: ") + name + ": CRC-32 is ";
            } else if (i == 2200) {
                e.method = 12;
                broken[i] = std::string("unhoard: C.ZIP: ") + name + ": ";
            }
            entries.push_back(e);
        }
        write_file(dir.file("C.ZIP"), craft_zip(entries));
    }
};

// The line of entry i in -t output, and the one of its file when extracted.
std::string tested_line_end(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "  F%04zu.TXT", i);
    return name;
}

size_t find_line(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
    for (size_t k = from; k < lines.size(); ++k)
        if (lines[k].rfind(prefix, 0) == 0) return k;
    return std::string::npos;
}

size_t find_line_ending(const std::vector<std::string>& lines, const std::string& suffix) {
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].size() >= suffix.size() &&
            lines[k].compare(lines[k].size() - suffix.size(), suffix.size(), suffix) == 0)
            return k;
    return std::string::npos;
}

TEST(UnhoardOutputOrder, EachMessageComesWholeNextToItsEntry) {
    Crowd c;
    // Testing: the message follows its entry's line at once.
    RunResult t = run_command(shell_quote(UNHOARD_BIN) + " -t C.ZIP 2>&1 | cat", c.dir.path);
    std::vector<std::string> lines = lines_of(t.output);
    ASSERT_EQ(lines.size(), 1 + 3000 + 4 + 1) << t.output.substr(0, 2000);
    size_t messages_before = 0;
    for (const auto& [i, message] : c.broken) {
        SCOPED_TRACE(i);
        size_t entry = find_line_ending(lines, tested_line_end(i));
        ASSERT_NE(entry, std::string::npos);
        EXPECT_EQ(entry, 1 + i + messages_before++) << "the lines before hold every entry before and its message";
        ASSERT_LT(entry + 1, lines.size());
        EXPECT_EQ(lines[entry + 1].rfind(message, 0), 0u) << lines[entry + 1];
    }
    // Extracting: the message stands between the lines of the entries
    // before and after it.
    RunResult x = run_command(shell_quote(UNHOARD_BIN) + " -d OUT C.ZIP 2>&1 | cat", c.dir.path);
    lines = lines_of(x.output);
    ASSERT_EQ(lines.size(), 3000u) << x.output.substr(0, 2000);
    for (const auto& [i, message] : c.broken) {
        SCOPED_TRACE(i);
        char before[40], after[40];
        std::snprintf(before, sizeof before, " extracted: F%04zu.TXT", i - 1);
        std::snprintf(after, sizeof after, " extracted: F%04zu.TXT", i + 1);
        size_t k = find_line(lines, before);
        ASSERT_NE(k, std::string::npos);
        ASSERT_LT(k + 2, lines.size());
        EXPECT_EQ(lines[k + 1].rfind(message, 0), 0u) << lines[k + 1];
        EXPECT_EQ(lines[k + 2], after);
    }
    // Piping the data: the message follows the data of its entry (which
    // went out before its CRC-32 could be checked).
    RunResult p = run_command(shell_quote(UNHOARD_BIN) + " -p C.ZIP 'F001[6-8].TXT' 2>&1 | cat", c.dir.path);
    lines = lines_of(p.output);
    ASSERT_EQ(lines.size(), 4u) << p.output;
    EXPECT_EQ(lines[0], std::string(16, 'x') + "\r");
    EXPECT_EQ(lines[1], std::string(17, 'x') + "\r");
    EXPECT_EQ(lines[2].rfind(c.broken[17], 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], std::string(18, 'x') + "\r");
}

}  // namespace
