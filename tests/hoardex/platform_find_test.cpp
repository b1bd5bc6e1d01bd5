// The directory search: which entries a pattern and an attribute mask find,
// how they are named, and in which order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// Real files are written into a scratch directory, searched with dos_find_first and dos_find_next,
// and the collected names compared as whole lists, so an extra, missing or misplaced entry fails
// alike. Most tests share one fixture tree; the last two build their own directory because they
// change the working directory or need pipes and links. Tests that look at attributes, error codes
// or search state drive a DosFindData by hand, and there a search left before its end is closed
// explicitly.
QUICK_TESTS();

namespace {

// dos_find_first already fills in the first match, so the name is stored before dos_find_next is
// called. A failed first call gives an empty list, whether nothing matched or the directory is
// missing; tests that must tell these apart read dos_last_error themselves.
std::vector<std::string> find_all(const std::string& pattern, uint8_t mask) {
    std::vector<std::string> names;
    DosFindData found;
    if (dos_find_first(pattern.c_str(), mask, &found)) {
        do names.push_back(found.name);
        while (dos_find_next(&found));
    }
    return names;
}

using Names = std::vector<std::string>;

// A directory of files with and without extensions, a non-8.3 name, a
// hidden file, a subdirectory and names of both cases.
struct FindFixture : ::testing::Test {
    ScratchDir dir;
    void SetUp() override {
        // Each file holds its own name as text, which fixes its size: "c.doc" is 5 bytes, the size
        // checked further down.
        for (const char* name : {"readme", "a.txt", "B.TXT", "c.doc", "longname.text", "Zed.TXT", ".hidden"})
            write_text(dir.file(name), name);
        std::filesystem::create_directory(dir.file("sub"));
        write_text(dir.file("sub/inner.txt"), "inner");
    }
    Names find(const std::string& pattern, uint8_t mask = 0) { return find_all(dir.path + "/" + pattern, mask); }
};

// Sorting happens on the stored names, not the reported ones: "Zed.TXT" precedes "a.txt" because
// 'Z' is 0x5A and 'a' is 0x61, although ZED.TXT would sort after A.TXT. A pattern without an
// extension matches only names without one, so "*" finds just README.
TEST_F(FindFixture, MatchesUpperCasedNamesInOnDiskByteOrder) {
    struct Case {
        const char* pattern;
        Names names;
    } cases[] = {
        // On-disk byte order: upper-case names sort before lower-case ones.
        {"*.*", {"B.TXT", "ZED.TXT", "A.TXT", "C.DOC", "LONGNAME.TEXT", "README"}},
        {"*.TXT", {"B.TXT", "ZED.TXT", "A.TXT"}},
        {"*.txt", {"B.TXT", "ZED.TXT", "A.TXT"}},  // the pattern's case does not matter
        {"*", {"README"}},
        {"*.", {"README"}},
        {"README", {"README"}},
        // Neither the non-8.3 name nor the name without an extension.
        {"????????.???", {"B.TXT", "ZED.TXT", "A.TXT", "C.DOC"}},
        {"*.TEXT", {"LONGNAME.TEXT"}},
        {"LONGNAME.TEXT", {"LONGNAME.TEXT"}},
        {"?.*", {"B.TXT", "A.TXT", "C.DOC"}},
        {"*.EXE", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find(c.pattern), c.names) << c.pattern;
}

// Mask bits add entries to the plain files and never take those away. A leading dot makes a file
// hidden, yet "." and ".." come with the directory bit alone.
TEST_F(FindFixture, AttributeMaskSelectsHiddenAndDirectoryEntries) {
    struct Case {
        uint8_t mask;
        Names names;
    } cases[] = {
        {0x00, {"B.TXT", "ZED.TXT", "A.TXT", "C.DOC", "LONGNAME.TEXT", "README"}},
        {kAttrHidden, {".HIDDEN", "B.TXT", "ZED.TXT", "A.TXT", "C.DOC", "LONGNAME.TEXT", "README"}},
        {kAttrDirectory, {".", "..", "B.TXT", "ZED.TXT", "A.TXT", "C.DOC", "LONGNAME.TEXT", "README", "SUB"}},
        {kAttrReadOnly | kAttrHidden | kAttrDirectory,
         {".", "..", ".HIDDEN", "B.TXT", "ZED.TXT", "A.TXT", "C.DOC", "LONGNAME.TEXT", "README", "SUB"}},
    };
    for (const Case& c : cases) EXPECT_EQ(find("*.*", c.mask), c.names) << "mask " << int(c.mask);
}

TEST_F(FindFixture, ReportsAttributesDateAndSize) {
    chmod(dir.file("c.doc").c_str(), 0444);
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so month 8 is September, the 9 in the packed
    // date.
    t.tm_year = 2001 - 1900;
    t.tm_mon = 8;
    t.tm_mday = 9;
    t.tm_hour = 10;
    t.tm_min = 11;
    t.tm_sec = 12;
    // A negative value lets mktime work out daylight saving itself, so the local hour stays 10.
    t.tm_isdst = -1;
    set_mtime(dir.file("c.doc"), static_cast<long>(mktime(&t)));
    DosFindData found;
    ASSERT_TRUE(dos_find_first((dir.path + "/C.DOC").c_str(), 0, &found));
    EXPECT_STREQ(found.name, "C.DOC");
    EXPECT_EQ(found.attributes, kAttrReadOnly | kAttrArchive);  // read-only files are always found
    EXPECT_EQ(found.size, 5u);
    // Years count from 1980 above four month bits and five day bits: 21 * 512 + 9 * 32 + 9 =
    // 11049.
    EXPECT_EQ(found.date, ((2001 - 1980) << 9) | (9 << 5) | 9);
    // Seconds are kept in steps of two, so 12 is stored as 6.
    EXPECT_EQ(found.time, (10 << 11) | (11 << 5) | 6);
    EXPECT_FALSE(dos_find_next(&found));
    EXPECT_EQ(dos_last_error(), dos_no_more_files);

    ASSERT_TRUE(dos_find_first((dir.path + "/SUB").c_str(), kAttrDirectory, &found));
    EXPECT_EQ(found.attributes, kAttrDirectory);
    dos_find_close(&found);
}

TEST_F(FindFixture, SystemFilesOnlyWithTheSystemBit) {
    ASSERT_TRUE(dos_set_attributes(dir.file("readme").c_str(), kAttrSystem | kAttrArchive));
    // The bit is read back because a successful set call alone does not show that the file system
    // kept it.
    if (!(dos_get_attributes(dir.file("readme").c_str()) & kAttrSystem))
        GTEST_SKIP() << "no extended attributes on this file system";
    EXPECT_EQ(find("README"), Names{});
    EXPECT_EQ(find("README", kAttrSystem), Names{"README"});
}

TEST_F(FindFixture, DirectoryPartOfAnotherCase) {
    EXPECT_EQ(find("SUB/*.*"), Names{"INNER.TXT"});
    EXPECT_EQ(find("Sub/inner.TXT"), Names{"INNER.TXT"});
}

TEST_F(FindFixture, MissingDirectoryFindsNothing) {
    DosFindData found;
    EXPECT_FALSE(dos_find_first((dir.path + "/NOWHERE/*.*").c_str(), 0x16, &found));
    EXPECT_EQ(dos_last_error(), dos_path_not_found);
    EXPECT_EQ(found.state, nullptr);
    EXPECT_FALSE(dos_find_first((dir.path + "/README/*.*").c_str(), 0x16, &found));
    EXPECT_FALSE(dos_find_first((dir.path + "/*.EXE").c_str(), 0x16, &found));
    // An existing directory without a match gives a different error from a missing directory.
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
}

TEST_F(FindFixture, SearchEndedEarlyReleasesItsState) {
    DosFindData found;
    ASSERT_TRUE(dos_find_first((dir.path + "/*.*").c_str(), 0, &found));
    EXPECT_NE(found.state, nullptr);
    dos_find_close(&found);  // the leak checker watches this
    EXPECT_EQ(found.state, nullptr);
}

TEST_F(FindFixture, DriveLetterPrefixIsPartOfTheNames) {
    write_text(dir.file("c:note.txt"), "x");
    // The prefix must match the start of the stored name "c:note.txt" in either case, and is
    // dropped from the result; files without it stay out even for "C:*.*".
    EXPECT_EQ(find("C:*.TXT"), Names{"NOTE.TXT"});
    EXPECT_EQ(find("C:*.*"), Names{"NOTE.TXT"});
}

TEST(PlatformFind, EmptyDirectoryPartIsTheCurrentDirectory) {
    ScratchDir dir;
    write_text(dir.file("here.dat"), "x");
    std::string old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    Names names = find_all("*.DAT", 0);
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked.
    std::filesystem::current_path(old);
    EXPECT_EQ(names, Names{"HERE.DAT"});
}

TEST(PlatformFind, ReportsOnlyFilesAndRealDirectories) {
    ScratchDir dir;
    write_text(dir.file("file"), "x");
    std::filesystem::create_directory(dir.file("real"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("file", dir.file("tofile").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.file("loop").c_str()), 0);  // entering it would never end
    ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
    // A link to a file counts as a file, while the link to a directory, the dangling link and the
    // pipe are left out. The parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(find_all(dir.path + "/*.*", kAttrDirectory | kAttrHidden), (Names{".", "..", "FILE", "REAL", "TOFILE"}));
}

}  // namespace
