// unhoard against hostile archives: every cut and every corrupted byte of a
// small archive of every method, crafted directories whose offsets, counts
// and sizes lie, and streams of random bytes declared as each method.  Each
// run ends with one of the documented exit codes, and a file that unhoard
// leaves on disk always holds exactly the entry's data.  Runs in-process,
// so that the sanitizer build watches every step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "tests/hoardex/crafted_zip.h"
#include "tests/support/bytes_le.h"
#include "tests/support/harness.h"
#include "tests/support/hostile_fixtures.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip64_build.h"
#include "tests/support/zip_check.h"
#include "unhoard/run.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStep = 7;  // fewer points under the sanitizers
#else
constexpr size_t kStep = 1;
#endif

// Standard output and error go to /dev/null while it lives.
struct Silence {
    int out, err;
    Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        out = dup(1);
        err = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
};

struct Tally {
    size_t runs = 0, sound = 0, refused = 0;
};

// Tests and extracts `archive`; every code must be a documented one and
// every file left must hold the whole content of one of the entries (a
// damaged name may put it under another name).
void run_both(const Bytes& archive, const std::map<std::string, Bytes>& known, const std::string& what, Tally& tally) {
    ScratchDir dir;
    write_file(dir.file("H.ZIP"), archive);
    RunOptions o;
    // Two levels down, so that a name climbing out of the target directory
    // would still land inside the scratch directory, where it is seen.
    o.directory = dir.file("x/y/out");
    int t, x;
    {
        Silence quiet;
        t = test_archive(dir.file("H.ZIP"));
        x = extract_archive(dir.file("H.ZIP"), o);
    }
    ++tally.runs;
    (t == 0 ? tally.sound : tally.refused) += 1;
    // (7: an entry flagged encrypted whose password check fails.)
    for (int code : {t, x}) EXPECT_TRUE(code >= 0 && code <= 7) << what << ": exit code " << code;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string at = it->path().string();
        if (at == dir.file("H.ZIP") || at == dir.file("x") || at == dir.file("x/y")) continue;
        EXPECT_EQ(at.rfind(o.directory, 0), 0u) << what << ": " << at << " written outside the target directory";
        EXPECT_FALSE(it->is_symlink()) << what << ": " << at << " is a symbolic link";
        if (!it->is_regular_file()) continue;
        Bytes got = read_file(it->path().string());
        bool one_of_them = false;
        for (const auto& [name, content] : known) one_of_them |= got == content;
        EXPECT_TRUE(one_of_them) << what << ": " << it->path().string() << " holds bytes of no entry";
    }
}

struct Sample {
    Bytes archive;
    std::map<std::string, Bytes> known;
};

// A small archive holding a shrunk, a reduced, a stored and a deflated entry.
const Sample& sample() {
    static Sample s = [] {
        Sample s;
        ScratchDir dir;
        Bytes text = text_bytes(2500, 31), bin;
        Bytes block = random_bytes(90, 32);
        for (int i = 0; i < 30; ++i) bin.insert(bin.end(), block.begin(), block.end());
        write_file(dir.file("S.TXT"), text);
        write_file(dir.file("R.BIN"), bin);
        write_file(dir.file("T.TXT"), {'t'});
        EXPECT_EQ(run_hoardex("-a A.ZIP S.TXT T.TXT", dir.path).exit_code, 0);
        EXPECT_EQ(run_hoardex("-eB4 A.ZIP R.BIN", dir.path).exit_code, 0);
        s.archive = read_file(dir.file("A.ZIP"));
        s.known = {{"S.TXT", text}, {"R.BIN", bin}, {"T.TXT", {'t'}}};
        ZipArchive z = read_zip(s.archive);
        EXPECT_EQ(z.entries.size(), 3u);
        std::set<int> methods;
        for (const ZipEntry& e : z.entries) methods.insert(e.method);
        EXPECT_EQ(methods, (std::set<int>{0, 1, 5}));
        return s;
    }();
    return s;
}

SLOW_TESTS("UnhoardHostile.*");
TEST(UnhoardHostile, EveryCutEndsCleanly) {
    const Sample& s = sample();
    Tally tally;
    for (size_t cut = 0; cut < s.archive.size(); cut += kStep)
        run_both(Bytes(s.archive.begin(), s.archive.begin() + static_cast<long>(cut)), s.known,
                 "cut at " + std::to_string(cut), tally);
    EXPECT_EQ(tally.sound, 0u) << "a cut archive has lost its end record";
    std::cout << "[ figures  ] unhoard, cut archives: " << tally.runs << " runs, all refused cleanly\n";
}

TEST(UnhoardHostile, EveryCorruptedByteEndsCleanly) {
    const Sample& s = sample();
    Tally tally;
    for (size_t at = 0; at < s.archive.size(); at += kStep)
        for (uint8_t flip : {0xFF, 0x01}) {
            Bytes z = s.archive;
            z[at] ^= flip;
            run_both(z, s.known, "byte " + std::to_string(at) + " ^ " + std::to_string(flip), tally);
        }
    std::cout << "[ figures  ] unhoard, corrupted bytes: " << tally.runs << " runs, " << tally.refused
              << " found damaged or unreadable, " << tally.sound << " sound (bytes no reader checks)\n";
}

// A small ZIP64 archive: a Unix entry whose sizes and offset are in its
// ZIP64 field and whose name comes from a Unicode Path field, and a DOS
// entry with a code page 437 name, behind a ZIP64 end record.  Every cut
// and every corrupted byte ends cleanly.
TEST(UnhoardHostile, EveryCutAndCorruptedByteOfAZip64ArchiveEndsCleanly) {
    CraftEntry unix_entry = stored_entry("U.TXT", "unix entry's text\n");
    unix_entry.made_by = 0x031E;
    unix_entry.external_attributes = 0100755u << 16;
    unix_entry.extra = {0x75, 0x70, 0x0C, 0x00, 0x01};
    uint32_t crc = reference_crc32(Bytes{'U', '.', 'T', 'X', 'T'});
    for (int i = 0; i < 4; ++i) unix_entry.extra.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    for (char c : std::string("\xC3\xBC.txt")) unix_entry.extra.push_back(static_cast<uint8_t>(c));
    CraftEntry dos = stored_entry("D\x81.TXT", "dos\r\n");
    const Bytes z64 = craft_zip64({zip64_entry(unix_entry, true, true), zip64_entry(dos, false, false)}).bytes;
    std::map<std::string, Bytes> known = {{"U", unix_entry.data}, {"D", dos.data}};
    Tally tally;
    for (size_t cut = 0; cut < z64.size(); cut += kStep)
        run_both(Bytes(z64.begin(), z64.begin() + static_cast<long>(cut)), known, "cut at " + std::to_string(cut),
                 tally);
    for (size_t at = 0; at < z64.size(); at += kStep)
        for (uint8_t flip : {0xFF, 0x01}) {
            Bytes z = z64;
            z[at] ^= flip;
            run_both(z, known, "byte " + std::to_string(at) + " ^ " + std::to_string(flip), tally);
        }
    std::cout << "[ figures  ] unhoard, a ZIP64 archive cut and corrupted: " << tally.runs << " runs, " << tally.refused
              << " found damaged or unreadable, " << tally.sound << " sound\n";
    {
        ScratchDir dir;
        write_file(dir.file("Z.ZIP"), z64);
        Silence quiet;
        EXPECT_EQ(test_archive(dir.file("Z.ZIP")), 0) << "the archive itself is sound";
    }
}

TEST(UnhoardHostile, CraftedDirectoriesEndCleanly) {
    Bytes base = craft_zip({stored_entry("A.TXT", "first entry's text\r\n"), stored_entry("B.TXT", "second\r\n")});
    ZipArchive a = read_zip(base);
    size_t ca = a.central_offset, cb = ca + 46 + 5, end = a.end_offset, lb = a.entries[1].local_offset;
    std::map<std::string, Bytes> known = {{"A.TXT", Bytes(a.entries[0].data)}, {"B.TXT", Bytes(a.entries[1].data)}};
    struct Change {
        const char* what;
        std::function<void(Bytes&)> change;
    } changes[] = {
        {"directory offset past the end", [&](Bytes& z) { set32(z, end + 16, static_cast<uint32_t>(z.size() + 100)); }},
        {"directory offset 0xFFFFFFFF", [&](Bytes& z) { set32(z, end + 16, 0xFFFFFFFF); }},
        {"directory size 0xFFFFFFFF", [&](Bytes& z) { set32(z, end + 12, 0xFFFFFFFF); }},
        {"more entries counted than present", [&](Bytes& z) { set16(z, end + 8, 3), set16(z, end + 10, 3); }},
        {"entry count 0xFFFF", [&](Bytes& z) { set16(z, end + 8, 0xFFFF), set16(z, end + 10, 0xFFFF); }},
        {"local header offset 0xFFFFFFFF", [&](Bytes& z) { set32(z, ca + 42, 0xFFFFFFFF); }},
        {"local header offset into the directory", [&](Bytes& z) { set32(z, cb + 42, static_cast<uint32_t>(ca)); }},
        {"compressed size past the end", [&](Bytes& z) { set32(z, cb + 20, 100000); }},
        {"sizes 0xFFFFFFFF", [&](Bytes& z) { set32(z, ca + 20, 0xFFFFFFFF), set32(z, ca + 24, 0xFFFFFFFF); }},
        {"uncompressed size 0xFFFFFFFF", [&](Bytes& z) { set32(z, ca + 24, 0xFFFFFFFF); }},
        {"name length past the directory", [&](Bytes& z) { set16(z, cb + 28, 0xFFFF); }},
        {"local name length past the end", [&](Bytes& z) { set16(z, lb + 26, 0xFFFF); }},
        {"two entries share one local header", [&](Bytes& z) { set32(z, cb + 42, 0); }},
        {"comment length past the end", [&](Bytes& z) { set16(z, end + 20, 10); }},
        {"disk numbers", [&](Bytes& z) { set16(z, end + 4, 1); }},
        {"encrypted", [&](Bytes& z) { set16(z, ca + 8, 1); }},
        {"method 99", [&](Bytes& z) { set16(z, ca + 10, 99); }},
        {"stored with sizes that differ", [&](Bytes& z) { set32(z, ca + 24, 5); }},
    };
    Tally tally;
    for (const Change& c : changes) {
        Bytes z = base;
        c.change(z);
        run_both(z, known, c.what, tally);
    }
    // Names: none may be written outside, and each file left is known.
    for (const char* name : {"../../ETC/PASSWD", "/ABSOLUTE.TXT", "CTRL\x1B[2J\x07.TXT", "", "\xFF\xFF"}) {
        std::string odd = "odd name\r\n";
        Bytes z = craft_zip({stored_entry(name, odd), stored_entry("B.TXT", "b\r\n")});
        std::map<std::string, Bytes> names = {{"B.TXT", {'b', '\r', '\n'}}, {"odd", Bytes(odd.begin(), odd.end())}};
        run_both(z, names, std::string("name ") + name, tally);
    }
}

// The crafted archives of the archiver's hostile-archive suite, read by
// unhoard: each ends with a documented code, and every file left holds the
// whole text of one of their entries.
TEST(UnhoardHostile, TheArchiversCraftedArchivesEndCleanly) {
    std::map<std::string, Bytes> known;
    for (const Bytes& text : crafted_entry_texts()) known[std::string(text.begin(), text.end())] = text;
    Tally tally;
    for (const CraftedArchive& c : crafted_archives()) run_both(c.archive, known, c.name, tally);
    std::cout << "[ figures  ] unhoard, the archiver's crafted archives: " << tally.runs << " runs, " << tally.refused
              << " found damaged or unreadable, " << tally.sound << " sound\n";
}

// Random bytes declared as each method (imploded in each of its forms by
// the seed), with sizes up to 4 GB: each ends as damaged data within the
// bytes given, never a hang.
TEST(UnhoardHostile, RandomStreamsOfEveryMethodEndAsDamage) {
    Tally tally;
    for (uint16_t method : {1, 2, 3, 4, 5, 6, 8})
        for (uint32_t size : {1u, 1000u, 70000u, 0xFFFFFFFFu})
            for (uint32_t seed = 0; seed < 4; ++seed) {
                CraftEntry e;
                e.name = "R.BIN";
                e.method = method;
                if (method == 6) e.flags = static_cast<uint16_t>(seed << 1);  // bits 1 and 2
                e.data = random_bytes(seed == 0 ? 3 : 2000 * seed, seed * 77 + method);
                e.compressed_size = static_cast<uint32_t>(e.data.size());
                e.uncompressed_size = size;
                e.crc = 0x12345678;
                ScratchDir dir;
                write_file(dir.file("R.ZIP"), craft_zip({e}));
                int t;
                {
                    Silence quiet;
                    t = test_archive(dir.file("R.ZIP"));
                }
                EXPECT_EQ(t, 4) << "method " << method << " size " << size << " seed " << seed;
                ++tally.runs;
            }
}

}  // namespace
