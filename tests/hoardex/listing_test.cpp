// The -v listing as a user meets it: whole listings of small crafted
// archives in both forms, the five orders, the specifications, and the
// field writers.
#include "archiver/listing/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archiver/run/console_out.h"
#include "archiver/run/settings.h"
#include "platform/dos.h"
#include "tests/hoardex/console_capture.h"
#include "tests/support/harness.h"
#include "tests/support/zip_build.h"

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Everything after the sign-on line.
std::string after_sign_on(const std::string& output) {
    size_t at = output.find('\n');
    return at == std::string::npos ? output : output.substr(at + 1);
}

// Four entries covering the fields: shrunk with a 75 % saving; reduced
// (factor 3), grown, from Unix, with an extra field and a comment; an empty
// stored file from an unknown host; a deflated entry whose size needs nine
// digits, with a damaged month and a version of 100 or more.
std::vector<CraftEntry> field_entries() {
    CraftEntry readme;
    readme.name = "README.TXT";
    readme.method = 1;
    readme.time = dos_time(14, 7, 36);
    readme.date = dos_date(2005, 3, 1);
    readme.crc = 0x1234ABCD;
    readme.compressed_size = 250;
    readme.uncompressed_size = 1000;

    CraftEntry main_c;
    main_c.name = "src/Main.c";
    main_c.made_by = 0x0314;
    main_c.needed = 20;
    main_c.method = 4;
    main_c.time = dos_time(23, 59, 58);
    main_c.date = dos_date(1999, 12, 31);
    main_c.crc = 0xDEADBEEF;
    main_c.compressed_size = 101;
    main_c.uncompressed_size = 100;
    main_c.extra = text("XXXXXXXXXX");
    main_c.comment = text("main source");

    CraftEntry empty;
    empty.name = "EMPTY";
    empty.made_by = 0x0B0A;
    empty.time = dos_time(0, 0, 0);
    empty.date = dos_date(1980, 1, 1);

    CraftEntry odd;
    odd.name = "odd.bin";
    odd.made_by = 0x02FF;
    odd.needed = 0x0114;
    odd.method = 8;
    odd.time = dos_time(9, 5, 2);
    odd.date = static_cast<uint16_t>((40 << 9) | (13 << 5) | 0);
    odd.crc = 0x0000000F;
    odd.compressed_size = 5;
    odd.uncompressed_size = 123456789;
    return {readme, main_c, empty, odd};
}

struct Listing {
    ScratchDir dir;
    explicit Listing(const Bytes& archive) { write_file(dir.file("L.ZIP"), archive); }
    RunResult run(const std::string& args) const { return run_hoardex(args, dir.path); }
};

TEST(ListingPlain, ShowsHeadingLinesAndTotals) {
    Listing l(craft_zip(field_entries()));
    RunResult r = l.run("-v l");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_sign_on(r.output),
              "\n"
              "Listing archive: L.ZIP\n"
              "\n"
              "  Length  Method    Size  Ratio   Date    Time   Name\n"
              " -------  ------   ------ -----   ----    ----   ----\n"
              "    1000  Shrunk      250  75%  03-01-05  14:07  README.TXT\n"
              "     100  Reduced     101   0%  12-31-99  23:59  src/Main.c\n"
              "       0  Stored        0   0%  01-01-80  00:00  EMPTY\n"
              "23456789  Unknown       5  99%  13-00-20  09:05  odd.bin\n"
              " -------          -------  ---                   --------\n"
              "23457889              356  99%                          4\n");
}

TEST(ListingTechnical, ShowsEveryFieldOfEveryEntry) {
    Listing l(craft_zip(field_entries(), text("the archive comment")));
    RunResult r = l.run("-vt l");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_sign_on(r.output),
              "\n"
              "Listing archive: L.ZIP\n"
              "Archive comment: the archive comment\n"
              "\n"
              "         File name: README.TXT\n"
              "     Date and time: Mar 01,2005  14:07:36\n"
              "            Method: Shrunk \n"
              "   Compressed size:      250\n"
              " Uncompressed size:     1000\n"
              "            CRC-32: 1234ABCD\n"
              "        Created by:   hoardex: 1.0 on MS-DOS\n"
              " Needed to extract: version 1.0\n"
              "\n"
              "         File name: src/Main.c\n"
              "           Comment: main source\n"
              "     Date and time: Dec 31,1999  23:59:58\n"
              "            Method: Reduced-3\n"
              "   Compressed size:      101\n"
              " Uncompressed size:      100\n"
              "            CRC-32: DEADBEEF\n"
              "        Created by:   hoardex: 2.0 on Unix\n"
              " Needed to extract: version 2.0\n"
              "\n"
              "         File name: EMPTY\n"
              "     Date and time: Jan 01,1980  00:00:00\n"
              "            Method: Stored \n"
              "   Compressed size:        0\n"
              " Uncompressed size:        0\n"
              "            CRC-32: 00000000\n"
              "        Created by:   hoardex: 1.0 on another system\n"
              " Needed to extract: version 1.0\n"
              "\n"
              "         File name: odd.bin\n"
              "     Date and time: ??? 00,2020  09:05:02\n"
              "            Method: Unknown\n"
              "   Compressed size:        5\n"
              " Uncompressed size: 23456789\n"
              "            CRC-32: 0000000F\n"
              "        Created by:   hoardex: 25.5 on VAX/VMS\n"
              " Needed to extract: version 2.0\n");
}

// The names in the order the plain listing shows them.
std::vector<std::string> listed_names(const std::string& output) {
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = output.find('\n', at)) != std::string::npos) {
        ++at;
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Entry lines carry a date in columns 32-39 (mm-dd-yy) and a time in 42-46.
        if (line.size() >= 49 && line[34] == '-' && line[37] == '-' && line[44] == ':')
            names.push_back(line.substr(49));
    }
    return names;
}

TEST(ListingOrders, SortsByEachLetter) {
    auto make = [](const char* name, uint32_t compressed, uint32_t size, unsigned year) {
        CraftEntry e;
        e.name = name;
        e.compressed_size = compressed;
        e.uncompressed_size = size;
        e.date = dos_date(year, 6, 15);
        return e;
    };
    // In archive order; saving ratios C -2 (grew), a 192, D 9, b 231, E 0 (empty).
    Listing l(craft_zip({make("C", 101, 100, 2001), make("a", 50, 200, 1999), make("D", 290, 300, 2010),
                         make("b", 15, 150, 1985), make("E", 0, 0, 2003)}));
    struct Case {
        const char* option;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"-v", {"C", "a", "D", "b", "E"}},  {"-vn", {"a", "b", "C", "D", "E"}}, {"-vd", {"b", "a", "C", "E", "D"}},
        {"-vs", {"E", "C", "b", "a", "D"}}, {"-vr", {"C", "E", "D", "a", "b"}}, {"-vsn", {"a", "b", "C", "D", "E"}},
    };
    for (const Case& c : cases) {
        RunResult r = l.run(std::string(c.option) + " L");
        EXPECT_EQ(r.exit_code, 0) << c.option;
        EXPECT_EQ(listed_names(r.output), c.names) << c.option << "\n" << r.output;
    }
}

TEST(ListingSpecs, TotalsCoverOnlyTheEntriesShown) {
    Listing l(craft_zip(field_entries()));
    RunResult r = l.run("-v L *.TXT sub/*.* SRC/*.C");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(listed_names(r.output), (std::vector<std::string>{"README.TXT", "src/Main.c"}));
    EXPECT_NE(r.output.find("    1100              351  69%                          2\n"), std::string::npos)
        << r.output;
}

TEST(ListingSpecs, NoMatchPrintsTheNoEntriesTextOrNothing) {
    Listing l(craft_zip(field_entries()));
    RunResult plain = l.run("-v L NOTHING.*");
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(after_sign_on(plain.output), "\nListing archive: L.ZIP\n\nNo matching entries in the archive.\n");
    RunResult technical = l.run("-vt L NOTHING.*");
    EXPECT_EQ(technical.exit_code, 0);
    EXPECT_EQ(after_sign_on(technical.output), "\nListing archive: L.ZIP\n");
}

TEST(ListingNames, SortsNamesBeginningWithFF) {
    std::vector<CraftEntry> entries;
    for (const char* name : {"\xFF\xFF", "\xFF", "B", "\xFF\xFF\xFF",
                             "\xFF"
                             "A",
                             "a"}) {
        CraftEntry e;
        e.name = name;
        entries.push_back(e);
    }
    Listing l(craft_zip(entries));
    RunResult r = l.run("-vn L");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Byte 0xFF is a no-break space in code page 437, shown in UTF-8.
    const std::string ff = "\xC2\xA0";
    EXPECT_EQ(listed_names(r.output), (std::vector<std::string>{"a", "B", ff, ff + "A", ff + ff, ff + ff + ff}));
}

TEST(ListingNames, ShowsAllOfManyEntriesInNameOrder) {
    // 32,749 entries: a count that 32,749 divides, loaded in header order.
    std::vector<CraftEntry> entries;
    for (int i = 32748; i >= 0; --i) {
        CraftEntry e;
        char name[16];
        std::snprintf(name, sizeof name, "N%05d", i);
        e.name = name;
        e.uncompressed_size = static_cast<uint32_t>(i);
        e.compressed_size = static_cast<uint32_t>(i);
        entries.push_back(e);
    }
    Listing l(craft_zip(entries));
    RunResult r = l.run("-vn L");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> names = listed_names(r.output);
    ASSERT_EQ(names.size(), 32749u);
    for (int i = 0; i < 32749; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%05d", i);
        ASSERT_EQ(names[static_cast<size_t>(i)], name);
    }
    EXPECT_NE(r.output.find("32749\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The field writers, through the console buffer.

std::string capture(const std::function<void()>& write) { return capture_console(write); }

TEST(ListingFields, MethodNamesAreSevenCharacters) {
    const char* expected[] = {"Stored ", "Shrunk ", "Reduced", "Reduced", "Reduced",
                              "Reduced", "Unknown", "Unknown", "Unknown"};
    unsigned methods[] = {0, 1, 2, 3, 4, 5, 6, 8, 0xFFFF};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(capture([&] { put_method_name(methods[i]); }), expected[i]) << methods[i];
}

TEST(ListingFields, LabelsPutTheColonInColumn18) {
    EXPECT_EQ(capture([] { put_label("CRC-32"); }), "            CRC-32: ");
    EXPECT_EQ(capture([] { put_label("123456789012345678"); }), "123456789012345678: ");
    EXPECT_EQ(capture([] { put_label("1234567890123456789"); }), "1234567890123456789: ");
    EXPECT_EQ(capture([] { put_label(""); }), "                  : ");
}

TEST(ListingFields, VersionsShowTheLowByte) {
    struct Case {
        unsigned version;
        const char* shown;
    };
    const Case cases[] = {{10, "1.0"}, {20, "2.0"}, {0x030A, "1.0"}, {0x0014, "2.0"}, {63, "6.3"},
                          {0, "0.0"},  {99, "9.9"}, {100, "10.0"},   {255, "25.5"}};
    for (const Case& c : cases) EXPECT_EQ(capture([&] { put_version(c.version); }), c.shown) << c.version;
}

TEST(ListingFields, Hex8ShowsEightDigitsMostSignificantFirst) {
    EXPECT_EQ(capture([] { put_hex8(0); }), "00000000");
    EXPECT_EQ(capture([] { put_hex8(0x85C3F1F8); }), "85C3F1F8");
    EXPECT_EQ(capture([] { put_hex8(0x0000ABCD); }), "0000ABCD");
    EXPECT_EQ(capture([] { put_hex8(0xFFFFFFFF); }), "FFFFFFFF");
}

}  // namespace
