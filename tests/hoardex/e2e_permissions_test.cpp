// What a new archive keeps of the old one: its mode (set-group-ID bit
// included) whatever the umask, its owner and group (checked when the tests
// run as root, who may set them), and a symbolic link that leads to it; an
// archive with other names (hard links) is refused before anything is
// written.  Every way of putting a new archive in place is tried: the rename
// of an update, the -b copy-back, the -z comment copy, -d, and the DOS 2
// temporary names.  A new archive gets the mode of any new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

namespace fs = std::filesystem;

struct Way {
    const char* name;
    const char* args;
    const char* env;
};

const Way kWays[] = {
    {"update", "ARC B.TXT", ""}, {"-b copy-back", "-bELSE/ ARC B.TXT", ""},        {"-z comment", "-z ARC", ""},
    {"-d", "-d ARC A.TXT", ""},  {"DOS 2", "ARC B.TXT", "HOARDEX_DOS_VERSION=2 "},
};

RunResult run_masked(const Workspace& w, const std::string& mask, const Way& way) {
    return run_command("umask " + mask + "; " + way.env + "exec " + shell_quote(HOARDEX_BIN) + " " + way.args,
                       w.dir.path, "a comment\r\n");
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// The archive ARC.ZIP holding A.TXT, with B.TXT beside it to add, and an
// empty ELSE directory for -b.
void make_archive(Workspace& w) {
    fs::create_directory(w.path("ELSE"));
    w.put("A.TXT", text_bytes(6000, 1));
    w.put("B.TXT", text_bytes(7000, 2));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
}

TEST(Permissions, TheNewArchiveKeepsTheOldModeOwnerAndGroup) {
    bool root = geteuid() == 0;
    for (unsigned mode : {0600u, 0640u, 0664u, 02755u}) {
        for (const char* mask : {"022", "077"}) {
            for (const Way& way : kWays) {
                SCOPED_TRACE(std::string(way.name) + ", mode " + std::to_string(mode) + " (decimal), umask " + mask);
                Workspace w;
                make_archive(w);
                std::string arc = w.path("ARC.ZIP");
                if (root) {
                    ASSERT_EQ(chown(arc.c_str(), 4321, 8765), 0);
                }
                ASSERT_EQ(chmod(arc.c_str(), mode), 0);
                ino_t before = stat_of(arc).st_ino;
                RunResult r = run_masked(w, mask, way);
                ASSERT_EQ(r.exit_code, 0) << r.output;
                struct stat st = stat_of(arc);
                EXPECT_NE(st.st_ino, before) << "the archive was not replaced";
                EXPECT_EQ(st.st_mode & 07777, mode);
                if (root) {
                    EXPECT_EQ(st.st_uid, 4321u);
                    EXPECT_EQ(st.st_gid, 8765u);
                }
                EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP", "B.TXT", "ELSE"}));
                EXPECT_EQ(names_in(w.path("ELSE")), std::vector<std::string>{});
            }
        }
    }
}

TEST(Permissions, ANewArchiveGetsTheModeOfANewFile) {
    for (auto [mask, mode] : {std::pair{"027", 0640u}, std::pair{"002", 0664u}, std::pair{"077", 0600u}}) {
        SCOPED_TRACE(mask);
        Workspace w;
        w.put("A.TXT", text_bytes(6000, 1));
        RunResult r = run_masked(w, mask, Way{"new", "ARC A.TXT", ""});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(stat_of(w.path("ARC.ZIP")).st_mode & 07777, mode);
    }
}

TEST(Links, ASymlinkedArchiveIsUpdatedAtItsTargetAndStaysALink) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Workspace w;
        make_archive(w);
        fs::create_directory(w.path("REAL"));
        fs::rename(w.path("ARC.ZIP"), w.path("REAL/STORE.ZIP"));
        ASSERT_EQ(chmod(w.path("REAL/STORE.ZIP").c_str(), 0640), 0);
        fs::create_symlink("REAL/STORE.ZIP", w.path("ARC.ZIP"));
        RunResult r = run_masked(w, "022", way);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_TRUE(fs::is_symlink(w.path("ARC.ZIP"))) << "the link was replaced by a file";
        EXPECT_EQ(fs::read_symlink(w.path("ARC.ZIP")), "REAL/STORE.ZIP");
        ZipArchive z = w.zip("REAL/STORE.ZIP");
        ASSERT_TRUE(z.ok) << z.error;
        std::string want = std::string(way.args).find("B.TXT") != std::string::npos ? "A.TXT B.TXT"
                           : std::string(way.args).find("-d") == 0                  ? ""
                                                                                    : "A.TXT";
        std::string got;
        for (const std::string& n : entry_names(z)) got += (got.empty() ? "" : " ") + n;
        EXPECT_EQ(got, want);
        if (std::string(way.args).find("-z") == 0) {
            EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), "a comment");
        }
        EXPECT_EQ(stat_of(w.path("REAL/STORE.ZIP")).st_mode & 07777, 0640u);
        EXPECT_EQ(names_in(w.path("REAL")), std::vector<std::string>{"STORE.ZIP"});
        EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP", "B.TXT", "ELSE", "REAL"}));
    }
}

TEST(Links, ALinkToNoFileGetsTheNewArchiveAtItsTarget) {
    Workspace w;
    fs::create_directory(w.path("REAL"));
    w.put("A.TXT", text_bytes(6000, 1));
    fs::create_symlink("REAL/NEW.ZIP", w.path("ARC.ZIP"));
    RunResult r = w.run("ARC A.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(w.path("ARC.ZIP")));
    EXPECT_EQ(entry_names(w.zip("REAL/NEW.ZIP")), std::vector<std::string>{"A.TXT"});
}

// Renaming a new archive into place would leave the other names with the
// old one, and writing it over the old one in place would leave a damaged
// archive after a crash: a hard-linked archive is refused, untouched.
TEST(Links, AHardLinkedArchiveIsRefusedAndLeftAsItWas) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Workspace w;
        make_archive(w);
        fs::create_hard_link(w.path("ARC.ZIP"), w.path("OTHER.ZIP"));
        Bytes before = read_file(w.path("ARC.ZIP"));
        RunResult r = run_masked(w, "022", way);
        EXPECT_EQ(r.exit_code, 15) << r.output;
        EXPECT_NE(r.output.find("hoardex: cannot update ARC.ZIP (it has other names, hard links, that a new archive "
                                "would part from it)"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        EXPECT_EQ(stat_of(w.path("ARC.ZIP")).st_ino, stat_of(w.path("OTHER.ZIP")).st_ino);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP", "B.TXT", "ELSE", "OTHER.ZIP"}));
    }
    // Listing changes nothing and is not refused.
    Workspace w;
    make_archive(w);
    fs::create_hard_link(w.path("ARC.ZIP"), w.path("OTHER.ZIP"));
    EXPECT_EQ(w.run("-v ARC").exit_code, 0);
}

}  // namespace
