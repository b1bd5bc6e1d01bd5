// DOS names have no case: every call of the layer that takes a path finds
// the file whatever the case of the name it is given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_all(int handle) {
    std::string out;
    char buf[256];
    long n;
    while ((n = dos_read(handle, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(PlatformNames, OpensAFileUnderAnyCase) {
    ScratchDir dir;
    write_text(dir.file("a.txt"), "lower");
    int h = dos_open(dir.file("A.TXT").c_str(), kOpenRead);
    ASSERT_GT(h, 2);
    EXPECT_EQ(read_all(h), "lower");
    EXPECT_TRUE(dos_close(h));
}

TEST(PlatformNames, ResolvesDirectoryComponentsOfAnotherCase) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("Src/Lib"));
    write_text(dir.file("Src/Lib/util.c"), "int x;");
    int h = dos_open(dir.file("SRC/LIB/UTIL.C").c_str(), kOpenRead);
    ASSERT_GT(h, 2);
    EXPECT_EQ(read_all(h), "int x;");
    dos_close(h);
    EXPECT_EQ(dos_get_attributes(dir.file("src/lib/UTIL.c").c_str()) & kAttrDirectory, 0);
    EXPECT_EQ(dos_get_attributes(dir.file("SRC/LIB").c_str()) & kAttrDirectory, kAttrDirectory);
}

TEST(PlatformNames, PrefersTheExactNameWhenBothExist) {
    ScratchDir dir;
    write_text(dir.file("b.txt"), "lower");
    write_text(dir.file("B.TXT"), "upper");
    int h = dos_open(dir.file("b.txt").c_str(), kOpenRead);
    EXPECT_EQ(read_all(h), "lower");
    dos_close(h);
    // Neither matches exactly: the first in byte order ("B.TXT") is taken.
    h = dos_open(dir.file("B.txt").c_str(), kOpenRead);
    EXPECT_EQ(read_all(h), "upper");
    dos_close(h);
}

TEST(PlatformNames, CreateTruncatesAFileOfAnotherCase) {
    ScratchDir dir;
    write_text(dir.file("Data.Bin"), "old contents");
    int h = dos_create(dir.file("DATA.BIN").c_str());
    ASSERT_GT(h, 2);
    EXPECT_EQ(dos_write(h, "new", 3), 3);
    dos_close(h);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"Data.Bin"});
    EXPECT_EQ(read_file(dir.file("Data.Bin")), (Bytes{'n', 'e', 'w'}));
}

TEST(PlatformNames, CreateMakesANewNameAsGiven) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("out"));
    int h = dos_create(dir.file("OUT/New.Txt").c_str());
    ASSERT_GT(h, 2);
    dos_close(h);
    EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"New.Txt"});
}

TEST(PlatformNames, CreateNewRefusesANameTakenInAnotherCase) {
    ScratchDir dir;
    write_text(dir.file("store.$$$"), "left over");
    EXPECT_EQ(dos_create_new(dir.file("STORE.$$$").c_str()), -1);
    EXPECT_EQ(dos_last_error(), dos_file_exists);
    EXPECT_EQ(read_file(dir.file("store.$$$")).size(), 9u);
    // A symbolic link under the name is taken too, and never written through.
    symlink(dir.file("target").c_str(), dir.file("LINK.$$$").c_str());
    EXPECT_EQ(dos_create_new(dir.file("LINK.$$$").c_str()), -1);
    EXPECT_EQ(dos_last_error(), dos_file_exists);
    EXPECT_FALSE(file_exists(dir.file("target")));
    int h = dos_create_new(dir.file("FRESH.$$$").c_str());
    EXPECT_GT(h, 2);
    dos_close(h);
    EXPECT_TRUE(file_exists(dir.file("FRESH.$$$")));
}

TEST(PlatformNames, DeletesThroughResolution) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("Sub"));
    write_text(dir.file("Sub/old.dat"), "x");
    EXPECT_TRUE(dos_delete(dir.file("SUB/OLD.DAT").c_str()));
    EXPECT_FALSE(file_exists(dir.file("Sub/old.dat")));
    EXPECT_FALSE(dos_delete(dir.file("SUB/OLD.DAT").c_str()));
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
}

TEST(PlatformNames, RenameReplacesATargetOfAnotherCase) {
    ScratchDir dir;
    write_text(dir.file("new.tmp"), "new archive");
    write_text(dir.file("Store.Zip"), "old archive");
    EXPECT_TRUE(dos_rename(dir.file("NEW.TMP").c_str(), dir.file("STORE.ZIP").c_str()));
    // The file keeps its name on disk; no second file beside it.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"Store.Zip"});
    EXPECT_EQ(read_file(dir.file("Store.Zip")).size(), 11u);
}

TEST(PlatformNames, TellsMissingFilesFromRefusedAccess) {
    ScratchDir dir;
    EXPECT_EQ(dos_open(dir.file("NONE.TXT").c_str(), kOpenRead), -1);
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
    EXPECT_EQ(dos_open(dir.file("NODIR/NONE.TXT").c_str(), kOpenRead), -1);
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
    write_text(dir.file("plain"), "x");
    EXPECT_EQ(dos_open(dir.file("PLAIN/NONE.TXT").c_str(), kOpenRead), -1);
    EXPECT_EQ(dos_last_error(), dos_path_not_found);
    // DOS opens files only: a directory is refused, not "missing", so no
    // caller creates a file in its place.
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(dos_open(dir.file("FOLDER").c_str(), kOpenRead), -1);
    EXPECT_EQ(dos_last_error(), dos_access_denied);
    EXPECT_EQ(dos_create(dir.file("FOLDER").c_str()), -1);
    EXPECT_EQ(dos_last_error(), dos_access_denied);
    EXPECT_FALSE(dos_delete(dir.file("FOLDER").c_str()));
    EXPECT_EQ(dos_last_error(), dos_access_denied);
    if (geteuid() != 0) {  // root may write anything
        write_text(dir.file("locked"), "x");
        chmod(dir.file("locked").c_str(), 0444);
        EXPECT_EQ(dos_open(dir.file("LOCKED").c_str(), kOpenReadWrite), -1);
        EXPECT_EQ(dos_last_error(), dos_access_denied);
    }
}

TEST(PlatformNames, DriveLetterIsPartOfTheName) {
    ScratchDir dir;
    int h = dos_create(dir.file("C:NOTE.TXT").c_str());
    ASSERT_GT(h, 2);
    dos_close(h);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"C:NOTE.TXT"});
    EXPECT_NE(dos_get_attributes(dir.file("c:note.txt").c_str()), -1);
}

TEST(PlatformNames, FreeSpaceOfTheFileSystemHoldingThePath) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("Sub"));
    uint64_t before = std::filesystem::space(dir.path).available;
    // A file that does not exist yet is measured through its directory.
    uint64_t got = dos_disk_free(dir.file("SUB/NOT-YET.ZIP").c_str());
    uint64_t after = std::filesystem::space(dir.path).available;
    // Other tests write meanwhile; the space reserved for the superuser
    // (not available) is usually far more than this slack.
    uint64_t slack = 256u << 20;
    EXPECT_GE(got + slack, std::min(before, after));
    EXPECT_LE(got, std::max(before, after) + slack);
    EXPECT_GT(got, 0u);
}

// What a file opened under a DOS name holds, or "(none)".
std::string opened_text(const std::string& path) {
    int h = dos_open(path.c_str(), kOpenRead);
    if (h < 0) return "(none)";
    std::string text = read_all(h);
    dos_close(h);
    return text;
}

// Long enough after a directory's last change that the layer trusts a
// listing of it read now to show every name.
void let_directories_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The layer keeps the names of the directories it looked in.  Whatever
// changes in a tree of lower-case (or mixed-case) names after a first
// open, the next open of the same DOS name finds what a first look would:
// the exact name when it now exists, the first twin in byte order, a file
// renamed in case, a file or directory made since; and nothing for a file
// that is gone.
TEST(PlatformNames, KeptNamesNeverOpenAStaleFile) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::vector<const char*> before;  // files made first (path, text = path)
        std::function<void(const ScratchDir&)> change;
        const char* dos_name;
        const char* expected;  // text of the file opened then
    };
    std::vector<Case> cases = {
        {"exact name made beside",
         {"sub/data.txt"},
         [](const ScratchDir& d) { write_text(d.file("sub/DATA.TXT"), "sub/DATA.TXT"); },
         "SUB/DATA.TXT",
         "sub/DATA.TXT"},
        {"earlier twin made beside",
         {"sub/data.txt"},
         [](const ScratchDir& d) { write_text(d.file("sub/Data.txt"), "sub/Data.txt"); },
         "SUB/DATA.TXT",
         "sub/Data.txt"},
        {"renamed in case",
         {"sub/data.txt"},
         [](const ScratchDir& d) { fs::rename(d.file("sub/data.txt"), d.file("sub/Data.Txt")); },
         "SUB/DATA.TXT",
         "sub/data.txt"},
        {"directory renamed in case",
         {"sub/data.txt"},
         [](const ScratchDir& d) { fs::rename(d.file("sub"), d.file("Sub")); },
         "SUB/DATA.TXT",
         "sub/data.txt"},
        {"exact directory made beside",
         {"sub/data.txt"},
         [](const ScratchDir& d) {
             fs::create_directory(d.file("SUB"));
             write_text(d.file("SUB/DATA.TXT"), "SUB/DATA.TXT");
         },
         "SUB/DATA.TXT",
         "SUB/DATA.TXT"},
        {"directory replaced",
         {"sub/data.txt"},
         [](const ScratchDir& d) {
             fs::rename(d.file("sub"), d.file("old"));
             fs::create_directory(d.file("sub"));
             write_text(d.file("sub/Data.Txt"), "new sub/Data.Txt");
         },
         "SUB/DATA.TXT",
         "new sub/Data.Txt"},
        {"removed",
         {"sub/data.txt"},
         [](const ScratchDir& d) { fs::remove(d.file("sub/data.txt")); },
         "SUB/DATA.TXT",
         "(none)"},
        {"another file made since",
         {"sub/data.txt"},
         [](const ScratchDir& d) { write_text(d.file("sub/more.txt"), "sub/more.txt"); },
         "SUB/MORE.TXT",
         "sub/more.txt"},
        {"twin removed",
         {"sub/Data.txt", "sub/data.txt"},
         [](const ScratchDir& d) { fs::remove(d.file("sub/Data.txt")); },
         "SUB/DATA.TXT",
         "sub/data.txt"},
        {"mixed-case path, file renamed",
         {"Sub/Deep/data.TXT"},
         [](const ScratchDir& d) { fs::rename(d.file("Sub/Deep/data.TXT"), d.file("Sub/Deep/Data.txt")); },
         "SUB/DEEP/DATA.TXT",
         "Sub/Deep/data.TXT"},
    };
    for (bool settled : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (settled ? ", names kept settled" : ", names kept at once"));
            ScratchDir d;
            for (const char* f : c.before) {
                fs::create_directories(fs::path(d.file(f)).parent_path());
                write_text(d.file(f), f);
            }
            if (settled) let_directories_settle();
            // The first file opened twice, so that the layer also expects
            // names of the other case there.
            std::string first = c.before[0];
            for (char& ch : first)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            EXPECT_EQ(opened_text(d.file(first)), c.before[0]);
            EXPECT_EQ(opened_text(d.file(first)), c.before[0]);
            c.change(d);
            if (settled) let_directories_settle();
            EXPECT_EQ(opened_text(d.file(c.dos_name)), c.expected);
            // The other calls that take a path see the same file.
            bool present = std::string(c.expected) != "(none)";
            EXPECT_EQ(dos_get_attributes(d.file(c.dos_name).c_str()) != -1, present);
        }
    }
}

// Changes made one after the other, as fast as they come, within the time
// step of the directory's times: a name made in the same step as the
// listing was read is still found.
TEST(PlatformNames, KeptNamesSeeChangesWithinOneTimeStep) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ScratchDir d;
        std::filesystem::create_directory(d.file("sub"));
        write_text(d.file("sub/data.txt"), "lower");
        ASSERT_EQ(opened_text(d.file("SUB/DATA.TXT")), "lower");
        ASSERT_EQ(opened_text(d.file("SUB/DATA.TXT")), "lower");
        write_text(d.file("sub/DATA.TXT"), "upper");
        EXPECT_EQ(opened_text(d.file("SUB/DATA.TXT")), "upper");
        write_text(d.file("sub/late.txt"), "late");
        EXPECT_EQ(opened_text(d.file("SUB/LATE.TXT")), "late");
    }
}

}  // namespace
