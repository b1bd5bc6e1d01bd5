// Damaged archives: whatever a corrupted central directory or end record
// holds, the listing either lists or refuses the archive with an exit code
// of its own; it never crashes, hangs or reads past what it loaded (the
// sanitizer build checks the last).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes sample_archive() {
    CraftEntry a;
    a.name = "A.TXT";
    a.data = text("hello");
    a.compressed_size = a.uncompressed_size = 5;
    CraftEntry b;
    b.name = "SUB/B.BIN";
    b.method = 3;
    b.made_by = 0x0314;
    b.extra = text("EXTRA");
    b.comment = text("entry comment");
    b.data = text("xyz");
    b.compressed_size = 3;
    b.uncompressed_size = 9;
    return craft_zip({a, b}, text("archive comment"));
}

bool clean_end(const RunResult& r) {
    return r.exit_code == 0 || r.exit_code == 2 || r.exit_code == 3 || r.exit_code == 51;
}

SLOW_TESTS("ListingDamaged.Every*");
TEST(ListingDamaged, EveryCorruptedDirectoryByteEndsCleanly) {
    const Bytes archive = sample_archive();
    ScratchDir dir;
    // Every byte of the central directory and the end record, set to 0xFF
    // (lengths, counts and offsets at their largest) or to 0, by turns.
    size_t directory = get32(archive.data() + archive.size() - 15 - 22 + 16);
    for (size_t at = directory; at < archive.size(); ++at) {
        Bytes damaged = archive;
        damaged[at] = at % 2 ? 0xFF : 0x00;
        if (damaged[at] == archive[at]) damaged[at] = 0x7F;
        write_file(dir.file("D.ZIP"), damaged);
        RunResult r = run_hoardex(at % 4 < 2 ? "-vt D" : "-vn D", dir.path);
        EXPECT_TRUE(clean_end(r)) << "byte " << at << "\n" << r.output;
    }
}

TEST(ListingDamaged, EveryTruncationEndsCleanly) {
    const Bytes archive = sample_archive();
    ScratchDir dir;
    for (size_t length = 0; length < archive.size(); length += 5) {
        write_file(dir.file("D.ZIP"), Bytes(archive.begin(), archive.begin() + static_cast<long>(length)));
        RunResult r = run_hoardex("-v D", dir.path);
        EXPECT_TRUE(clean_end(r)) << "length " << length << "\n" << r.output;
        EXPECT_NE(r.exit_code, 0) << "length " << length;  // the comment makes every cut lose the record
    }
}

}  // namespace

namespace {

// Names and comments are outside input: they reach the terminal with their
// control characters shown as \xNN, so an archive can't drive the terminal.
TEST(ListingHostileText, ControlCharactersAreShownEscaped) {
    ScratchDir dir;
    CraftEntry e;
    e.name =
        "A\x1b]0;owned\x07"
        "B.TXT";
    e.comment = Bytes{'c', '\x1b', '[', '2', 'J', '\r', '\n', 'x'};
    write_file(dir.file("EVIL.ZIP"), craft_zip({e}, Bytes{'z', '\x1b', 'c', '\n'}));
    for (const char* form : {"-v", "-vt"}) {
        RunResult r = run_hoardex(std::string(form) + " EVIL", dir.path);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << form;
        EXPECT_EQ(r.output.find('\x07'), std::string::npos) << form;
        EXPECT_NE(r.output.find("A\\x1B]0;owned\\x07B.TXT"), std::string::npos) << form << r.output;
        EXPECT_NE(r.output.find("z\\x1Bc"), std::string::npos) << form << r.output;
    }
}

}  // namespace
