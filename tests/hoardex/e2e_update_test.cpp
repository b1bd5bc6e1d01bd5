// Updating, freshening, deleting, moving and -i end to end, with every row
// of the marking table.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

// Runs hoardex command lines in a fresh Workspace and checks the exit code, the archive read back
// and the files left on disk. Most tests start from make_archive, so what counts as older or newer
// is measured against entries dated kOld + 1000. Contents differ between versions, so the decoded
// text tells which one an entry holds. Exit code 12 stands for a run that found nothing to do.
QUICK_TESTS();

namespace {

constexpr long kOld = 1600000000;  // even seconds: DOS times have 2-second steps
// Later than the kOld + 1000 of the archived files, so a file given this time is newer than its
// entry under -u and -f.
constexpr long kNew = 1700000000;

// An archive ARC.ZIP holding A.TXT and B.TXT as they were at kOld+1000.
void make_archive(Workspace& w) {
    w.put_text("a.txt", "version one of a\n");
    w.put_text("b.txt", "version one of b\n");
    // The time is set after the write, because writing the file would move its modification time
    // again.
    set_mtime(w.path("a.txt"), kOld + 1000);
    set_mtime(w.path("b.txt"), kOld + 1000);
    ASSERT_EQ(w.run("ARC A.TXT B.TXT").exit_code, 0);
}

// A missing entry gives empty content, so a comparison with the non-empty text a test expects
// fails instead of dereferencing null.
Bytes decoded(const ZipArchive& z, const std::string& name) {
    const ZipEntry* e = find_zip_entry(z, name);
    if (!e) return {};
    return decode_entry(*e).content;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The three files stand for the three situations of the table: a.txt is older than its entry (kOld
// against kOld + 1000), b.txt is newer, and c.txt has no entry. One run with *.TXT therefore
// checks all three for an option.
TEST(MarkingTable, EachRunKindReplacesAddsOrPassesOver) {
    struct Case {
        const char* options;
        bool a_replaced, b_replaced, c_added;
    } cases[] = {
        {"", true, true, true},  // neither -u nor -f: every match replaces, even an older file
        {"-a", true, true, true},
        {"-u", false, true, true},   // only strictly newer files replace
        {"-f", false, true, false},  // freshen never adds
    };
    for (const Case& c : cases) {
        // Each case needs its own workspace, since a replaced or added entry would change the
        // starting state of the next option.
        Workspace w;
        make_archive(w);
        w.put_text("a.txt", "version two of a\n");
        w.put_text("b.txt", "version two of b\n");
        w.put_text("c.txt", "new file c\n");
        set_mtime(w.path("a.txt"), kOld);  // older than its entry
        set_mtime(w.path("b.txt"), kNew);  // newer
        RunResult r = w.run(std::string(c.options) + " ARC *.TXT");
        ASSERT_EQ(r.exit_code, 0) << c.options << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        EXPECT_EQ(text(decoded(z, "A.TXT")), c.a_replaced ? "version two of a\n" : "version one of a\n") << c.options;
        EXPECT_EQ(text(decoded(z, "B.TXT")), c.b_replaced ? "version two of b\n" : "version one of b\n") << c.options;
        EXPECT_EQ(find_zip_entry(z, "C.TXT") != nullptr, c.c_added) << c.options;
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        // Replaced entries keep their place; new ones follow.
        std::vector<std::string> names = entry_names(z);
        // Positions 0 and 1 are fixed even where C.TXT is added, because it has to come after
        // both.
        EXPECT_EQ(names[0], "A.TXT");
        EXPECT_EQ(names[1], "B.TXT");
    }
}

TEST(MarkingTable, EqualDateIsNotNewer) {
    Workspace w;
    make_archive(w);
    w.put_text("a.txt", "changed but same date\n");
    // Only the content differs; the time equals the entry's, so the date alone decides and the
    // changed text is not taken.
    set_mtime(w.path("a.txt"), kOld + 1000);
    RunResult r = w.run("-u ARC A.TXT");
    EXPECT_EQ(r.exit_code, 12) << r.output;  // nothing to do
    // Works on the same archive as the -u run, which had nothing to do and so left the date as it
    // was.
    RunResult f = w.run("-f ARC A.TXT");
    EXPECT_EQ(f.exit_code, 12) << f.output;
}

TEST(MarkingTable, CaseOfTheDiskNameDoesNotMatter) {
    Workspace w;
    make_archive(w);
    // On a file system that tells case apart, a.txt and A.txt would both match A.TXT, so the first
    // has to go.
    std::filesystem::remove(w.path("a.txt"));
    w.put_text("A.txt", "upper case on disk\n");
    set_mtime(w.path("A.txt"), kNew);
    ASSERT_EQ(w.run("-u ARC A.TXT").exit_code, 0);
    ZipArchive z = w.zip("ARC.ZIP");
    // Still two entries: the file replaced A.TXT in place and was not added under a second
    // spelling.
    EXPECT_EQ(entry_names(z), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(text(decoded(z, "A.TXT")), "upper case on disk\n");
}

TEST(MarkingTable, NewFileMatchedTwiceIsAddedOnce) {
    Workspace w;
    w.put_text("x.txt", "x\n");
    // All three patterns match x.txt, and no archive exists yet, so this also covers the run that
    // creates it.
    ASSERT_EQ(w.run("ARC X.TXT *.TXT X.*").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"X.TXT"}));
}

TEST(DeleteEntries, MatchingNothingRewritesTheSameEntries) {
    Workspace w;
    make_archive(w);
    ZipArchive before = w.zip("ARC.ZIP");
    // A pattern without a match still ends with 0, unlike -d with no pattern at all, which gives
    // 12.
    RunResult r = w.run("-d ARC NOSUCH.*");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive after = w.zip("ARC.ZIP");
    // Must stop the test on failure, since the loop below indexes both entries.
    ASSERT_EQ(after.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after.entries[i].name, before.entries[i].name);
        EXPECT_EQ(after.entries[i].data, before.entries[i].data);
        EXPECT_EQ(after.entries[i].crc, before.entries[i].crc);
    }
}

TEST(DeleteEntries, DeletesWhatMatchesAndEverything) {
    Workspace w;
    make_archive(w);
    // The pattern is in lower case and the entry in upper case; matching ignores the difference.
    RunResult r = w.run("-d ARC a.txt");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Deleting: A.TXT"), std::string::npos) << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"B.TXT"}));
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    ASSERT_EQ(w.run("-d ARC *.*").exit_code, 0);
    // Deleting the last entry keeps the file: an empty ZIP without a comment is just its 22-byte
    // end of central directory record.
    EXPECT_EQ(read_file(w.path("ARC.ZIP")).size(), 22u);  // only the end record
    RunResult none = w.run("-d ARC");
    EXPECT_EQ(none.exit_code, 12);
    RunResult missing = w.run("-d NOSUCH X");
    EXPECT_EQ(missing.exit_code, 13);
    // A failed delete must not leave a new archive behind under the name it was given.
    EXPECT_FALSE(file_exists(w.path("NOSUCH.ZIP")));
}

TEST(MoveFiles, StoredAndMatchedFilesAreDeleted) {
    Workspace w;
    make_archive(w);
    w.put_text("c.txt", "new\n");
    // Under -u: A.TXT is unchanged (not newer) but matched, C.TXT is new.
    RunResult r = w.run("-mu ARC A.TXT C.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(file_exists(w.path("a.txt")));
    EXPECT_FALSE(file_exists(w.path("c.txt")));
    // b.txt has an entry in the archive too, but the command did not name it, so -m leaves it
    // alone.
    EXPECT_TRUE(file_exists(w.path("b.txt")));
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

// With -m the run ends with 0, not the 12 that -u alone gives when no file is newer, because the
// matched files are still deleted. The archive has to stay the same byte for byte.
TEST(MoveFiles, NothingNewUnderUpdateStillDeletesTheMatchedFiles) {
    Workspace w;
    make_archive(w);
    Bytes before = read_file(w.path("ARC.ZIP"));
    RunResult r = w.run("-mu ARC *.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
    EXPECT_FALSE(file_exists(w.path("a.txt")));
    EXPECT_FALSE(file_exists(w.path("b.txt")));
}

TEST(ArchiveBit, OnlyFilesWithTheArchiveAttributeAreTaken) {
    Workspace w;
    w.put_text("a.txt", "a\n");
    w.put_text("b.txt", "b\n");
    // Freshly written files count as having the attribute, so the first run takes both and then
    // clears it.
    ASSERT_EQ(w.run("-i ARC *.TXT").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // Their archive attribute is now clear: nothing to do.
    EXPECT_EQ(w.run("-i ARC *.TXT").exit_code, 12);
    // Changing a file sets it again.
    w.put_text("b.txt", "b changed\n");
    set_mtime(w.path("b.txt"), kNew);
    RunResult r = w.run("-i ARC *.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // A.TXT was not touched after the first run, so the output must not mention it even though
    // *.TXT matches it.
    EXPECT_EQ(r.output.find("A.TXT"), std::string::npos) << r.output;
    EXPECT_EQ(text(decoded(w.zip("ARC.ZIP"), "B.TXT")), "b changed\n");
}

}  // namespace
