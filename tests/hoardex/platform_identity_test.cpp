// A file's identity and state, the letter-case twins of a name, and
// clearing the archive bit for one state of a file only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_identity.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

bool xattrs_supported(const ScratchDir& dir) {
    std::string probe = dir.file("xattr-probe");
    write_text(probe, "");
    bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
}

DosFileState state_of(const std::string& path) {
    DosFileState s;
    EXPECT_TRUE(dos_path_state(path.c_str(), &s)) << path;
    return s;
}

TEST(FileState, HandleAndPathAgreeAndEveryChangeShows) {
    ScratchDir d;
    std::string p = d.file("data.txt");
    write_text(p, "some bytes\n");
    set_mtime(p, 1600000000);
    int h = dos_open(p.c_str(), kOpenRead);
    ASSERT_GE(h, 0);
    DosFileState from_handle;
    ASSERT_TRUE(dos_handle_state(h, &from_handle));
    dos_close(h);
    DosFileState from_path = state_of(d.file("DATA.TXT"));  // case-insensitive, as every call
    EXPECT_TRUE(dos_same_state(from_handle, from_path));
    EXPECT_EQ(from_path.size, 11u);

    write_text(p, "some bytes\n");  // same bytes, new time
    EXPECT_FALSE(dos_same_state(from_path, state_of(p)));
    set_mtime(p, 1600000000);
    EXPECT_TRUE(dos_same_state(from_path, state_of(p)));
    write_text(p + ".new", "some bytes\n");  // another file, same size and time
    set_mtime(p + ".new", 1600000000);
    std::filesystem::rename(p + ".new", p);
    EXPECT_FALSE(dos_same_state(from_path, state_of(p)));

    DosFileState none;
    EXPECT_FALSE(dos_path_state(d.file("missing").c_str(), &none));
    EXPECT_FALSE(dos_path_state(d.path.c_str(), &none));  // a directory is no file
}

// The state given with the open is the one the handle has, and only a file
// whose size is its content counts as sized: a reader may stop at that size
// only there.
TEST(FileState, OpenGivesTheHandlesStateAndWhetherTheSizeIsTheContent) {
    ScratchDir d;
    write_text(d.file("data.txt"), "some bytes\n");
    write_text(d.file("empty"), "");
    ASSERT_EQ(mkfifo(d.file("pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool sized;
    };
    std::vector<Case> cases = {{d.file("DATA.TXT"), true}, {d.file("empty"), false}, {d.file("pipe"), false}};
    for (const char* pseudo : {"/proc/self/status", "/sys/kernel/mm/transparent_hugepage/enabled"})
        if (access(pseudo, R_OK) == 0) cases.push_back({pseudo, false});
    for (const Case& c : cases) {
        DosOpenedFile opened;
        int h = dos_open_with_state(c.path.c_str(), kOpenRead, &opened);
        ASSERT_GE(h, 0) << c.path;
        DosFileState now;
        ASSERT_TRUE(dos_handle_state(h, &now)) << c.path;
        EXPECT_TRUE(opened.state_known) << c.path;
        EXPECT_TRUE(dos_same_state(opened.state, now)) << c.path;
        EXPECT_EQ(opened.sized, c.sized) << c.path;
        char buffer[64];
        if (c.sized) {
            EXPECT_EQ(dos_read(h, buffer, sizeof buffer), static_cast<long>(opened.state.size)) << c.path;
        }
        dos_close(h);
    }
    DosOpenedFile opened;
    EXPECT_LT(dos_open_with_state(d.file("missing").c_str(), kOpenRead, &opened), 0);
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
    EXPECT_LT(dos_open_with_state(d.path.c_str(), kOpenRead, &opened), 0);  // a directory is no file
}

TEST(CaseTwins, AllNamesOfOneDosNameInByteOrder) {
    ScratchDir d;
    std::filesystem::create_directories(d.file("sub"));
    for (const char* n : {"sub/notes.txt", "sub/NOTES.TXT", "sub/Notes.Txt", "sub/notes.tx", "sub/other.txt"})
        write_text(d.file(n), n);
    std::string base = d.path + "/SUB/";
    EXPECT_EQ(dos_case_twins((base + "notes.TXT").c_str()),
              (std::vector<std::string>{base + "NOTES.TXT", base + "Notes.Txt", base + "notes.txt"}));
    EXPECT_EQ(dos_case_twins((base + "OTHER.TXT").c_str()), std::vector<std::string>{base + "other.txt"});
    EXPECT_TRUE(dos_case_twins((base + "NONE.TXT").c_str()).empty());
    EXPECT_EQ(dos_disk_name((base + "NOTES.TXT").c_str()), "NOTES.TXT");  // the exact name wins
    EXPECT_EQ(dos_disk_name((base + "OTHER.TXT").c_str()), "other.txt");
}

TEST(ArchiveBitForState, ClearedOnlyForTheStateGiven) {
    ScratchDir d;
    if (!xattrs_supported(d)) GTEST_SKIP() << "no user extended attributes here";
    std::string p = d.file("f.txt");
    write_text(p, "read once\n");
    set_mtime(p, 1600000000);
    DosFileState read = state_of(p);
    ASSERT_EQ(dos_get_attributes(p.c_str()), kAttrArchive);

    // Changed since it was read: nothing is changed, the bit stays set.
    write_text(p, "read once, then more\n");
    EXPECT_FALSE(dos_set_attributes_for_state(p.c_str(), kAttrReadOnly, read));
    EXPECT_EQ(dos_get_attributes(p.c_str()), kAttrArchive);

    // In the state read: cleared, and the other bits set as asked.
    write_text(p, "read once\n");
    set_mtime(p, 1600000000);
    EXPECT_TRUE(dos_set_attributes_for_state(p.c_str(), kAttrReadOnly, read));
    EXPECT_EQ(dos_get_attributes(p.c_str()), kAttrReadOnly);
    // Any later change sets it again.
    set_mtime(p, 1600000002);
    EXPECT_EQ(dos_get_attributes(p.c_str()), kAttrReadOnly | kAttrArchive);
}

}  // namespace
