// unhoard's names: the archive found as hoardex finds it, NAME arguments
// that choose entries as hoardex's -d and -v do, and entry names shown and
// extracted in UTF-8 (code page 437, the UTF-8 flag, the Unicode Path extra
// field), the safety rules kept for every one of them.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "tests/unhoard/run_unhoard.h"

QUICK_TESTS();

namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string p = e.path().string().substr(dir.size() + 1);
        names.insert(e.is_directory() ? p + "/" : p);
    }
    return names;
}

TEST(UnhoardNames, FindsTheArchiveAsHoardexDoes) {
    ScratchDir dir;
    const Bytes zip = craft_zip({stored_entry("IN.TXT", "in\r\n")});
    ASSERT_EQ(mkdir(dir.file("WORK").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("store").c_str(), 0777), 0);  // a directory of the bare name
    write_file(dir.file("STORE.ZIP"), zip);
    write_file(dir.file("lower.zip"), zip);
    write_file(dir.file("WORK/Mixed.Zip"), zip);
    write_file(dir.file("plain"), zip);  // an archive without an extension
    write_file(dir.file("two.zip"), zip);
    write_file(dir.file("TWO.ZIP"), zip);
    struct Case {
        const char* typed;
        const char* found;  // shown in the "Testing" line; null: not found
    } cases[] = {
        {"STORE.ZIP", "STORE.ZIP"},
        {"store", "STORE.ZIP"},
        {"STORE", "STORE.ZIP"},
        {"Store.zip", "STORE.ZIP"},
        {"lower", "lower.zip"},
        {"LOWER", "lower.zip"},
        {"LOWER.ZIP", "lower.zip"},
        {"work/mixed", "WORK/Mixed.Zip"},
        {"./work/MIXED.zip", "./WORK/Mixed.Zip"},
        {"plain", "plain"},
        {"PLAIN", "plain"},
        {"two", "two.zip"},
        {"TWO", "TWO.ZIP"},
        {"Two", "TWO.ZIP"},
        {"store.arc", nullptr},
        {"missing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RunResult t = run_unhoard(std::string("-t ") + c.typed, dir.path);
        if (c.found) {
            EXPECT_EQ(t.exit_code, 0) << t.output;
            EXPECT_TRUE(has_text(t.output, std::string("Testing ") + c.found + "\n")) << t.output;
        } else {
            EXPECT_EQ(t.exit_code, 6) << t.output;
            EXPECT_TRUE(has_text(t.output, std::string("unhoard: ") + c.typed + ": No such file or directory"))
                << t.output;
        }
    }
    // Every mode finds it.
    RunResult l = run_unhoard("-l store", dir.path);
    EXPECT_EQ(l.exit_code, 0) << l.output;
    EXPECT_TRUE(has_text(l.output, "Archive: STORE.ZIP")) << l.output;
    RunResult x = run_unhoard("-d OUT store in.txt", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_TRUE(file_exists(dir.file("OUT/IN.TXT")));
    RunResult p = run_unhoard("-p STORE", dir.path);
    EXPECT_EQ(p.exit_code, 0) << p.output;
    EXPECT_EQ(p.output, "in\r\n");
}

// Each NAME chooses what hoardex -d chooses with it (case ignored, a name
// without "/" against the last component, the DOS wildcard rule) and what
// it matches as a shell pattern.
TEST(UnhoardNames, ChoosesEntriesAsHoardexDoes) {
    ScratchDir dir;
    const char* stored[] = {"A.TXT", "readme.md", "DIR/B.TXT", "DIR/SUB/C.DOC", "NOEXT", "MULTI.TAR.GZ", "DIR\\D.TXT"};
    std::vector<CraftEntry> entries;
    for (const char* n : stored) entries.push_back(stored_entry(n, n));
    write_file(dir.file("N.ZIP"), craft_zip(entries));
    struct Case {
        const char* names;
        std::vector<std::string> chosen;
    } cases[] = {
        {"A.TXT", {"A.TXT"}},
        {"a.txt", {"A.TXT"}},
        {"README.MD", {"readme.md"}},
        {"b.txt", {"DIR/B.TXT"}},
        {"dir/b.txt", {"DIR/B.TXT"}},
        {"dir/sub/c.doc", {"DIR/SUB/C.DOC"}},
        {"d.txt", {"DIR\\D.TXT"}},
        {"dir/d.txt", {"DIR\\D.TXT"}},
        {"'*.txt'", {"A.TXT", "DIR/B.TXT", "DIR\\D.TXT"}},
        {"'*.*'", {"A.TXT", "readme.md", "DIR/B.TXT", "DIR/SUB/C.DOC", "NOEXT", "MULTI.TAR.GZ", "DIR\\D.TXT"}},
        {"'*'", {"A.TXT", "readme.md", "DIR/B.TXT", "DIR/SUB/C.DOC", "NOEXT", "MULTI.TAR.GZ", "DIR\\D.TXT"}},
        {"'a?.txt'", {"A.TXT"}},
        {"'?.TXT'", {"A.TXT", "DIR/B.TXT", "DIR\\D.TXT"}},
        {"'[ab].txt'", {"A.TXT"}},
        {"'*.gz'", {"MULTI.TAR.GZ"}},
        {"'noext.'", {"NOEXT"}},
        {"'dir/*'", {"DIR/B.TXT", "DIR/SUB/C.DOC"}},
        {"'DIR/SUB/*.*'", {"DIR/SUB/C.DOC"}},
        {"NOEXT a.txt", {"A.TXT", "NOEXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        RunResult l = run_unhoard(std::string("-l N.ZIP ") + c.names, dir.path);
        EXPECT_EQ(l.exit_code, 0) << l.output;
        std::vector<std::string> expected = c.chosen;
        std::vector<std::string> got = listed_names(l.output);
        // The listing follows the archive's order.
        std::vector<std::string> in_order;
        for (const char* n : stored)
            if (std::find(expected.begin(), expected.end(), n) != expected.end()) in_order.push_back(n);
        EXPECT_EQ(got, in_order) << l.output;
    }
    RunResult none = run_unhoard("-l N.ZIP C.TXT 'X*'", dir.path);
    EXPECT_EQ(none.exit_code, 2) << none.output;
    EXPECT_TRUE(has_text(none.output, "unhoard: N.ZIP: C.TXT: no such entry")) << none.output;
    EXPECT_TRUE(has_text(none.output, "unhoard: N.ZIP: X*: no such entry")) << none.output;
    // Extraction takes the same entries.
    RunResult x = run_unhoard("-d OUT N.ZIP b.txt", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_EQ(names_in(dir.file("OUT")), (std::set<std::string>{"DIR/", "DIR/B.TXT"}));
}

// Names with several dots, in the root and in a directory as in a Linux doc
// tree: each NAME chooses what hoardex -d deletes with it, and beyond that
// only what it matches as a shell pattern.
TEST(UnhoardNames, ChoosesNamesWithSeveralDotsAsHoardexDeletesThem) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("tree/doc").c_str(), 0777), 0);
    for (const char* n : {"NEWS.Debian.gz", "x.tar.gz", "README", "README.md.gz", "a.b.c.d"}) {
        write_text(dir.file(std::string("tree/") + n), n);
        write_text(dir.file(std::string("tree/doc/") + n), n);
    }
    RunResult made = run_hoardex("-rp ../A.ZIP '*.*'", dir.file("tree"));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    RunResult all = run_unhoard("-l A.ZIP", dir.path);
    ASSERT_EQ(all.exit_code, 0) << all.output;
    const std::vector<std::string> stored = listed_names(all.output);
    ASSERT_EQ(stored.size(), 10u) << all.output;
    for (const char* pattern : {"*.gz", "*.tar.gz", "*.*", "*", "README.*", "a.*", "*.GZ?", "NEWS.*"}) {
        SCOPED_TRACE(pattern);
        std::string copy = dir.file("D.ZIP");
        write_file(copy, read_file(dir.file("A.ZIP")));
        RunResult deleted = run_hoardex("-d D.ZIP " + shell_quote(pattern), dir.path);
        RunResult left = run_unhoard("-l D.ZIP", dir.path);
        std::vector<std::string> kept = listed_names(left.output);
        std::vector<std::string> expected;
        for (const std::string& name : stored) {
            bool by_hoardex = std::find(kept.begin(), kept.end(), name) == kept.end();
            bool by_shell = fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
            if (by_hoardex || by_shell) expected.push_back(name);
        }
        RunResult chosen = run_unhoard(std::string("-l A.ZIP ") + shell_quote(pattern), dir.path);
        EXPECT_EQ(listed_names(chosen.output), expected) << deleted.output << chosen.output;
    }
}

// The name in UTF-8 as readers choose it: code page 437 for entries made on
// MS-DOS, OS/2 or Windows, the stored bytes when flagged UTF-8 or made on
// Unix.  Code page 437 is checked against Python's codec.
TEST(UnhoardNames, ShowsAndExtractsNamesInUtf8) {
    REQUIRE_TOOL("python3");
    ScratchDir dir;
    // Every byte from 0x80 up, sixteen to a name, made on MS-DOS.
    std::vector<CraftEntry> entries;
    std::vector<std::string> expected;
    for (int row = 0; row < 8; ++row) {
        std::string name = "R" + std::to_string(row) + "_";
        for (int i = 0; i < 16; ++i) name += static_cast<char>(0x80 + row * 16 + i);
        entries.push_back(stored_entry(name, "row"));
        write_file(dir.file("raw"), Bytes(name.begin(), name.end()));
        RunResult py = run_command(
            "python3 -c \"import sys; sys.stdout.buffer.write(open('raw','rb').read()"
            ".decode('cp437').encode('utf-8'))\"",
            dir.path);
        ASSERT_EQ(py.exit_code, 0) << py.output;
        expected.push_back(py.output);
    }
    struct Named {
        std::string stored;
        uint16_t made_by, flags;
        std::string shown, on_disk;
    } named[] = {
        {"CAF\x82.TXT", 0x000A, 0, "CAF\xC3\xA9.TXT", "CAF\xC3\xA9.TXT"},              // MS-DOS
        {"NTFS\x94.TXT", 0x0B14, 0, "NTFS\xC3\xB6.TXT", "NTFS\xC3\xB6.TXT"},           // Windows
        {"HPFS\x81.TXT", 0x0614, 0, "HPFS\xC3\xBC.TXT", "HPFS\xC3\xBC.TXT"},           // OS/2
        {"na\xC3\xAFve.txt", 0x0014, 0x0800, "na\xC3\xAFve.txt", "na\xC3\xAFve.txt"},  // flagged UTF-8
        {"unix-\xC3\xA9.txt", 0x031E, 0, "unix-\xC3\xA9.txt", "unix-\xC3\xA9.txt"},    // Unix, UTF-8 bytes
        {"latin-\xE9.txt", 0x031E, 0, "latin-\\xE9.txt", "latin-\xE9.txt"},            // Unix, other bytes
        {"flag\x82.TXT", 0x0014, 0x0800, "flag\xC3\xA9.TXT", "flag\xC3\xA9.TXT"},      // flagged, not UTF-8
        {"PLAIN.TXT", 0x0314, 0x0800, "PLAIN.TXT", "PLAIN.TXT"},
    };
    for (const Named& n : named) {
        CraftEntry e = stored_entry(n.stored, "named");
        e.made_by = n.made_by;
        e.flags = n.flags;
        entries.push_back(e);
        expected.push_back(n.shown);
    }
    write_file(dir.file("U.ZIP"), craft_zip(entries));
    RunResult l = run_unhoard("-l U.ZIP", dir.path);
    EXPECT_EQ(l.exit_code, 0) << l.output;
    EXPECT_EQ(listed_names(l.output), expected) << l.output;
    RunResult t = run_unhoard("-t U.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_TRUE(has_text(t.output, "  ok          stored              5  CAF\xC3\xA9.TXT\n")) << t.output;
    RunResult x = run_unhoard("-d OUT U.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    std::set<std::string> want;
    for (int row = 0; row < 8; ++row) want.insert(expected[row]);
    for (const Named& n : named) want.insert(n.on_disk);
    EXPECT_EQ(names_in(dir.file("OUT")), want);
    // A NAME typed in UTF-8 chooses the converted name, case ignored.
    RunResult one = run_unhoard("-d ONE U.ZIP caf\xC3\xA9.txt", dir.path);
    EXPECT_EQ(one.exit_code, 0) << one.output;
    EXPECT_EQ(names_in(dir.file("ONE")), (std::set<std::string>{"CAF\xC3\xA9.TXT"}));
}

Bytes unicode_path_field(uint8_t version, const std::string& stored, const std::string& name, int crc_change = 0) {
    Bytes f;
    push16(f, 0x7075);
    push16(f, static_cast<uint32_t>(5 + name.size()));
    f.push_back(version);
    uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
    push32(f, static_cast<uint32_t>(crc) + crc_change);
    push_text(f, name);
    return f;
}

// Info-ZIP's Unicode Path field names the entry when it is version 1, its
// CRC-32 is that of the stored name and its name is UTF-8; otherwise it is
// passed over.  The name it gives is made safe like any other.
TEST(UnhoardNames, TakesTheUnicodePathFieldWhereItsCrcMatches) {
    ScratchDir dir;
    const std::string dos = "CAF\x82.TXT";
    struct Case {
        const char* what;
        Bytes extra;
        std::string lands;  // below OUT; empty: refused
    } cases[] = {
        {"sound", unicode_path_field(1, dos, "Caf\xC3\xA9 au lait.txt"), "Caf\xC3\xA9 au lait.txt"},
        {"after another field",
         [&] {
             Bytes f = {0x55, 0x54, 0x05, 0x00, 0x03, 0, 0, 0, 0};
             Bytes u = unicode_path_field(1, dos, "Second.txt");
             f.insert(f.end(), u.begin(), u.end());
             return f;
         }(),
         "Second.txt"},
        {"CRC of another name", unicode_path_field(1, dos, "Wrong.txt", 1), "CAF\xC3\xA9.TXT"},
        {"version 2", unicode_path_field(2, dos, "Two.txt"), "CAF\xC3\xA9.TXT"},
        {"not UTF-8", unicode_path_field(1, dos, "Bad\xE9.txt"), "CAF\xC3\xA9.TXT"},
        {"cut short", Bytes{0x75, 0x70, 0x03, 0x00, 0x01, 0x00, 0x00}, "CAF\xC3\xA9.TXT"},
        {"with a directory", unicode_path_field(1, dos, "d\xC3\xA9j\xC3\xA0/vu.txt"), "d\xC3\xA9j\xC3\xA0/vu.txt"},
        {"climbing out", unicode_path_field(1, dos, "../ESCAPE.txt"), ""},
        {"absolute", unicode_path_field(1, dos, "/tmp/ABS.txt"), "tmp/ABS.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CraftEntry e = stored_entry(dos, "content");
        e.extra = c.extra;
        ScratchDir run;
        ASSERT_EQ(mkdir(run.file("work").c_str(), 0777), 0);
        write_file(run.file("work/P.ZIP"), craft_zip({e}));
        RunResult x = run_unhoard("-d OUT P.ZIP", run.path + "/work");
        if (c.lands.empty()) {
            EXPECT_EQ(x.exit_code, 1) << x.output;
            EXPECT_TRUE(has_text(x.output, "skipped: the name leads out of the target directory")) << x.output;
            EXPECT_FALSE(file_exists(run.file("ESCAPE.txt")));
            EXPECT_FALSE(file_exists(run.file("work/ESCAPE.txt")));
            continue;
        }
        EXPECT_EQ(x.exit_code, 0) << x.output;
        EXPECT_EQ(read_file(run.file("work/OUT/" + c.lands)), e.data) << x.output;
        RunResult l = run_unhoard("-l P.ZIP", run.path + "/work");
        std::vector<std::string> names = listed_names(l.output);
        ASSERT_EQ(names.size(), 1u) << l.output;
        EXPECT_EQ(names[0], c.lands == "tmp/ABS.txt" ? "/tmp/ABS.txt" : c.lands);
        if (std::string(c.what) == "sound" && have_tool("7zz")) {
            // The field as built here is one that 7zz reads too.
            RunResult seven = run_command("7zz l -slt P.ZIP", run.path + "/work");
            EXPECT_TRUE(has_text(seven.output, "Path = " + c.lands + "\n")) << seven.output;
        }
    }
}

// Names can't steer the terminal: control bytes, C1 controls and bytes
// that are not UTF-8 are shown as \xNN in listings and messages.
TEST(UnhoardNames, ShowsControlBytesEscaped) {
    ScratchDir dir;
    CraftEntry esc = stored_entry("ESC\x1B[2J.TXT", "e");
    esc.made_by = 0x031E;
    CraftEntry c1 = stored_entry(
        "C1\xC2\x9B"
        "31m.TXT",
        "c");
    c1.flags = 0x0800;
    CraftEntry cr = stored_entry("CR\r.TXT", "r");
    CraftEntry bad = stored_entry("BAD.TXT", "wrong");
    bad.crc ^= 1;
    bad.made_by = 0x031E;
    bad.name = "BAD\xFF\x1B.TXT";
    write_file(dir.file("C.ZIP"), craft_zip({esc, c1, cr, bad}));
    RunResult l = run_unhoard("-l C.ZIP", dir.path);
    EXPECT_EQ(listed_names(l.output),
              (std::vector<std::string>{"ESC\\x1B[2J.TXT", "C1\\xC2\\x9B31m.TXT", "CR\\x0D.TXT", "BAD\\xFF\\x1B.TXT"}))
        << l.output;
    RunResult t = run_unhoard("-t C.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 4);
    EXPECT_TRUE(has_text(t.output, "unhoard: C.ZIP: BAD\\xFF\\x1B.TXT: CRC-32 is ")) << t.output;
    EXPECT_EQ(t.output.find('\x1B'), std::string::npos) << t.output;
    EXPECT_EQ(t.output.find('\r'), std::string::npos) << t.output;
}

}  // namespace
