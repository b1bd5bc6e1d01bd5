// Hostile archives: a small archive truncated, cut and corrupted at every
// offset, and a table of crafted archives (offsets and counts outside the
// file, overlapping and repeated entries, comment lengths past the end,
// data descriptors, zip64 markers, 65,535 entries, odd names).  Each goes
// through -v, -vt, an update with a new file, -d and -f.  Every run must end
// by itself with an exit code of the archiver (no crash, no sanitizer
// report, no hang); a failed run leaves the archive as it was and no file
// behind; a run that succeeds writes an archive whose every kept entry is a
// whole copy of bytes of the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/hostile_fixtures.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

namespace {

namespace fs = std::filesystem;

// Every offset in the normal build; every kStride-th in the sanitizer build.
constexpr size_t kStride = kSanitized ? 9 : 1;
constexpr long kDiskTime = 1700000000;  // newer than every crafted entry

const std::set<int> kArchiverCodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 51};

struct Command {
    const char* args;
    bool writes;  // a successful run rewrites the archive
};
const Command kCommands[] = {
    {"-v ARC", false}, {"-vt ARC", false}, {"-u ARC NEW.TXT A.TXT", true}, {"-d ARC A.TXT", true}, {"-f ARC", true},
};

struct Tally {
    int runs = 0, refused = 0, succeeded = 0, bad = 0;
};

// The bytes of every kept entry of `now` must be found whole in `old`; an
// entry whose data was written anew (NEW.TXT, A.TXT) must decode.
std::vector<std::string> check_written(const Bytes& old, const Bytes& now) {
    std::vector<std::string> problems;
    ZipArchive z = read_zip(now);
    if (!z.ok) {
        problems.push_back("the new archive is not sound: " + z.error);
        return problems;
    }
    for (const ZipEntry& e : z.entries) {
        bool written_anew = (e.name == "NEW.TXT" || e.name == "A.TXT") && e.version_made_by == 10;
        if (written_anew) {
            DecodedEntry d = decode_entry(e);
            if (d.ok) continue;
        }
        if (!e.data.empty() && std::search(old.begin(), old.end(), e.data.begin(), e.data.end()) == old.end())
            problems.push_back("entry " + e.name + " holds bytes that were not in the old archive");
    }
    return problems;
}

// Runs every command on `archive`; records and reports whatever breaks the rules.
void run_commands(const Bytes& archive, const std::string& label, Tally& tally) {
    for (const Command& c : kCommands) {
        Workspace w;
        w.put("ARC.ZIP", archive);
        w.put_text("new.txt", "a new file for the archive\n");
        w.put("a.txt", text_bytes(300, 7));
        set_mtime(w.path("a.txt"), kDiskTime);
        std::vector<std::string> start = w.files();
        RunResult r = run_command("timeout 30 " + shell_quote(HOARDEX_BIN) + " " + c.args, w.dir.path);
        ++tally.runs;
        std::vector<std::string> problems;
        if (!kArchiverCodes.count(r.exit_code)) problems.push_back("exit code " + std::to_string(r.exit_code));
        if (r.output.find("Sanitizer") != std::string::npos || r.output.find("runtime error") != std::string::npos)
            problems.push_back("sanitizer report");
        Bytes now = read_file(w.path("ARC.ZIP"));
        if (w.files() != start) problems.push_back("files beside the archive changed");
        if (r.exit_code != 0) {
            ++tally.refused;
            if (now != archive) problems.push_back("a failed run changed the archive");
        } else {
            ++tally.succeeded;
            if (!c.writes && now != archive) problems.push_back("a listing changed the archive");
            if (c.writes && now != archive) {
                std::vector<std::string> more = check_written(archive, now);
                problems.insert(problems.end(), more.begin(), more.end());
            }
        }
        if (!problems.empty()) {
            ++tally.bad;
            ADD_FAILURE() << label << ", " << c.args << ": " << join_problems(problems) << r.output.substr(0, 3000);
        }
    }
}

// A small sound archive made by hoardex: a shrunk and a stored entry.
Bytes small_archive() {
    Workspace w;
    w.put_text("a.txt", "hostile archives hostile archives hostile archives hostile archives\r\n");
    w.put("b.bin", random_bytes(40, 3));
    set_mtime(w.path("a.txt"), 1500000000);
    set_mtime(w.path("b.bin"), 1500000000);
    RunResult r = w.run("ARC A.TXT B.BIN");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return read_file(w.path("ARC.ZIP"));
}

SLOW_TESTS("Hostile*.*");
TEST(HostileTruncated, EveryCutOfASmallArchiveEndsCleanly) {
    Bytes z = small_archive();
    ZipArchive parsed = read_zip(z);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    Tally tally;
    for (size_t at = 0; at < z.size(); at += kStride) {
        // The file cut short at `at`.
        run_commands(Bytes(z.begin(), z.begin() + static_cast<long>(at)), "truncated at " + std::to_string(at), tally);
        // The data area cut at `at`, the central directory and the end
        // record kept as they were (their offsets now point too far).
        if (at < parsed.central_offset) {
            Bytes cut(z.begin(), z.begin() + static_cast<long>(at));
            cut.insert(cut.end(), z.begin() + parsed.central_offset, z.end());
            run_commands(cut, "data cut at " + std::to_string(at), tally);
        }
    }
    std::cout << "[ figures  ] hostile, truncated and cut: " << tally.runs << " runs, " << tally.refused << " refused, "
              << tally.succeeded << " succeeded, " << tally.bad << " broke the rules\n";
}

TEST(HostileCorrupted, EveryCorruptedByteEndsCleanly) {
    Bytes z = small_archive();
    Tally tally;
    for (size_t at = 0; at < z.size(); at += kStride) {
        for (uint8_t flip : {uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes bad = z;
            bad[at] ^= flip;
            run_commands(bad, "byte " + std::to_string(at) + " ^ " + std::to_string(flip), tally);
        }
    }
    std::cout << "[ figures  ] hostile, corrupted bytes: " << tally.runs << " runs, " << tally.refused << " refused, "
              << tally.succeeded << " succeeded, " << tally.bad << " broke the rules\n";
}

TEST(HostileCrafted, EveryCraftedArchiveEndsCleanly) {
    Tally tally;
    for (const CraftedArchive& c : crafted_archives()) run_commands(c.archive, c.name, tally);
    std::cout << "[ figures  ] hostile, crafted: " << tally.runs << " runs, " << tally.refused << " refused, "
              << tally.succeeded << " succeeded, " << tally.bad << " broke the rules\n";
}

// Two entries share one local header: the second names another file there,
// so the archive is damaged and is left as it was.
TEST(HostileCrafted, SharedLocalHeaderIsADamagedArchive) {
    Bytes z = craft_zip(hostile_two_entries());
    HostileLayout l = hostile_layout_of(z);
    set32(z, l.central_b + 42, 0);
    for (const char* args : {"ARC NEW.TXT", "-d ARC NONE.TXT"}) {
        Workspace w;
        w.put("ARC.ZIP", z);
        w.put_text("new.txt", "new\n");
        RunResult r = w.run(args);
        EXPECT_EQ(r.exit_code, 51) << args << r.output;
        EXPECT_NE(r.output.find("a local header is not where the central directory says"), std::string::npos)
            << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), z);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "new.txt"}));
    }
}

// An entry whose data runs past the end of the file is never written short.
TEST(HostileCrafted, EntryThatCanNotBeCopiedWholeStopsTheRun) {
    Bytes z = craft_zip(hostile_two_entries());
    HostileLayout l = hostile_layout_of(z);
    set32(z, l.central_b + 20, static_cast<uint32_t>(z.size()));
    for (const char* args : {"ARC NEW.TXT", "-d ARC A.TXT"}) {
        Workspace w;
        w.put("ARC.ZIP", z);
        w.put_text("new.txt", "new\n");
        RunResult r = w.run(args);
        EXPECT_EQ(r.exit_code, 51) << args << r.output;
        EXPECT_NE(r.output.find("is damaged"), std::string::npos) << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), z);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "new.txt"}));
    }
}

// The data descriptor of a kept streamed entry goes with it.
TEST(HostileCrafted, DataDescriptorIsKeptWithItsEntry) {
    for (const CraftedArchive& c : crafted_archives()) {
        const std::string& name = c.name;
        if (name.rfind("data descriptor with", 0) != 0 && name.rfind("data descriptor without", 0) != 0) continue;
        SCOPED_TRACE(name);
        Workspace w;
        w.put("ARC.ZIP", c.archive);
        w.put_text("new.txt", "new\n");
        RunResult r = w.run("ARC NEW.TXT");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive now = w.zip("ARC.ZIP");
        ASSERT_TRUE(now.ok) << now.error;
        const ZipEntry* a = find_zip_entry(now, "A.TXT");
        ASSERT_NE(a, nullptr);
        Bytes after = read_file(w.path("ARC.ZIP"));
        size_t data = a->local_offset + 30 + a->name.size();
        size_t descriptor = name.find("with its") != std::string::npos ? 16 : 12;
        Bytes old = c.archive;
        ZipArchive before = read_zip(old);
        size_t old_data = before.entries[0].local_offset + 30 + 5;
        EXPECT_TRUE(std::equal(old.begin() + static_cast<long>(old_data),
                               old.begin() + static_cast<long>(old_data + a->compressed_size + descriptor),
                               after.begin() + static_cast<long>(data)));
        EXPECT_EQ(find_zip_entry(now, "B.TXT")->local_offset, data + a->compressed_size + descriptor);
    }
}

// Descriptors of every form go with their entries whole: with or without a
// signature, sizes in 4 or 8 bytes.  The 8-byte forms follow a local header
// with a ZIP64 extra field, or are told apart by agreeing with the central
// header when the local header has none.
TEST(HostileCrafted, DataDescriptorsOfEveryFormAreKeptWhole) {
    struct Form {
        bool signature, wide, zip64_extra;
    };
    const Form forms[] = {{true, false, false}, {false, false, false}, {true, true, true},
                          {false, true, true},  {true, true, false},   {false, true, false}};
    for (const Form& f : forms) {
        size_t size = (f.signature ? 4 : 0) + (f.wide ? 20 : 12);
        SCOPED_TRACE(std::to_string(size) + (f.zip64_extra ? " bytes after a ZIP64 local header" : " bytes"));
        std::vector<CraftEntry> entries = hostile_two_entries();
        entries[0].flags = 0x0008;
        if (f.zip64_extra) entries[0].extra = {0x01, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Bytes descriptor;
        if (f.signature) push32(descriptor, 0x08074B50);
        push32(descriptor, entries[0].crc);
        push32(descriptor, entries[0].compressed_size);
        if (f.wide) push32(descriptor, 0);
        push32(descriptor, entries[0].uncompressed_size);
        if (f.wide) push32(descriptor, 0);
        size_t data_size = entries[0].data.size();
        entries[0].data.insert(entries[0].data.end(), descriptor.begin(), descriptor.end());
        Bytes z = craft_zip(entries);
        ZipArchive before = read_zip(z);
        set32(z, before.central_offset + 20, static_cast<uint32_t>(data_size));
        Workspace w;
        w.put("ARC.ZIP", z);
        w.put_text("new.txt", "new\n");
        RunResult r = w.run("ARC NEW.TXT");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        Bytes after = read_file(w.path("ARC.ZIP"));
        ZipArchive now = read_zip(after);
        ASSERT_TRUE(now.ok) << now.error;
        const ZipEntry* a = find_zip_entry(now, "A.TXT");
        ASSERT_NE(a, nullptr);
        size_t end = a->local_offset + 30 + a->name.size() + a->extra.size() + a->compressed_size;
        EXPECT_EQ(find_zip_entry(now, "B.TXT")->local_offset, end + size);
        EXPECT_EQ(Bytes(after.begin() + static_cast<long>(end), after.begin() + static_cast<long>(end + size)),
                  descriptor);
    }
}

// The largest table: listed in every order, an entry deleted, freshened.
TEST(HostileCrafted, ArchiveOf65535EntriesListsDeletesAndFreshens) {
    std::vector<CraftEntry> entries;
    for (uint32_t i = 0; i < 65535; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%05u", i);
        entries.push_back(stored_entry(name, ""));
    }
    Bytes z = craft_zip(entries);
    Workspace w;
    w.put("FULL.ZIP", z);
    RunResult r = w.run("-vn FULL");
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("65535"), std::string::npos);
    r = w.run("-d FULL 00007");
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
    ZipArchive now = w.zip("FULL.ZIP");
    ASSERT_TRUE(now.ok) << now.error;
    EXPECT_EQ(now.entries.size(), 65534u);
    w.put_text("00009", "freshened\n");
    set_mtime(w.path("00009"), kDiskTime);
    r = w.run("-f FULL");
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
    now = w.zip("FULL.ZIP");
    ASSERT_EQ(now.entries.size(), 65534u);
    EXPECT_EQ(now.entries[8].name, "00009");
    Bytes content = decode_entry(now.entries[8]).content;
    EXPECT_EQ(std::string(content.begin(), content.end()), "freshened\n");
}

}  // namespace
