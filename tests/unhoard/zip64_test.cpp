// unhoard on ZIP64 archives: those Info-ZIP zip writes (input from a pipe,
// -fz), crafted ones whose end records and extra fields hold every value
// in 64 bits, damaged ZIP64 records refused with their reason, and entries
// of more than 4 GB.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_tier.h"
#include "tests/support/zip64_build.h"
#include "tests/unhoard/run_unhoard.h"

namespace {

// Each row's shell command makes one archive, which is then tested, listed and extracted, and
// every extracted file is compared with the bytes it was made from. The rows depend on their
// order: sfx.zip is built from the fz.zip of an earlier row.
TEST(UnhoardZip64, ReadsTheZip64ArchivesZipWrites) {
    REQUIRE_TOOL("zip");
    ScratchDir dir;
    Bytes text = text_bytes(50000, 3), bin = random_bytes(3000, 4);
    write_file(dir.file("a.txt"), text);
    write_file(dir.file("b.bin"), bin);
    // The entries point at `text` and `bin` above instead of holding copies, so both must outlive
    // the table. Input from a pipe has no file name; zip stores it under the name "-", which is
    // also the file looked for after extraction.
    struct Case {
        const char* archive;
        const char* command;  // makes the archive in the scratch directory
        std::vector<std::pair<const char*, const Bytes*>> entries;
    } cases[] = {
        {"pipe.zip", "cat a.txt | zip -q - - > pipe.zip", {{"-", &text}}},
        {"pipe0.zip", "cat b.bin | zip -q -0 - - > pipe0.zip", {{"-", &bin}}},
        {"fz.zip", "zip -q -fz fz.zip a.txt b.bin", {{"a.txt", &text}, {"b.bin", &bin}}},
        {"fz0.zip", "zip -q -0 -fz fz0.zip a.txt b.bin", {{"a.txt", &text}, {"b.bin", &bin}}},
        // A self-extractor's stub before it, the offsets not adjusted.
        {"sfx.zip", "head -c 3000 b.bin > sfx.zip && cat fz.zip >> sfx.zip", {{"a.txt", &text}, {"b.bin", &bin}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // An assertion and not an expectation: without the archive the rest of the row would have
        // nothing to read.
        ASSERT_EQ(run_command(c.command, dir.path).exit_code, 0);
        RunResult t = run_unhoard(std::string("-t ") + c.archive, dir.path);
        EXPECT_EQ(t.exit_code, 0) << t.output;
        EXPECT_TRUE(has_text(t.output, "all sound")) << t.output;
        RunResult l = run_unhoard(std::string("-l ") + c.archive, dir.path);
        EXPECT_EQ(l.exit_code, 0) << l.output;
        EXPECT_EQ(listed_names(l.output).size(), c.entries.size()) << l.output;
        // One output directory for each archive, since several rows hold the same a.txt and b.bin
        // and one archive's files must not stand in for another's.
        std::string out = std::string("out-") + c.archive;
        RunResult x = run_unhoard("-d " + out + " " + c.archive, dir.path);
        EXPECT_EQ(x.exit_code, 0) << x.output;
        for (const auto& [name, data] : c.entries) EXPECT_TRUE(read_file(dir.file(out + "/" + name)) == *data) << name;
    }
}

// Two entries, the second's sizes and offset in its ZIP64 field, behind a
// ZIP64 end record: every shape of a sound one is read, and each damaged
// record is refused with what is wrong.
TEST(UnhoardZip64, RefusesDamagedZip64RecordsWithTheirReason) {
    ScratchDir dir;
    // ONE.TXT keeps its values in the plain header fields and TWO.TXT leaves its sizes and offset
    // to the ZIP64 field, so a sound archive takes the reader down both paths.
    std::vector<Zip64Entry> entries = {zip64_entry(stored_entry("ONE.TXT", "one\r\n"), false, false),
                                       zip64_entry(stored_entry("TWO.TXT", "second\r\n"), true, true)};
    const Zip64Archive base = craft_zip64(entries);
    const size_t record = base.record_at, locator = base.locator_at;
    // Bytes 40 and 48 of the ZIP64 end record hold the directory's size and its offset. They are
    // taken from the undamaged archive, for the cases that quote them or go one past them.
    const uint64_t directory_size = le64(base.bytes, record + 40), directory_at = le64(base.bytes, record + 48);
    // `code` tells how far unhoard gets: 0 when everything is sound, 4 when the archive opens but
    // an entry is damaged, 6 when the archive itself is refused. The `make` functions capture by
    // reference and run only in the loop below, so each one damages a copy and leaves `base` and
    // `entries` as they are for the rows after it.
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        int code;
        std::string says;
    } cases[] = {
        {"sound", [&] { return base.bytes; }, 0, "2 entries, all sound"},
        {"values in the end record too", [&] { return craft_zip64(entries, false).bytes; }, 0, "all sound"},
        {"extensible data in the record", [&] { return craft_zip64(entries, true, Bytes(30, 7)).bytes; }, 0,
         "all sound"},
        {"behind an unadjusted prefix",
         [&] {
             // Every stored offset is now 5000 too small. The reader finds no record where the
             // locator points, takes the one 56 bytes before the locator instead, and gets the
             // shift of 5000 from where the directory really lies.
             Bytes z(5000, 'M');
             z.insert(z.end(), base.bytes.begin(), base.bytes.end());
             return z;
         },
         0, "all sound"},
        // A locator short by some bytes reads as one behind a prefix whose
        // offsets were not adjusted: the record just before it is taken.
        {"locator short by 8",
         [&] {
             Bytes z = base.bytes;
             set64(z, locator + 8, record - 8);
             return z;
         },
         0, "all sound"},
        {"locator points past the record",
         [&] {
             // Only 48 bytes lie between this offset and the locator, too few for the 56-byte
             // record. The fallback isn't tried either: a prefix can only put the record further
             // on than stored, never before it.
             Bytes z = base.bytes;
             set64(z, locator + 8, record + 8);
             return z;
         },
         6, "damaged: no ZIP64 end record at offset " + std::to_string(record + 8) + ", where its locator points"},
        {"locator points nowhere",
         [&] {
             // The largest 64-bit offset must be turned down by comparing it with the locator's
             // position before anything is subtracted or added, as such a sum or difference would
             // wrap round.
             Bytes z = base.bytes;
             set64(z, locator + 8, ~uint64_t{0});
             return z;
         },
         6, "damaged: no ZIP64 end record at offset 18446744073709551615, where its locator points"},
        {"no record before the locator",
         [&] {
             // One bit of the signature is changed. The locator points exactly 56 bytes before
             // itself, so the fallback has no other place to look.
             Bytes z = base.bytes;
             set32(z, record, 0x06064B51);
             return z;
         },
         6, "damaged: no ZIP64 end record at offset " + std::to_string(record) + ", where its locator points"},
        {"record length too short",
         [&] {
             // The stored length leaves out the record's first 12 bytes, so a record of 56 bytes
             // says 44 and anything less is wrong.
             Bytes z = base.bytes;
             set64(z, record + 4, 20);
             return z;
         },
         6, "damaged: the ZIP64 end record's length (20) is wrong"},
        {"record length past the locator",
         [&] {
             // The record may reach at most to its locator: here that allows 56 - 12 = 44, and
             // 4000 would run over the locator and the end record.
             Bytes z = base.bytes;
             set64(z, record + 4, 4000);
             return z;
         },
         6, "damaged: the ZIP64 end record's length (4000) is wrong"},
        {"two disks in the locator",
         [&] {
             // The count of disks in the locator may be 0 or 1. It is checked before the record is
             // looked for.
             Bytes z = base.bytes;
             set32(z, locator + 16, 2);
             return z;
         },
         6, "archives split over several disks are not supported"},
        {"record on another disk",
         [&] {
             Bytes z = base.bytes;
             set32(z, record + 16, 1);
             return z;
         },
         6, "archives split over several disks are not supported"},
        {"more entries than the directory holds",
         [&] {
             // Both counts, this disk's at 24 and the total at 32, must change together; if they
             // differed, the archive would be refused as split over several disks. A central
             // header takes at least 46 bytes, so 1000 entries need 46,000.
             Bytes z = base.bytes;
             set64(z, record + 24, 1000);
             set64(z, record + 32, 1000);
             return z;
         },
         6,
         "damaged: the ZIP64 end record counts 1000 entries, more than its directory of " +
             std::to_string(directory_size) + " bytes can hold"},
        {"entry count near 2^64",
         [&] {
             // The reader divides the directory's size by 46 instead of multiplying the count, so
             // even this count can't overflow the check, and it is refused before any room is
             // reserved for entries.
             Bytes z = base.bytes;
             set64(z, record + 24, ~uint64_t{0});
             set64(z, record + 32, ~uint64_t{0});
             return z;
         },
         6, "damaged: the ZIP64 end record counts 18446744073709551615 entries"},
        {"directory larger than the archive",
         [&] {
             // The directory must end where the record starts, so at most `record` bytes can
             // precede it; this is one more.
             Bytes z = base.bytes;
             set64(z, record + 40, record + 1);
             return z;
         },
         6, "damaged: the central directory is larger than the archive"},
        {"directory offset past the directory",
         [&] {
             // The shift is the directory's real place less its stored offset. One byte too far
             // would make it negative, which an unsigned shift can't hold.
             Bytes z = base.bytes;
             set64(z, record + 48, directory_at + 1);
             return z;
         },
         6, "damaged: the central directory offset lies past the directory"},
        {"an extra field too short for its sizes",
         [&] {
             // Both sizes read 0xFFFFFFFF and so ask for 16 bytes, but the field holds a single
             // value: 8 goes to the size and nothing is left for the compressed size. The damage
             // is noted on this entry alone, so the archive still opens and the code is 4, not 6.
             std::vector<Zip64Entry> e = entries;
             e[1].sizes_in_zip64 = false;
             e[1].offset_in_zip64 = false;
             e[1].entry.compressed_size = e[1].entry.uncompressed_size = 0xFFFFFFFF;
             e[1].entry.extra = zip64_field({8});
             return craft_zip64(e).bytes;
         },
         4, "TWO.TXT: damaged: its ZIP64 extra field is too short for the values its header leaves to it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("Z.ZIP"), c.make());
        RunResult t = run_unhoard("-t Z.ZIP", dir.path);
        EXPECT_EQ(t.exit_code, c.code) << t.output;
        EXPECT_TRUE(has_text(t.output, c.says)) << t.output;
        // Code 6 means no directory was read, so there is nothing to extract. With code 4 the
        // sound ONE.TXT must still come out whole. OUT is shared by the rows, so later ones meet
        // files that are already there.
        if (c.code == 0 || c.code == 4) {
            RunResult x = run_unhoard("-o -d OUT Z.ZIP", dir.path);
            EXPECT_EQ(x.exit_code, c.code) << x.output;
            EXPECT_EQ(read_file(dir.file("OUT/ONE.TXT")), entries[0].entry.data);
            if (c.code == 0) {
                EXPECT_EQ(read_file(dir.file("OUT/TWO.TXT")), entries[1].entry.data);
            }
        }
    }
}

// More entries than the end record's 16-bit count can hold: the count is
// the ZIP64 end record's.
TEST(UnhoardZip64, ReadsMoreEntriesThanTheEndRecordCanCount) {
    ScratchDir dir;
    std::vector<Zip64Entry> entries;
    // 70,000 is past the 65,535 that 16 bits can hold; cut to 16 bits it would read 4,464. Each
    // entry holds the last digit of its number, so E69999 holds "9".
    for (unsigned i = 0; i < 70000; ++i)
        entries.push_back(zip64_entry(stored_entry("E" + std::to_string(i), std::to_string(i % 10)), false, false));
    write_file(dir.file("MANY.ZIP"), craft_zip64(entries).bytes);
    RunResult t = run_unhoard("-t MANY.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output.substr(0, 1000);
    EXPECT_TRUE(has_text(t.output, "MANY.ZIP: 70000 entries, all sound")) << t.output.substr(t.output.size() - 200);
    // The last entry is found only if the whole directory was walked.
    RunResult x = run_unhoard("-d OUT MANY.ZIP E69999", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_EQ(read_file(dir.file("OUT/E69999")), Bytes({'9'}));
}

// Sizes past 4 GB come from the ZIP64 field, whether the archive has a
// ZIP64 end record or not: listed in full, and an entry whose data isn't
// there is damaged while the one beside it is read.
TEST(UnhoardZip64, ListsSizesPastFourGigabytesFromTheZip64Field) {
    ScratchDir dir;
    Zip64Entry big = zip64_entry(stored_entry("BIG.BIN", ""), true, false);
    // The entry claims 5,000,000,000 bytes and has none, which keeps the archive small: listing
    // needs only the directory, while testing has to find the data.
    big.size = big.packed = 5000000000ULL;
    Zip64Entry small = zip64_entry(stored_entry("SMALL.TXT", "small\r\n"), false, false);
    write_file(dir.file("E64.ZIP"), craft_zip64({small, big}).bytes);
    // The same entries behind a plain end record.
    CraftEntry plain = big.entry;
    // 0xFFFFFFFF in a header field sends the reader to the ZIP64 field, which gives the size first
    // and then the compressed size. This is decided for each central header, whatever end record
    // the archive has.
    plain.compressed_size = plain.uncompressed_size = 0xFFFFFFFF;
    plain.extra = zip64_field({5000000000ULL, 5000000000ULL});
    write_file(dir.file("E32.ZIP"), craft_zip({small.entry, plain}));
    for (const char* archive : {"E64.ZIP", "E32.ZIP"}) {
        SCOPED_TRACE(archive);
        RunResult l = run_unhoard(std::string("-l ") + archive, dir.path);
        EXPECT_EQ(l.exit_code, 0) << l.output;
        EXPECT_TRUE(has_text(l.output, "5000000000  stored      5000000000     0%")) << l.output;
        // The totals add SMALL.TXT's 7 bytes to the 5,000,000,000, so the sum has to be kept in 64
        // bits too.
        EXPECT_TRUE(has_text(l.output, "5000000007              5000000007")) << l.output;
        RunResult t = run_unhoard(std::string("-t ") + archive, dir.path);
        EXPECT_EQ(t.exit_code, 4) << t.output;
        EXPECT_TRUE(has_text(t.output, "  FAILED      stored     5000000000  BIG.BIN")) << t.output;
        EXPECT_TRUE(has_text(t.output, "BIG.BIN: damaged: the data runs past the end of the archive")) << t.output;
        EXPECT_TRUE(has_text(t.output, "  ok          stored              7  SMALL.TXT")) << t.output;
    }
}

SLOW_TESTS("UnhoardZip64.ReadsADeflatedEntryOfMoreThanFourGigabytesMadeByZip");
// Info-ZIP zip's own archive of a sparse file of 4,400,000,000 zero bytes,
// deflated (some 19 MB): tested in fixed memory, listed, and piped out to
// its full length.
TEST(UnhoardZip64, ReadsADeflatedEntryOfMoreThanFourGigabytesMadeByZip) {
    REQUIRE_TOOL("zip");
    ScratchDir dir;
    // The size is past 4,294,967,295, the most a 32-bit field can hold. The commands are joined by
    // &&, so a failure of any one of them fails the assertion.
    ASSERT_EQ(run_command("truncate -s 4400000000 zeros.bin && zip -q -1 BIG.ZIP zeros.bin && rm zeros.bin", dir.path)
                  .exit_code,
              0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // the sanitizers reserve address space of their own
#else
    // The shell counts this limit in units of 1,024 bytes, so it allows about 205 MB of address
    // space: an unhoard that held the 4.4 GB of output in memory would fail.
    const std::string limit = "ulimit -v 200000; ";
#endif
    // The limit and unhoard must share one shell command, because ulimit holds only for the shell
    // that sets it and the programs it starts.
    RunResult t = run_command(limit + shell_quote(UNHOARD_BIN) + " -t BIG.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_TRUE(has_text(t.output, "  ok          deflated   4400000000  zeros.bin")) << t.output;
    RunResult l = run_unhoard("-l BIG.ZIP", dir.path);
    EXPECT_EQ(l.exit_code, 0) << l.output;
    EXPECT_TRUE(has_text(l.output, "4400000000  deflated")) << l.output;
    // A pipeline's exit code is normally that of its last command, here wc, so it is the byte
    // count below that shows whether unhoard wrote everything.
    RunResult p = run_command(limit + shell_quote(UNHOARD_BIN) + " -p BIG.ZIP | wc -c", dir.path);
    EXPECT_EQ(p.exit_code, 0) << p.output;
    EXPECT_EQ(p.output, "4400000000\n");
}

}  // namespace
