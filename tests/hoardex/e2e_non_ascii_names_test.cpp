// A tree of names beyond ASCII as Linux holds them (UTF-8 in and beyond
// code page 437, bytes that are not UTF-8, a control character): what is
// stored, the one warning line of each name DOS could not hold, and the
// names that the outside readers and hoardex's own listing show.  Then the
// same names found again: updated in place, deleted and moved by the names
// typed, and the entries of older archives matched and kept as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/crc_reference.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

QUICK_TESTS();

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The Unicode Path field (0x7075) as the format gives it.
Bytes unicode_field(const std::string& stored, const std::string& utf8) {
    uint32_t crc = reference_crc32(bytes_of(stored));
    size_t size = 5 + utf8.size();
    Bytes f = {0x75, 0x70, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 1};
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    f.insert(f.end(), utf8.begin(), utf8.end());
    return f;
}

// A file of the tree and what each reader lists for it.
struct TreeName {
    const char* what;
    std::string path;      // in the tree, below the archive's directory
    std::string stored;    // the name's bytes in the archive
    bool field;            // the entry carries the Unicode Path field (with `unicode`)
    uint16_t flags;        // general purpose flags
    std::string unicode;   // the name upper-cased as hoardex upper-cases
    std::string hoardex;   // hoardex -v
    std::string unzip;     // unzip -l in a UTF-8 locale
    std::string sevenzip;  // 7zz l
    std::string python;    // Python's zipfile, the name's UTF-8 bytes
    std::string warning;   // the end of its warning line, or "" for none
};

std::vector<TreeName> tree_names() {
    const std::string cafe = "CAF\xC3\xA9.TXT";
    const std::string dir =
        "NA\xC3\xAFVE \xC3\xBC"
        "BER/STRA\xC3\x9F"
        "E.TXT";
    const std::string greek = "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.TXT";
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT";
    const std::string not_cp437 =
        ": the name has characters DOS (code page 437) has not: stored in UTF-8, flagged so\n";
    return {
        {"ASCII", "plain.txt", "PLAIN.TXT", false, 0, "PLAIN.TXT", "PLAIN.TXT", "PLAIN.TXT", "PLAIN.TXT", "PLAIN.TXT",
         ""},
        {"e acute", "caf\xC3\xA9.txt", "CAF\x82.TXT", true, 0, cafe, cafe, cafe, cafe, cafe, ""},
        {"directory and file beyond ASCII",
         "na\xC3\xAFve \xC3\xBC"
         "ber/stra\xC3\x9F"
         "e.txt",
         "NA\x8BVE \x81"
         "BER/STRA\xE1"
         "E.TXT",
         true, 0, dir, dir, dir, dir, dir, ""},
        {"Greek that code page 437 lacks", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.txt", greek, true, 0x0800, greek,
         greek, greek, greek, greek, greek + not_cp437},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", cjk, true, 0x0800, cjk, cjk, cjk, cjk, cjk,
         cjk + not_cp437},
        // Readers take the bytes for code page 437 (0xE9 is a capital theta),
        // or show them raw (7zz), or in Latin-1 converted from it (unzip).
        {"Latin-1 bytes, not UTF-8", "lat\xE9.txt", "LAT\xE9.TXT", false, 0, "", "LAT\xCE\x98.TXT", "LAT\xDA.TXT",
         "LAT\xE9.TXT", "LAT\xCE\x98.TXT",
         "LAT\\xE9.TXT: the name is not UTF-8: stored as its bytes, which readers show in code page 437\n"},
        {"escape sequence", "ctl\x1B[2J.txt", "CTL\x1B[2J.TXT", false, 0, "", "CTL\\x1B[2J.TXT", "CTL^[[2J.TXT",
         "CTL\x1B[2J.TXT", "CTL\x1B[2J.TXT",
         "CTL\\x1B[2J.TXT: the name holds characters DOS never allowed in names: stored as it is\n"},
    };
}

struct Tree {
    Workspace w;
    Tree() {
        for (const TreeName& n : tree_names()) {
            size_t slash = n.path.rfind('/');
            if (slash != std::string::npos) {
                EXPECT_EQ(run_command("mkdir -p " + shell_quote(n.path.substr(0, slash)), w.dir.path).exit_code, 0);
            }
            w.put_text(n.path, std::string("the file ") + n.what + "\n");
        }
    }
};

TEST(NonAsciiNames, StoredInCodePage437WithTheUnicodePathField) {
    Tree t;
    RunResult r = t.w.run("-rp T '*.*'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1B'), std::string::npos) << r.output;
    ZipArchive z = t.w.zip("T.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    std::vector<TreeName> names = tree_names();
    ASSERT_EQ(z.entries.size(), names.size());
    size_t warnings = 0;
    for (const TreeName& n : names) {
        const ZipEntry* e = find_zip_entry(z, n.stored);
        ASSERT_NE(e, nullptr) << n.what;
        EXPECT_EQ(e->flags, n.flags) << n.what;
        EXPECT_EQ(e->version_made_by, 10) << n.what;
        EXPECT_EQ(e->version_needed, 10) << n.what;
        Bytes extra = n.field ? unicode_field(n.stored, n.unicode) : Bytes{};
        EXPECT_EQ(e->extra, extra) << n.what;
        // The local header repeats the name, the flags and the field.
        ASSERT_GE(e->local_header.size(), 30u);
        EXPECT_EQ(e->local_header[6] | (e->local_header[7] << 8), n.flags) << n.what;
        EXPECT_EQ(e->local_header[28] | (e->local_header[29] << 8), static_cast<int>(extra.size())) << n.what;
        EXPECT_EQ(std::string(e->data.begin(), e->data.end()), std::string("the file ") + n.what + "\n") << n.what;
        // Its progress line lines up with the others, by characters.
        size_t characters = 0;
        for (unsigned char ch : n.hoardex) characters += (ch & 0xC0) != 0x80;
        EXPECT_TRUE(has(r.output, "Adding:   " + n.hoardex + std::string(47 - characters, ' ') + "S")) << n.what << "\n"
                                                                                                       << r.output;
        if (!n.warning.empty()) {
            ++warnings;
            EXPECT_EQ(count_of(r.output, "hoardex: warning: " + n.warning), 1u) << n.what << "\n" << r.output;
        }
    }
    EXPECT_EQ(count_of(r.output, "warning:"), warnings) << r.output;

    // The names as each reader lists them.
    RunResult listed = t.w.run("-v T");
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    for (const TreeName& n : names) EXPECT_TRUE(has(listed.output, "  " + n.hoardex + "\n")) << n.what << listed.output;
    EXPECT_EQ(listed.output.find('\x1B'), std::string::npos) << listed.output;
    if (have_tool("unzip")) {
        RunResult u = run_command("LC_ALL=C.UTF-8 unzip -l T.ZIP", t.w.dir.path);
        ASSERT_EQ(u.exit_code, 0) << u.output;
        for (const TreeName& n : names)
            EXPECT_TRUE(has(u.output, "   " + n.unzip + "\n")) << n.what << "\n" << u.output;
    }
    if (have_tool("7zz")) {
        RunResult s = run_command("LC_ALL=C.UTF-8 7zz l -ba T.ZIP", t.w.dir.path);
        ASSERT_EQ(s.exit_code, 0) << s.output;
        for (const TreeName& n : names)
            EXPECT_TRUE(has(s.output, "  " + n.sevenzip + "\n")) << n.what << "\n" << s.output;
    }
    if (have_tool("python3")) {
        RunResult p = run_command(
            "python3 -c \"import sys, zipfile\n"
            "for i in zipfile.ZipFile('T.ZIP').infolist(): "
            "sys.stdout.buffer.write(i.filename.encode('utf-8', 'surrogateescape') + b'\\n')\"",
            t.w.dir.path);
        ASSERT_EQ(p.exit_code, 0) << p.output;
        for (const TreeName& n : names) EXPECT_TRUE(has(p.output, n.python + "\n")) << n.what << "\n" << p.output;
    }
    // unhoard lists every name as hoardex shows it: the Unicode Path field's
    // name, a name flagged UTF-8 as it is, any other one read as code page
    // 437, and a control character escaped.
    RunResult h = run_command(shell_quote(UNHOARD_BIN) + " -l T.ZIP", t.w.dir.path);
    ASSERT_EQ(h.exit_code, 0) << h.output;
    for (const TreeName& n : names) EXPECT_TRUE(has(h.output, "  " + n.hoardex + "\n")) << n.what << h.output;
    EXPECT_TRUE(has(h.output, "  CTL\\x1B[2J.TXT\n")) << h.output;
    EXPECT_EQ(h.output.find('\x1B'), std::string::npos) << h.output;

    // Extracted by unzip, the files get their names back (upper-cased).
    if (have_tool("unzip")) {
        RunResult x = run_command("mkdir out && cd out && LC_ALL=C.UTF-8 unzip -qq ../T.ZIP", t.w.dir.path);
        ASSERT_EQ(x.exit_code, 0) << x.output;
        for (const TreeName& n : names) {
            if (n.unicode.empty()) continue;
            EXPECT_EQ(read_file(t.w.path("out/" + n.unicode)), bytes_of(std::string("the file ") + n.what + "\n"))
                << n.what;
        }
    }
}

TEST(NonAsciiNames, FoundAgainUnderTheirStoredNames) {
    Tree t;
    ASSERT_EQ(t.w.run("-rp T '*.*'").exit_code, 0);
    Bytes first = read_file(t.w.path("T.ZIP"));
    // Nothing newer: every file is found as its entry, nothing to do.
    RunResult again = t.w.run("-u -rp T '*.*'");
    EXPECT_EQ(again.exit_code, 12) << again.output;
    EXPECT_EQ(read_file(t.w.path("T.ZIP")), first);
    // A newer file replaces its entry, which keeps its name and field.
    t.w.put_text("caf\xC3\xA9.txt", "newer\n");
    set_mtime(t.w.path("caf\xC3\xA9.txt"), 2000000000);
    set_mtime(t.w.path("\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.txt"), 2000000000);
    RunResult updated = t.w.run("-u -rp T '*.*'");
    ASSERT_EQ(updated.exit_code, 0) << updated.output;
    EXPECT_TRUE(has(updated.output, "Updating: CAF\xC3\xA9.TXT")) << updated.output;
    ZipArchive z = t.w.zip("T.ZIP");
    ASSERT_EQ(z.entries.size(), tree_names().size());
    const ZipEntry* cafe = find_zip_entry(z, "CAF\x82.TXT");
    ASSERT_NE(cafe, nullptr);
    EXPECT_EQ(std::string(cafe->data.begin(), cafe->data.end()), "newer\n");
    EXPECT_EQ(cafe->extra, unicode_field("CAF\x82.TXT", "CAF\xC3\xA9.TXT"));
    const ZipEntry* greek = find_zip_entry(z, "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.TXT");
    ASSERT_NE(greek, nullptr);
    EXPECT_EQ(greek->flags, 0x0800);  // the name stays flagged as UTF-8

    // -d takes the names as they are listed and typed.
    RunResult deleted = t.w.run(
        "-d T 'caf\xC3\xA9.txt' 'na\xC3\xAFve \xC3\xBC"
        "ber/*.*' '\xE6\x97\xA5*.txt'");
    ASSERT_EQ(deleted.exit_code, 0) << deleted.output;
    EXPECT_FALSE(has(deleted.output, "no entry matches")) << deleted.output;
    EXPECT_EQ(t.w.zip("T.ZIP").entries.size(), tree_names().size() - 3);

    // -m deletes the file it stored under a name in code page 437.
    RunResult moved = t.w.run("-m T 'caf\xC3\xA9.txt'");
    ASSERT_EQ(moved.exit_code, 0) << moved.output;
    EXPECT_FALSE(file_exists(t.w.path("caf\xC3\xA9.txt"))) << moved.output;
    EXPECT_NE(find_zip_entry(t.w.zip("T.ZIP"), "CAF\x82.TXT"), nullptr);
}

// Entries of older archives: a DOS name in code page 437, a name an earlier
// run stored as found (UTF-8, no flag), a UTF-8 name with the flag.  The
// file of each is found as that entry and replaces it; the entry keeps its
// name and extra field; an entry whose file is not there is kept byte for
// byte, its fields included.
TEST(NonAsciiNames, EntriesOfOlderArchivesAreMatchedAndKept) {
    struct Case {
        const char* what;
        std::string entry_name;
        uint16_t flags;
        Bytes extra;
        std::string file;  // on the disk
    };
    const Bytes timestamp = {0x55, 0x54, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    for (const Case& c : {
             Case{"DOS, code page 437", "CAF\x82.TXT", 0, {}, "caf\xC3\xA9.txt"},
             Case{"an earlier run: UTF-8 without the flag", "CAF\xC3\xA9.TXT", 0, timestamp, "caf\xC3\xA9.txt"},
             Case{"UTF-8 with the flag, mixed case", "Caf\xC3\xA9.txt", 0x0800, {}, "caf\xC3\xA9.txt"},
             Case{"with a foreign field", "NA\x8BVE", 0, unicode_field("NA\x8BVE", "Na\xC3\xAFve"), "na\xC3\xAFve"},
         }) {
        Workspace w;
        CraftEntry e = stored_entry(c.entry_name, "old\n");
        e.flags = c.flags;
        e.extra = c.extra;
        CraftEntry kept = stored_entry("K\x82PT", "kept\n");
        kept.extra = timestamp;
        w.put("OLD.ZIP", craft_zip({e, kept}));
        w.put_text(c.file, "new\n");
        RunResult r = w.run("OLD '*.*'");
        ASSERT_EQ(r.exit_code, 0) << c.what << "\n" << r.output;
        ZipArchive z = w.zip("OLD.ZIP");
        ASSERT_EQ(z.entries.size(), 2u) << c.what << "\n" << r.output;
        const ZipEntry* replaced = find_zip_entry(z, c.entry_name);
        ASSERT_NE(replaced, nullptr) << c.what;
        EXPECT_EQ(std::string(replaced->data.begin(), replaced->data.end()), "new\n") << c.what;
        EXPECT_EQ(replaced->flags, c.flags) << c.what;
        if (c.extra != timestamp) {
            EXPECT_EQ(replaced->extra, c.extra) << c.what;
        }
        const ZipEntry* k = find_zip_entry(z, "K\x82PT");
        ASSERT_NE(k, nullptr) << c.what;
        EXPECT_EQ(k->extra, timestamp) << c.what;
        EXPECT_EQ(std::string(k->data.begin(), k->data.end()), "kept\n") << c.what;
    }
}

}  // namespace
