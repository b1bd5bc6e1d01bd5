// Opening and loading an archive: the backward search for the end record
// with its window edges, the archive comment, the scattered slot order,
// and every refusal of a file that is no archive or a damaged one.
#include "archiver/passes/load.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

QUICK_TESTS();

namespace {

CraftEntry entry(const std::string& name, uint32_t size = 0) {
    CraftEntry e;
    e.name = name;
    e.uncompressed_size = size;
    e.compressed_size = size;
    return e;
}

Bytes filler(size_t n, char c = 'x') { return Bytes(n, static_cast<uint8_t>(c)); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The output after the sign-on line.
std::string after_sign_on(const std::string& output) {
    size_t at = output.find('\n');
    return at == std::string::npos ? output : output.substr(at + 1);
}

// ---------------------------------------------------------------------------
// Loading in this process: the table as loaded, before any sort.

struct Loaded : ::testing::Test {
    ScratchDir dir;
    Settings saved = settings;

    void load(const Bytes& archive) {
        write_file(dir.file("T.ZIP"), archive);
        settings.archive_name = dir.file("T.ZIP");
        settings.list_mode = true;
        settings.option_mask = kOptV;
        settings.output_handle = -1;  // the status line is not wanted here
        open_archive();
        console_flush();
    }

    void TearDown() override {
        close_handle(run_files.archive_slot.handle);
        run_files.archive_slot.handle = 0;
        if (entry_table.slots) {
            for (uint16_t i = 0; i < entry_table.count; ++i) std::free(entry_table.slots[i]);  // one block each
            std::free(entry_table.slots);
        }
        entry_table.slots = nullptr;
        entry_table.count = 0;
        std::free(end_record.bytes);
        end_record.bytes = nullptr;
        settings = saved;
    }

    std::string name_in(uint16_t slot) const {
        const EntryRecord* e = entry_table.slots[slot];
        return std::string(reinterpret_cast<const char*>(entry_name(e)), entry_name_length(e));
    }
};

TEST_F(Loaded, FillsSlotsInTheScatteredOrder) {
    load(craft_zip({entry("A"), entry("B"), entry("C")}));
    ASSERT_EQ(entry_table.count, 3);
    // 32,749 mod 3 = 1, then 2, then 0.
    EXPECT_EQ(name_in(1), "A");
    EXPECT_EQ(name_in(2), "B");
    EXPECT_EQ(name_in(0), "C");
    EXPECT_EQ(entry_table.slots[3], &sentinel_entry);
}

TEST_F(Loaded, KeepsTheCentralHeaderImageAndClearsTheInternalMarks) {
    CraftEntry e = entry("DIR/FILE.TXT", 1234);
    e.made_by = 0x0314;
    e.needed = 20;
    e.flags = 0xC008;  // both internal marks and bit 3
    e.method = 8;
    e.time = dos_time(14, 7, 36);
    e.date = dos_date(2005, 3, 1);
    e.crc = 0xDEADBEEF;
    e.compressed_size = 77;
    e.extra = text("EXTRAFIELD");
    e.comment = text("a file comment");
    Bytes archive = craft_zip({e}, text("archive comment"));
    load(archive);
    ASSERT_EQ(entry_table.count, 1);
    const EntryRecord* r = entry_table.slots[0];
    Bytes header = central_header_bytes(e, 0);
    put16(header.data() + 8, 0x0008);  // as loaded: bits 14 and 15 cleared
    EXPECT_EQ(std::memcmp(r->fixed + kRecSignature, header.data(), kCentralHeaderSize), 0);
    std::string variable(reinterpret_cast<const char*>(r->variable), entry_variable_size(r));
    EXPECT_EQ(variable, "DIR/FILE.TXTEXTRAFIELDa file comment");

    EXPECT_FALSE(::archive.is_new);
    EXPECT_EQ(::archive.size, archive.size());
    EXPECT_EQ(::archive.end_record_offset, archive.size() - 22 - 15);
    EXPECT_EQ(::archive.file_name, "T.ZIP");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(end_record.bytes + 22), 15), "archive comment");
}

TEST_F(Loaded, EmptyArchiveHasOnlyTheSentinel) {
    load(end_record_bytes(0, 0, 0, {}));
    EXPECT_EQ(entry_table.count, 0);
    ASSERT_NE(entry_table.slots, nullptr);
    EXPECT_EQ(entry_table.slots[0], &sentinel_entry);
}

// 32,749 divides these two counts, so i x 32,749 mod c is no permutation:
// every slot must still be filled, each with its own entry.
TEST_F(Loaded, FillsEverySlotWhenThePrimeDividesTheCount) {
    for (uint32_t c : {32749u, 65498u}) {
        std::vector<CraftEntry> entries;
        for (uint32_t i = 0; i < c; ++i) entries.push_back(entry("F" + std::to_string(i)));
        load(craft_zip(entries));
        ASSERT_EQ(entry_table.count, c);
        std::vector<bool> seen(c, false);
        for (uint32_t s = 0; s < c; ++s) {
            ASSERT_NE(entry_table.slots[s], nullptr) << s;
            unsigned long k = std::strtoul(name_in(static_cast<uint16_t>(s)).c_str() + 1, nullptr, 10);
            ASSERT_LT(k, c);
            EXPECT_FALSE(seen[k]);
            seen[k] = true;
        }
        TearDown();
    }
}

// ---------------------------------------------------------------------------
// The built program on crafted files.

struct ScratchArchive {
    ScratchDir dir;
    RunResult list(const Bytes& archive, const std::string& options = "-v") {
        write_file(dir.file("T.ZIP"), archive);
        return run_hoardex(options + " T", dir.path);
    }
};

struct Refusal {
    const char* what;
    Bytes file;
    int exit_code;
    const char* message;
};

std::vector<Refusal> refusals() {
    std::vector<Refusal> r;
    r.push_back({"21 bytes", filler(21), 2, "T.ZIP is not a ZIP archive\n"});
    r.push_back({"nothing at all", {}, 2, "T.ZIP is not a ZIP archive\n"});
    r.push_back({"22 bytes without a signature", filler(22), 3,
                 "T.ZIP is not a ZIP archive (no end of central directory record found)\n"});
    r.push_back({"3000 bytes without a signature", filler(3000), 3, "(no end of central directory record found)"});
    {
        Bytes f = filler(3000);
        f[2979] = 0x50;  // a signature with only 21 bytes after it is no record
        f[2980] = 0x4B;
        f[2981] = 0x05;
        f[2982] = 0x06;
        r.push_back({"a signature 21 bytes before the end", f, 3, "(no end of central directory record found)"});
    }
    r.push_back({"comment running past the end", end_record_bytes(0, 0, 0, text("short"), 6), 3,
                 "T.ZIP is damaged: the end record's comment"});
    r.push_back({"more entries than the file can hold", end_record_bytes(1, 46, 0, {}), 3, "T.ZIP is damaged"});
    {
        Bytes f = filler(100);
        Bytes end = end_record_bytes(2, 92, 10, {});
        f.insert(f.end(), end.begin(), end.end());
        r.push_back({"two headers in 90 bytes", f, 3, "T.ZIP is damaged"});
    }
    {
        Bytes f = filler(100);
        Bytes end = end_record_bytes(0, 0, 101, {});
        f.insert(f.end(), end.begin(), end.end());
        r.push_back({"directory behind the end record", f, 3, "T.ZIP is damaged"});
    }
    r.push_back({"directory offset far past the end", end_record_bytes(0, 0, 0xFFFFFF00u, {}), 3, "T.ZIP is damaged"});
    {
        // The only header signature sits in the archive comment, 10 bytes
        // before the end: its fixed part is cut short by the end of the file.
        Bytes f = filler(46);
        Bytes comment = filler(30);
        Bytes sig = {0x50, 0x4B, 0x01, 0x02, 1, 2, 3, 4, 5, 6};
        comment.insert(comment.end(), sig.begin(), sig.end());
        Bytes end = end_record_bytes(1, 46, 0, comment);
        f.insert(f.end(), end.begin(), end.end());
        r.push_back({"central header cut short", f, 51, "T.ZIP is damaged: the central directory"});
    }
    for (int part = 0; part < 3; ++part) {
        CraftEntry e = entry("A");
        Bytes archive = craft_zip({e});
        // Raise the name, extra or comment length of the central header so
        // that it runs past the end of the file.
        size_t central = archive.size() - 22 - 46 - 1;
        put16(archive.data() + central + 28 + 2 * part, part == 0 ? 0xFFFF : 0x8000);
        const char* what[] = {"name past the end", "extra field past the end", "entry comment past the end"};
        r.push_back({what[part], archive, 51, "T.ZIP is damaged: the central directory"});
    }
    {
        Bytes f = filler(46, 'P');  // lone P bytes, no header signature
        Bytes end = end_record_bytes(1, 46, 0, {});
        f.insert(f.end(), end.begin(), end.end());
        r.push_back({"no central header before the end", f, 51, "T.ZIP is not a ZIP archive\n"});
    }
    {
        // Claim three entries where two headers follow the directory offset
        // (46 bytes of junk in front of them let the count pass): the third
        // header is never found.
        Bytes archive = craft_zip({entry("A"), entry("B")}, {}, filler(46));
        put16(archive.data() + archive.size() - 22 + 8, 3);
        put16(archive.data() + archive.size() - 22 + 10, 3);
        r.push_back({"fewer headers than the end record counts", archive, 51, "T.ZIP is not a ZIP archive\n"});
    }
    return r;
}

TEST(LoadRefusals, EndWithTheExitCodeOfTheFault) {
    for (const Refusal& r : refusals()) {
        ScratchArchive run;
        RunResult result = run.list(r.file);
        EXPECT_EQ(result.exit_code, r.exit_code) << r.what << "\n" << result.output;
        EXPECT_NE(result.output.find(r.message), std::string::npos) << r.what << "\n" << result.output;
        // Nothing is listed and the file is left as it was.
        EXPECT_EQ(result.output.find("Length"), std::string::npos) << r.what;
        EXPECT_EQ(read_file(run.dir.file("T.ZIP")), r.file) << r.what;
    }
}

TEST(LoadRefusals, UpdatingADamagedArchiveChangesNothing) {
    for (const Refusal& r : refusals()) {
        ScratchArchive run;
        write_text(run.dir.file("NEW.TXT"), "new file\n");
        RunResult result = run.list(r.file, "-a");
        EXPECT_EQ(result.exit_code, r.exit_code) << r.what << "\n" << result.output;
        EXPECT_EQ(read_file(run.dir.file("T.ZIP")), r.file) << r.what;
    }
}

TEST(LoadRefusals, ReadErrorInTheDirectoryIsADamagedArchive) {
    ScratchDir dir;
    std::vector<CraftEntry> entries;
    for (int i = 0; i < 200; ++i) entries.push_back(entry("NAME" + std::to_string(i) + ".TXT"));
    Bytes archive = craft_zip(entries);
    write_file(dir.file("T.ZIP"), archive);
    // Reads fail once the end record and part of the directory were read.
    RunResult r = run_faulty("HOARDEX_FAULT_READ_AFTER=" + std::to_string(1024 + 3000), "-v T", dir.path);
    EXPECT_EQ(r.exit_code, 51) << r.output;
    EXPECT_NE(r.output.find("hoardex: T.ZIP is "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Length"), std::string::npos) << r.output;
}

TEST(LoadOpening, MissingArchiveIsAnErrorForListDeleteAndFreshen) {
    ScratchDir dir;
    for (const char* options : {"-v", "-d", "-f", "-vt"}) {
        RunResult r = run_hoardex(std::string(options) + " NONE A.TXT", dir.path);
        EXPECT_EQ(r.exit_code, 13) << options << "\n" << r.output;
        EXPECT_NE(r.output.find("archive not found: NONE.ZIP"), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(dir.file("NONE.ZIP")));
    }
}

TEST(LoadOpening, RefusedAccessEndsWithCode15) {
    ScratchDir dir;
    run_command("mkdir D.ZIP", dir.path);  // a directory cannot be opened as a file
    for (const char* options : {"-v", "-a"}) {
        RunResult r = run_hoardex(std::string(options) + " D *.*", dir.path);
        EXPECT_EQ(r.exit_code, 15) << options << "\n" << r.output;
        EXPECT_NE(r.output.find("cannot open D.ZIP (access denied)"), std::string::npos) << r.output;
    }
}

TEST(LoadOpening, ArchiveThatCannotBeCreatedEndsWithCode1) {
    ScratchDir dir;
    write_text(dir.file("A.TXT"), "text\n");
    RunResult r = run_hoardex("-a NODIR/NEW A.TXT", dir.path);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("cannot create NODIR/NEW.ZIP"), std::string::npos) << r.output;
}

TEST(LoadOpening, AnnouncesWhatTheRunDoes) {
    ScratchDir dir;
    write_text(dir.file("A.TXT"), "text\n");
    RunResult created = run_hoardex("-a NEW A.TXT", dir.path);
    EXPECT_EQ(created.exit_code, 0) << created.output;
    EXPECT_EQ(after_sign_on(created.output).rfind("\nCreating new archive: NEW.ZIP\n", 0), 0u) << created.output;
    RunResult updated = run_hoardex("-u NEW A.TXT", dir.path);
    EXPECT_EQ(after_sign_on(updated.output).rfind("\nUpdating archive: NEW.ZIP\n", 0), 0u) << updated.output;
    RunResult freshened = run_hoardex("-f NEW A.TXT", dir.path);
    EXPECT_EQ(after_sign_on(freshened.output).rfind("\nFreshening archive: NEW.ZIP\n", 0), 0u) << freshened.output;
    RunResult listed = run_hoardex("-v NEW", dir.path);
    EXPECT_EQ(after_sign_on(listed.output).rfind("\nListing archive: NEW.ZIP\n", 0), 0u) << listed.output;
}

TEST(LoadOpening, ListsAReadOnlyArchive) {
    ScratchDir dir;
    write_file(dir.file("T.ZIP"), craft_zip({entry("A.TXT", 5)}));
    run_command("chmod 0444 T.ZIP", dir.path);
    RunResult r = run_hoardex("-v T", dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("A.TXT"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Where the end record is found, and its comment.

TEST(LoadEndRecord, FindsTheRecordAtEveryWindowEdge) {
    // A 3,000-byte file whose only record starts at `at`, its comment filling
    // the rest: the windows are 1,976..2,999, 973..1,996 and 0..993.
    for (size_t at : {size_t{0}, size_t{972}, size_t{973}, size_t{974}, size_t{1975}, size_t{1976}, size_t{1977},
                      size_t{2977}, size_t{2978}}) {
        Bytes f = filler(at);
        std::string comment_text;
        for (size_t i = 0; i < 3000 - at - 22; ++i) comment_text += static_cast<char>('a' + i % 26);
        Bytes end = end_record_bytes(0, 0, 0, text(comment_text));
        f.insert(f.end(), end.begin(), end.end());
        ASSERT_EQ(f.size(), 3000u);
        ScratchArchive run;
        RunResult r = run.list(f);
        EXPECT_EQ(r.exit_code, 0) << at << "\n" << r.output;
        if (comment_text.empty())
            EXPECT_EQ(r.output.find("Archive comment"), std::string::npos) << at;
        else
            EXPECT_NE(r.output.find("Archive comment: " + comment_text + "\n"), std::string::npos) << at;
    }
}

TEST(LoadEndRecord, ShowsCommentsOfEveryLength) {
    // 1,002 bytes: the record is 1,024 bytes before the end, in the first
    // window; 1,003: found by the second window; longer ones are read whole.
    for (size_t length : {size_t{1}, size_t{1002}, size_t{1003}, size_t{1004}, size_t{5000}, size_t{65535}}) {
        std::string comment;
        for (size_t i = 0; i < length; ++i) comment += static_cast<char>('A' + (i * 7) % 26);
        ScratchArchive run;
        RunResult r = run.list(craft_zip({entry("ONE.TXT", 3)}, text(comment)));
        EXPECT_EQ(r.exit_code, 0) << length << "\n" << r.output.substr(0, 300);
        EXPECT_NE(r.output.find("Archive comment: " + comment + "\n"), std::string::npos) << length;
        EXPECT_NE(r.output.find("ONE.TXT"), std::string::npos) << length;
    }
}

// Comments that hold the bytes of end records: each of those is passed over
// and the archive's own record is found, with its entries and its whole
// comment.  7zz, as an outside reader, must agree.
TEST(LoadEndRecord, PassesOverEndRecordsInsideTheComment) {
    Bytes small = craft_zip({entry("INNER.TXT", 0)}, text("inner"));
    Bytes empty_record = end_record_bytes(0, 0, 0, text("IN"));
    Bytes counted_record = end_record_bytes(2, 92, 0, {});
    struct Shape {
        const char* what;
        Bytes comment;
    };
    std::vector<Shape> shapes = {
        {"an empty archive's record at the end", text("outer ")},
        {"a small archive", text("zip: ")},
        {"a record followed by text", text("x")},
        {"a record counting entries at offset 0", text("y")},
    };
    shapes[0].comment.insert(shapes[0].comment.end(), empty_record.begin(), empty_record.end());
    shapes[1].comment.insert(shapes[1].comment.end(), small.begin(), small.end());
    shapes[2].comment.insert(shapes[2].comment.end(), empty_record.begin(), empty_record.end());
    push_text(shapes[2].comment, " and more text after it");
    shapes[3].comment.insert(shapes[3].comment.end(), counted_record.begin(), counted_record.end());
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        Bytes archive = craft_zip({entry("HIDDEN.TXT", 0), entry("SECOND.TXT", 0)}, s.comment);
        ScratchArchive run;
        RunResult r = run.list(archive);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("HIDDEN.TXT"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("SECOND.TXT"), std::string::npos) << r.output;
        size_t listing = r.output.find("Length");
        ASSERT_NE(listing, std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("INNER.TXT", listing), std::string::npos) << r.output;
        RunResult seven = run_command("7zz l -ba T.ZIP", run.dir.path);
        EXPECT_EQ(seven.exit_code, 0) << seven.output;
        EXPECT_NE(seven.output.find("HIDDEN.TXT"), std::string::npos) << seven.output;
        EXPECT_NE(seven.output.find("SECOND.TXT"), std::string::npos) << seven.output;
    }
}

TEST(LoadEndRecord, PassesOverASignatureTooCloseToTheEnd) {
    // 50 4B 05 06 with only 21 bytes after its start is no record.
    Bytes comment = text("tail ");
    Bytes sig = {0x50, 0x4B, 0x05, 0x06};
    comment.insert(comment.end(), sig.begin(), sig.end());
    Bytes rest = filler(17);
    comment.insert(comment.end(), rest.begin(), rest.end());
    ScratchArchive run;
    RunResult r = run.list(craft_zip({entry("SEEN.TXT", 3)}, comment));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("SEEN.TXT"), std::string::npos) << r.output;
}

TEST(LoadEndRecord, EmptyArchiveListsNoEntriesAndNoComment) {
    ScratchArchive run;
    RunResult r = run.list(end_record_bytes(0, 0, 0, {}));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(after_sign_on(r.output), "\nListing archive: T.ZIP\n\nNo matching entries in the archive.\n");
}

TEST(LoadDirectory, PassesOverJunkBeforeTheFirstHeader) {
    // Partial signatures, the last one running straight into the header:
    // the byte that breaks a partial match may begin the signature itself.
    Bytes junk = {'P', 'x', 'P', 'K', 'P', 'K', 0x01, 'P', 'K', 0x05, 0x06, 'P', 'P', 'K', 'x', 'P', 'K', 0x01};
    ScratchArchive run;
    RunResult r = run.list(craft_zip({entry("FIRST.TXT", 3), entry("SECOND.TXT", 4)}, {}, junk));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("FIRST.TXT"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SECOND.TXT"), std::string::npos) << r.output;
}

}  // namespace
