// The tests' implode encoder against the two packaged readers that read
// method 6: every stream of the table of forms, all in one archive, read
// byte for byte by Info-ZIP unzip and by 7zz.  The table must reach every
// form, or the proof would leave a form out.  And the damaged streams that
// unhoard refuses, both readers refuse.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/harness.h"
#include "tests/support/implode_cases.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

QUICK_TESTS();

namespace {

Bytes archive_of(const std::vector<ImplodeCase>& cases) {
    std::vector<CraftEntry> entries;
    for (const ImplodeCase& c : cases) {
        CraftEntry e = entry_of(c.name, 6, c.stream.data, c.stream.content);
        e.flags = c.form.flags();
        e.needed = 10;
        entries.push_back(e);
    }
    return craft_zip(entries);
}

TEST(ImplodeEncoder, TheTableReachesEveryForm) {
    std::set<std::string> corners;
    std::set<std::string> names;
    unsigned forms_with_16_bits[4] = {}, forms_ending_at_a_byte[4] = {};
    for (const ImplodeCase& c : implode_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.stream.error.empty()) << c.stream.error;
        EXPECT_TRUE(names.insert(c.name).second) << "a name twice";
        const unsigned form = (c.form.big_window ? 1 : 0) | (c.form.literal_tree ? 2 : 0);
        forms_with_16_bits[form] += c.stream.longest_code == 16;
        forms_ending_at_a_byte[form] += c.stream.padding_bits == 0 && !c.stream.content.empty();
        size_t at = 0;
        while (at <= c.corners.size()) {
            size_t comma = c.corners.find(',', at);
            if (comma == std::string::npos) comma = c.corners.size();
            corners.insert(c.corners.substr(at, comma - at));
            at = comma + 1;
        }
    }
    for (unsigned form = 0; form < 4; ++form) {
        EXPECT_GT(forms_with_16_bits[form], 0u) << "form " << form;
        EXPECT_GT(forms_ending_at_a_byte[form], 0u) << "form " << form;
    }
    for (const char* corner :
         {"window-4k", "window-8k", "two-trees", "three-trees", "shortest-copy", "longest-copy", "extra-length-byte",
          "farthest-distance", "overlapping-copy", "one-bit-codes", "16-bit-codes", "flat-trees", "one-token",
          "ends-at-a-byte", "empty", "copy-before-start"})
        EXPECT_TRUE(corners.count(corner)) << "no stream reaches " << corner;
}

// The encoder's own checks: a copy the form can't send, and a tree given
// that is not complete, are refused.
TEST(ImplodeEncoder, RefusesWhatTheFormCannotSend) {
    const ImplodeForm small{false, false}, three{true, true};
    const std::vector<ImplodeToken> some = {literal_token('a'), literal_token('b'), literal_token('c')};
    struct Case {
        const char* what;
        ImplodeForm form;
        ImplodeToken copy;
    } cases[] = {{"too short for two trees", small, copy_token(1, 1)},
                 {"too short for three trees", three, copy_token(2, 1)},
                 {"too long", small, copy_token(2 + 63 + 256, 1)},
                 {"past the window", small, copy_token(2, 4097)}};
    for (const Case& c : cases) {
        std::vector<ImplodeToken> t = some;
        t.push_back(c.copy);
        EXPECT_FALSE(implode_tokens(t, c.form).error.empty()) << c.what;
    }
    std::vector<uint8_t> short_by_one = flat_tree(64);
    short_by_one.back() = 7;
    EXPECT_FALSE(implode_tokens(some, small, {{}, short_by_one, {}}).error.empty());
    EXPECT_TRUE(implode_tokens(some, small, {{}, flat_tree(64), deep_tree(64, 16)}).error.empty());
}

void expect_read_by(const std::string& reader, const std::string& command_after_archive) {
    const std::vector<ImplodeCase> cases = implode_cases();
    ScratchDir dir;
    write_file(dir.file("IMPLODE.ZIP"), archive_of(cases));
    RunResult r = run_command(command_after_archive, dir.path);
    EXPECT_EQ(r.exit_code, 0) << reader << ": " << r.output;
    for (const ImplodeCase& c : cases) {
        SCOPED_TRACE(reader + " on " + c.name + " (" + c.corners + ")");
        ASSERT_TRUE(file_exists(dir.file("out/" + c.name)));
        EXPECT_TRUE(read_file(dir.file("out/" + c.name)) == c.stream.content);
    }
}

TEST(ImplodeReaders, UnzipReadsEveryStream) {
    REQUIRE_TOOL("unzip");
    expect_read_by("unzip", "unzip -qq -o IMPLODE.ZIP -d out && unzip -tqq IMPLODE.ZIP");
}

TEST(ImplodeReaders, SevenZipReadsEveryStream) {
    REQUIRE_TOOL("7zz");
    expect_read_by("7zz", "7zz x -y -bd -bso0 -oout IMPLODE.ZIP && 7zz t -bd -bso0 IMPLODE.ZIP");
}

// The streams unhoard refuses, the two readers refuse too: trees with a
// code too many or too few, a last copy running past the size, a stream
// cut short.  (A copy from before the first byte they read as zeros, as
// unhoard does: the table of forms has such streams.)
TEST(ImplodeReaders, RefuseTheStreamsUnhoardRefuses) {
    REQUIRE_TOOL("unzip");
    REQUIRE_TOOL("7zz");
    const ImplodeForm f{false, false};
    const std::vector<ImplodeToken> abc = {literal_token('a'), literal_token('b'), literal_token('c')};
    std::vector<uint8_t> incomplete = flat_tree(64), over_full = flat_tree(64);
    for (int i = 0; i < 16; ++i) {
        incomplete[i] = 7;
        over_full[i] = 5;
    }
    const ImplodeStream past = implode_tokens({abc[0], abc[1], abc[2], copy_token(5, 3)}, f);
    ImplodeStream cut = implode(text_bytes(3000, 7010), f);
    cut.data.resize(cut.data.size() - 3);
    struct Case {
        const char* what;
        Bytes data;
        Bytes content;  // what the entry's size and CRC-32 are of
    } cases[] = {
        {"an incomplete length tree", implode_tokens(abc, f, {{}, incomplete, {}}).data, {'a', 'b', 'c'}},
        {"an over-full length tree", implode_tokens(abc, f, {{}, over_full, {}}).data, {'a', 'b', 'c'}},
        {"a last copy past the size", past.data, Bytes(past.content.begin(), past.content.begin() + 6)},
        {"a stream cut short", cut.data, cut.content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        CraftEntry e = entry_of("BAD.BIN", 6, c.data, c.content);
        e.flags = f.flags();
        write_file(dir.file("BAD.ZIP"), craft_zip({e}));
        EXPECT_NE(run_command("unzip -tqq BAD.ZIP", dir.path).exit_code, 0);
        EXPECT_NE(run_command("7zz t -bd -bso0 -bse0 BAD.ZIP", dir.path).exit_code, 0);
        EXPECT_EQ(run_command(shell_quote(UNHOARD_BIN) + " -t BAD.ZIP", dir.path).exit_code, 4);
    }
}

}  // namespace
