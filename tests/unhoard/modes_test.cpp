// unhoard restoring what an entry made on Unix says of its file: the
// permission bits (never set-user-ID, set-group-ID or sticky unless -K
// asks), directories made with their dates and modes once their files are
// in, and links and other special files written as plain files, said so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "tests/unhoard/run_unhoard.h"

QUICK_TESTS();

namespace {

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

// Info-ZIP zip's archive of a tree with every kind of mode.
TEST(UnhoardModes, RestoresTheModesOfEntriesMadeOnUnix) {
    REQUIRE_TOOL("zip");
    ScratchDir dir;
    ASSERT_EQ(run_command("mkdir -p t/open t/shut t/tmp && echo x > t/run && echo r > t/ro && echo s > t/suid && "
                          "echo g > t/sgid && echo p > t/private && echo n > t/none && "
                          "chmod 755 t/run && chmod 444 t/ro && chmod 4755 t/suid && chmod 2750 t/sgid && "
                          "chmod 600 t/private && chmod 000 t/none && chmod 750 t/shut && chmod 1777 t/tmp && "
                          "chmod 777 t/open && zip -qr M.ZIP t",
                          dir.path)
                  .exit_code,
              0);
    struct Case {
        const char* name;
        unsigned plain, kept;  // the mode restored, without and with -K
    } cases[] = {
        {"t/run", 0755, 0755},   {"t/ro", 0444, 0444},      {"t/suid", 0755, 04755},
        {"t/sgid", 0750, 02750}, {"t/private", 0600, 0600}, {"t/none", 0000, 0000},
        {"t/shut", 0750, 0750},  {"t/tmp", 0777, 01777},    {"t/open", 0777, 0777},
    };
    RunResult x = run_unhoard("-d OUT M.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    RunResult k = run_unhoard("-K -d KEPT M.ZIP", dir.path);
    EXPECT_EQ(k.exit_code, 0) << k.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mode_of(dir.file(std::string("OUT/") + c.name)), c.plain);
        EXPECT_EQ(mode_of(dir.file(std::string("KEPT/") + c.name)), c.kept);
    }
    // Entries made elsewhere, and Unix entries whose maker left the mode
    // empty, get a new file's mode.
    CraftEntry dos = stored_entry("DOS.TXT", "dos");
    dos.external_attributes = 0x01;  // read-only on DOS: not a Unix mode
    CraftEntry empty = stored_entry("EMPTY.TXT", "empty");
    empty.made_by = 0x031E;
    empty.external_attributes = 0;
    CraftEntry other = stored_entry("OTHER.TXT", "other");
    other.made_by = 0x0B14;
    other.external_attributes = 0100700u << 16;
    write_file(dir.file("D.ZIP"), craft_zip({dos, empty, other}));
    x = run_command("umask 027 && " + shell_quote(UNHOARD_BIN) + " -d DOS D.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    for (const char* n : {"DOS/DOS.TXT", "DOS/EMPTY.TXT", "DOS/OTHER.TXT"}) EXPECT_EQ(mode_of(dir.file(n)), 0640u) << n;
    RunResult bad = run_unhoard("-t -K M.ZIP", dir.path);
    EXPECT_EQ(bad.exit_code, 10) << bad.output;
}

// On a file system without Unix modes (FAT: fchmod fails with EPERM) the
// files and directories are still written, each with a line saying that
// its mode was not restored.
TEST(UnhoardModes, AModeTheFileSystemRefusesLeavesTheFileInPlace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime must come first: nothing may be preloaded";
#endif
    ScratchDir dir;
    CraftEntry file = stored_entry("D/RUN.SH", "#!/bin/sh\n");
    file.made_by = 0x031E;
    file.external_attributes = 0100755u << 16;
    CraftEntry folder = stored_entry("D/", "");
    folder.made_by = 0x031E;
    folder.external_attributes = (040700u << 16) | 0x10;
    folder.date = dos_date(1999, 12, 31);
    write_file(dir.file("F.ZIP"), craft_zip({folder, file}));
    RunResult x = run_command(
        "LD_PRELOAD=" + shell_quote(FCHMOD_REFUSED_LIB) + " " + shell_quote(UNHOARD_BIN) + " -d OUT F.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_EQ(read_file(dir.file("OUT/D/RUN.SH")), file.data);
    EXPECT_TRUE(has_text(x.output, "unhoard: F.ZIP: D/RUN.SH: mode not restored: Operation not permitted\n"))
        << x.output;
    EXPECT_TRUE(has_text(x.output, "unhoard: F.ZIP: D/: mode not restored: Operation not permitted\n")) << x.output;
    EXPECT_TRUE(has_text(x.output, " extracted: D/RUN.SH\n")) << x.output;
}

time_t local_seconds(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    struct tm t {};
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = static_cast<int>(month) - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_isdst = -1;
    return mktime(&t);
}

// Directory entries are made as directories; each gets its date (and a
// Unix entry its mode) after the files written in it, so the date stays.
TEST(UnhoardModes, MakesDirectoryEntriesWithTheirDatesAfterTheirFiles) {
    ScratchDir dir;
    auto directory = [](const std::string& name, unsigned year, uint16_t made_by, unsigned mode) {
        CraftEntry e = stored_entry(name, "");
        e.date = dos_date(year, 6, 15);
        e.time = dos_time(12, 30, 0);
        e.made_by = made_by;
        e.external_attributes = mode ? (mode << 16) | 0x10 : 0x10;
        return e;
    };
    std::vector<CraftEntry> entries = {
        directory("TOP/", 1991, 0x000A, 0),
        directory("TOP/INNER/", 1992, 0x000A, 0),
        directory("unix/", 1993, 0x031E, 040750),
        directory("unix/ro/", 1994, 0x031E, 040555),
        directory("EMPTY/", 1995, 0x000A, 0),
        stored_entry("TOP/FILE.TXT", "top"),
        stored_entry("TOP/INNER/DEEP.TXT", "deep"),
        stored_entry("TOP/NEW/MADE.TXT", "made on the way"),
        stored_entry("unix/ro/file", "read-only directory"),
    };
    write_file(dir.file("T.ZIP"), craft_zip(entries));
    RunResult x = run_unhoard("-d OUT T.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_TRUE(has_text(x.output, "   created: TOP/INNER/\n")) << x.output;
    struct Case {
        const char* path;
        unsigned year;
        unsigned mode;  // 0: not checked
    } cases[] = {
        {"OUT/TOP", 1991, 0},        {"OUT/TOP/INNER", 1992, 0}, {"OUT/unix", 1993, 0750},
        {"OUT/unix/ro", 1994, 0555}, {"OUT/EMPTY", 1995, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        ASSERT_EQ(lstat(dir.file(c.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mtime, local_seconds(c.year, 6, 15, 12, 30));
        if (c.mode) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    EXPECT_EQ(read_file(dir.file("OUT/TOP/INNER/DEEP.TXT")), Bytes({'d', 'e', 'e', 'p'}));
    EXPECT_EQ(read_file(dir.file("OUT/unix/ro/file")).size(), 19u);
}

// A symbolic link (and any other special file) stored by zip on Unix is
// written as a plain file holding the entry's data, its target, and the
// line says so; nothing is made through it.
TEST(UnhoardModes, WritesALinkAsAFileHoldingItsTarget) {
    REQUIRE_TOOL("zip");
    ScratchDir dir;
    ASSERT_EQ(run_command("mkdir t && echo data > t/real && ln -s real t/near && ln -s ../../../etc/passwd t/far && "
                          "ln -s /tmp t/abs && zip -qry L.ZIP t && printf 'crafted' > t/real2",
                          dir.path)
                  .exit_code,
              0);
    CraftEntry fifo = stored_entry("t/fifo", "");
    fifo.made_by = 0x031E;
    fifo.external_attributes = 0010644u << 16;
    write_file(dir.file("F.ZIP"), craft_zip({fifo}));
    RunResult x = run_unhoard("-d OUT L.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    struct Case {
        const char* name;
        const char* target;
    } cases[] = {{"t/near", "real"}, {"t/far", "../../../etc/passwd"}, {"t/abs", "/tmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st;
        ASSERT_EQ(lstat(dir.file(std::string("OUT/") + c.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        std::string target = c.target;
        EXPECT_EQ(read_file(dir.file(std::string("OUT/") + c.name)), Bytes(target.begin(), target.end()));
        EXPECT_TRUE(has_text(x.output, std::string(" extracted: ") + c.name + " (a symbolic link to " + c.target +
                                           ": written as a file holding that path)\n"))
            << x.output;
    }
    EXPECT_TRUE(has_text(x.output, " extracted: t/real\n")) << x.output;
    x = run_unhoard("-d OUT F.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_TRUE(has_text(x.output, " extracted: t/fifo (a FIFO: written as a file holding its data)\n")) << x.output;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("OUT/t/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace

namespace {

// A tree shaped like /usr/share/doc, zipped by Info-ZIP zip with its links
// kept as links (-y): unhoard extracts what unzip extracts, with the same
// names, data, modes and dates (to the DOS 2 seconds), but each link as a
// file holding its target.
TEST(UnhoardModes, ExtractsAZippedTreeAsUnzipDoes) {
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("unzip");
    ScratchDir dir;
    ASSERT_EQ(
        run_command("mkdir -p doc/libfoo1.2 doc/python3.11/examples doc/caf\xC3\xA9 doc/Case doc/case doc/empty && "
                    "printf 'changes\\n' > doc/libfoo1.2/changelog.Debian.gz && "
                    "printf 'readme' > doc/libfoo1.2/README.md.gz && "
                    "printf '#!/bin/sh\\necho hi\\n' > doc/python3.11/examples/run.sh && "
                    "chmod 755 doc/python3.11/examples/run.sh && "
                    "printf 'na\\xc3\\xafve' > 'doc/caf\xC3\xA9/na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.txt' && "
                    "printf 'upper' > doc/Case/FILE && printf 'lower' > doc/case/file && "
                    "printf 'private' > doc/case/secret && chmod 600 doc/case/secret && "
                    "ln -s ../libfoo1.2/README.md.gz doc/case/readme-link && ln -s libfoo1.2 doc/foo-link && "
                    "touch -d '2001-02-03 04:05:06' doc/libfoo1.2/README.md.gz doc/libfoo1.2 doc/empty && "
                    "chmod 750 doc/empty && zip -qry T.ZIP doc && rm -r doc && "
                    "unzip -q -d BY_UNZIP T.ZIP",
                    dir.path)
            .exit_code,
        0);
    RunResult x = run_unhoard("-d BY_UNHOARD T.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    const std::string theirs = dir.file("BY_UNZIP"), ours = dir.file("BY_UNHOARD");
    size_t compared = 0, links = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(theirs)) {
        std::string rel = e.path().string().substr(theirs.size());
        SCOPED_TRACE(rel);
        struct stat u, h;
        ASSERT_EQ(lstat(e.path().c_str(), &u), 0);
        ASSERT_EQ(lstat((ours + rel).c_str(), &h), 0) << x.output;
        ++compared;
        if (S_ISLNK(u.st_mode)) {
            ++links;
            EXPECT_TRUE(S_ISREG(h.st_mode));
            std::string target = std::filesystem::read_symlink(e.path()).string();
            EXPECT_EQ(read_file(ours + rel), Bytes(target.begin(), target.end()));
            EXPECT_TRUE(has_text(x.output, "(a symbolic link to " + target + ": written as a file holding that path)"))
                << x.output;
            continue;
        }
        EXPECT_EQ(S_ISDIR(u.st_mode), S_ISDIR(h.st_mode));
        EXPECT_EQ(u.st_mode & 07777, h.st_mode & 07777);
        EXPECT_LE(std::labs(static_cast<long>(u.st_mtime - h.st_mtime)), 2L);
        if (S_ISREG(u.st_mode)) {
            EXPECT_EQ(read_file(ours + rel), read_file(e.path().string()));
        }
    }
    EXPECT_EQ(links, 2u);
    EXPECT_EQ(compared, 17u);
    std::error_code ec;
    size_t ours_count = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(ours, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ++ours_count;
    EXPECT_EQ(ours_count, compared) << "nothing more than unzip made";
}

}  // namespace
