// The -v listing as a user meets it: whole listings of small crafted
// archives in both forms, the five orders, the specifications, and the
// field writers.
#include "archiver/listing/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "platform/dos.h"
#include "tests/hoardex/console_capture.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "tests/support/zip_check.h"

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Everything after the sign-on line.
std::string after_sign_on(const std::string& output) {
    // A listing that holds no newline comes back whole, so a run that printed only one unfinished
    // line shows up in full in the failed comparison.
    size_t at = output.find('\n');
    return at == std::string::npos ? output : output.substr(at + 1);
}

// Four entries covering the fields: shrunk with a 75 % saving; reduced
// (factor 3), grown, from Unix, with an extra field and a comment; an empty
// stored file from an unknown host; a deflated entry whose size needs nine
// digits, with a damaged month and a version of 100 or more.
std::vector<CraftEntry> field_entries() {
    // The fields left unset keep the CraftEntry defaults, which the technical listing shows as
    // made by version 1.0 on MS-DOS. 250 bytes from 1000 give the 75 % saving.
    CraftEntry readme;
    readme.name = "README.TXT";
    readme.method = 1;
    readme.time = dos_time(14, 7, 36);
    readme.date = dos_date(2005, 3, 1);
    readme.crc = 0x1234ABCD;
    readme.compressed_size = 250;
    readme.uncompressed_size = 1000;

    // The high byte of made_by is the host and the low byte the version: 0x0314 gives host 3,
    // shown as Unix, and 20, shown as 2.0. Method 4 is listed as Reduced, and as Reduced-3 with
    // -vt. The entry grew from 100 to 101 bytes, which must appear as 0% and not as a negative
    // figure. The extra field lies between name and comment in the central directory, so the
    // comment comes out right only when the extra field's length is skipped.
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

    // Host 0x0B has no name of its own in the listing and becomes "another system"; the low byte
    // 0x0A still gives version 1.0. With a length of 0 there is nothing to divide by, and the
    // ratio must be 0%.
    CraftEntry empty;
    empty.name = "EMPTY";
    empty.made_by = 0x0B0A;
    empty.time = dos_time(0, 0, 0);
    empty.date = dos_date(1980, 1, 1);

    // Version byte 0xFF is 255 and reads 25.5; host 2 reads VAX/VMS. In needed, 0x0114, the high
    // byte must be ignored, so the low byte 0x14 gives version 2.0.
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
    // The order matters: the listings are compared line by line in archive order, and another test
    // changes the odd entry through index 3.
    return {readme, main_c, empty, odd};
}

// Each Listing owns a scratch directory with the archive in it as L.ZIP, and runs hoardex from
// there. The tests can therefore name the archive as just "l" or "L", and no test sees another's
// files.
struct Listing {
    ScratchDir dir;
    explicit Listing(const Bytes& archive) { write_file(dir.file("L.ZIP"), archive); }
    RunResult run(const std::string& args) const { return run_hoardex(args, dir.path); }
};

// The total length, 1000 + 100 + 0 + 123456789 = 123457889, has nine digits, so the Length column,
// its title and its rule are one column wider than the usual eight. The Size total is only 356 and
// that column keeps its width. Savings above 99.99 % are still shown as 99%.
TEST(ListingPlain, ShowsHeadingLinesAndTotals) {
    Listing l(craft_zip(field_entries()));
    RunResult r = l.run("-v l");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_sign_on(r.output),
              "\n"
              "Listing archive: L.ZIP\n"
              "\n"
              "   Length  Method    Size  Ratio   Date    Time   Name\n"
              " --------  ------   ------ -----   ----    ----   ----\n"
              "     1000  Shrunk      250  75%  03-01-05  14:07  README.TXT\n"
              "      100  Reduced     101   0%  12-31-99  23:59  src/Main.c\n"
              "        0  Stored        0   0%  01-01-80  00:00  EMPTY\n"
              "123456789  Unknown       5  99%  13-00-20  09:05  odd.bin\n"
              " --------          -------  ---                   --------\n"
              "123457889              356  99%                          4\n");
}

// The comment line appears only for the entry that has a comment, and the extra field is not shown
// at all. Sizes are right-aligned in eight columns; the nine-digit one runs past them instead of
// being cut. Unlike the plain form, the time includes seconds and no totals follow.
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
              " Uncompressed size: 123456789\n"
              "            CRC-32: 0000000F\n"
              "        Created by:   hoardex: 25.5 on VAX/VMS\n"
              " Needed to extract: version 2.0\n");
}

// The names in the order the plain listing shows them.
std::vector<std::string> listed_names(const std::string& output) {
    std::vector<std::string> names;
    size_t at = 0;
    // This stays 0 until a title line has been read, which works because the title comes before
    // the entries it describes.
    size_t wider = 0;  // columns that wide size columns add, from the title line
    while ((at = output.find('\n', at)) != std::string::npos) {
        ++at;
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The title is 53 characters long when both size columns have eight digits, so a title of
        // 58 means that date, time and name all start five columns further right. The two dashes
        // alone would not single out an entry: the rule under the title also has dashes in columns
        // 34 and 37, and only the colon in column 44 keeps it out.
        if (line.size() >= 53 && line.compare(line.size() - 11, 11, "Time   Name") == 0) wider = line.size() - 53;
        // Entry lines carry a date in columns 32-39 (mm-dd-yy) and a time in 42-46.
        if (line.size() >= 49 + wider && line[34 + wider] == '-' && line[37 + wider] == '-' && line[44 + wider] == ':')
            names.push_back(line.substr(49 + wider));
    }
    return names;
}

// Figures that fill the eight columns, totals of 99,999,999 included, keep
// the listing as it always was, byte for byte.
TEST(ListingPlain, FiguresOfEightDigitsKeepTheLayout) {
    // Both totals come to exactly 99999999: 1000 + 100 + 99998899 and 250 + 101 + 99999648. This
    // is the largest figure that fits, so one more byte would widen a column. The eight-digit size
    // leaves no space after the seven-character method, hence "Unknown99999648".
    std::vector<CraftEntry> entries = field_entries();
    entries[3].uncompressed_size = 99998899;  // the totals come to 99,999,999
    entries[3].compressed_size = 99999648;
    Listing l(craft_zip(entries));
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
              "99998899  Unknown99999648   0%  13-00-20  09:05  odd.bin\n"
              " -------          -------  ---                   --------\n"
              "99999999         99999999   0%                          4\n");
}

// Sizes of nine and ten digits, and totals past 32 bits, are shown whole in
// every order: each size column is as wide as its widest figure (the total),
// the titles and rules move with it, and -vt shows the figures whole.
TEST(ListingPlain, FiguresOfNineDigitsAndMoreAreShownWholeInEveryOrder) {
    auto make = [](const char* name, uint16_t method, uint32_t size, uint32_t compressed) {
        CraftEntry e;
        e.name = name;
        e.method = method;
        e.uncompressed_size = size;
        e.compressed_size = compressed;
        return e;
    };
    // The lengths add up to 12884901890, which a 32-bit sum would wrap round to 2. That total
    // needs eleven columns although no entry has more than ten digits, so the widths must come
    // from the totals and be known before the first line is printed.
    Listing l(craft_zip({make("HUGE.BIN", 0, 4294967295u, 4294967295u), make("HUGE2.BIN", 1, 4294967295u, 123456789),
                         make("HUGE3.BIN", 2, 4294967295u, 100000000), make("SMALL.TXT", 1, 5, 3)}));
    const std::string heading =
        "     Length  Method      Size  Ratio   Date    Time   Name\n"
        " ----------  ------   -------- -----   ----    ----   ----\n";
    // The percentages fit 100 less the compressed share cut to a whole number: HUGE2.BIN keeps
    // 2.87 % of its size, cut to 2, which gives 98%.
    const std::vector<std::string> lines = {
        " 4294967295  Stored 4294967295   0%  01-01-90  00:00  HUGE.BIN\n",
        " 4294967295  Shrunk  123456789  98%  01-01-90  00:00  HUGE2.BIN\n",
        " 4294967295  Reduced 100000000  98%  01-01-90  00:00  HUGE3.BIN\n",
        "          5  Shrunk          3  40%  01-01-90  00:00  SMALL.TXT\n",
    };
    const std::string totals =
        " ----------          ---------  ---                   --------\n"
        "12884901890         4518424087  65%                          4\n";
    struct Case {
        const char* option;
        std::vector<int> order;  // empty: equal keys leave the order open
    };
    // The names are already in name order in the archive, so -v and -vn must give the same
    // listing. All four dates are equal and three of the lengths are, which leaves the lines of
    // -vd and -vs without one right order.
    const Case cases[] = {
        {"-v", {0, 1, 2, 3}}, {"-vn", {0, 1, 2, 3}}, {"-vs", {}}, {"-vd", {}}, {"-vr", {}},
    };
    for (const Case& c : cases) {
        RunResult r = l.run(std::string(c.option) + " L");
        EXPECT_EQ(r.exit_code, 0) << c.option;
        if (!c.order.empty()) {
            std::string expected = "\nListing archive: L.ZIP\n\n" + heading;
            for (int i : c.order) expected += lines[static_cast<size_t>(i)];
            EXPECT_EQ(after_sign_on(r.output), expected + totals) << c.option;
        } else {  // orders among equal keys are not defined: every line, then the totals
            EXPECT_NE(r.output.find(heading), std::string::npos) << c.option << "\n" << r.output;
            for (const std::string& line : lines)
                EXPECT_NE(r.output.find(line), std::string::npos) << c.option << ": " << line << r.output;
            EXPECT_EQ(r.output.substr(r.output.size() - totals.size()), totals) << c.option;
        }
        // The searches above prove only that each line is there; the count of four also rules out
        // repeated or extra entries.
        EXPECT_EQ(listed_names(r.output).size(), 4u) << c.option;
    }
    RunResult t = l.run("-vt L HUGE2.BIN");
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_NE(t.output.find("   Compressed size: 123456789\n Uncompressed size: 4294967295\n"), std::string::npos)
        << t.output;
}

SLOW_TESTS("ListingPlain.ARealEntry*");
// A real entry of 100,000,000 bytes (a sparse file of zeros): the first
// figure that has nine digits.
TEST(ListingPlain, ARealEntryOfAHundredMillionBytes) {
    ScratchDir dir;
    ASSERT_EQ(run_command("truncate -s 100000000 big.bin", dir.path).exit_code, 0);
    RunResult add = run_hoardex("ARC BIG.BIN", dir.path);
    ASSERT_EQ(add.exit_code, 0) << add.output;
    ZipArchive z = read_zip_file(dir.file("ARC.ZIP"));
    ASSERT_TRUE(z.ok) << z.error;
    ASSERT_EQ(z.entries.size(), 1u);
    // The compressed size is read from the archive instead of being written into the test, so the
    // expected text doesn't depend on how well the zeros shrink.
    const uint32_t compressed = z.entries[0].compressed_size;
    std::vector<std::string> problems = check_archive(dir.file("ARC.ZIP"));
    EXPECT_TRUE(problems.empty()) << join_problems(problems);
    RunResult r = run_hoardex("-v ARC", dir.path);
    EXPECT_EQ(r.exit_code, 0);
    // With a single entry the total equals the entry's own figure, so the Size column grows to
    // nine only if the compressed size itself has nine digits.
    const int width = compressed >= 100000000 ? 9 : 8;
    // Right-aligns v in w columns. The number must not have more than w digits, or the unsigned
    // subtraction wraps round to a huge count.
    auto figure = [](uint32_t v, int w) {
        std::string s = std::to_string(v);
        return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
    };
    EXPECT_NE(r.output.find("\n100000000  "), std::string::npos) << r.output;
    // This matches the totals line: the nine spaces are the two-column gap and the seven columns
    // where an entry line has its method name.
    EXPECT_NE(r.output.find("\n100000000" + std::string(9, ' ') + figure(compressed, width) + "  "), std::string::npos)
        << r.output;
    RunResult t = run_hoardex("-vt ARC", dir.path);
    EXPECT_NE(t.output.find(" Uncompressed size: 100000000\n"), std::string::npos) << t.output;
}

TEST(ListingOrders, SortsByEachLetter) {
    // The values are chosen so that each key gives an order of its own. Sorting -vs by compressed
    // size, for instance, would put b before C.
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
    // Names sort without regard to case; by plain byte value C, D and E would come before a and b.
    // Dates, sizes and ratios run upwards, and C, which grew, comes before the empty E although
    // both display 0%. With two letters the last one decides, so -vsn is a name order.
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
    // Only the plain form prints the text. The technical form ends after the heading, without even
    // the blank line that would come before a first entry.
    RunResult plain = l.run("-v L NOTHING.*");
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(after_sign_on(plain.output), "\nListing archive: L.ZIP\n\nNo matching entries in the archive.\n");
    RunResult technical = l.run("-vt L NOTHING.*");
    EXPECT_EQ(technical.exit_code, 0);
    EXPECT_EQ(after_sign_on(technical.output), "\nListing archive: L.ZIP\n");
}

TEST(ListingNames, SortsNamesBeginningWithFF) {
    std::vector<CraftEntry> entries;
    // The literal with A is split because a hex escape takes in every hex digit that follows, and
    // A is one. The names are given out of order so that the sort has work to do.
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
    // Bytes must compare as unsigned: taken as signed, 0xFF would be -1 and sort before the
    // letters. A name that is the beginning of another comes first, and A sorts below a second
    // 0xFF.
    EXPECT_EQ(listed_names(r.output), (std::vector<std::string>{"a", "B", ff, ff + "A", ff + ff, ff + ff + ff}));
}

TEST(ListingNames, ShowsAllOfManyEntriesInNameOrder) {
    // 32,749 entries: a count that 32,749 divides, loaded in header order.
    std::vector<CraftEntry> entries;
    // The entries are added from the highest number down, so the sort has to turn the whole table
    // round. The zero-padded names make text order the same as number order. The sizes add up to
    // 536232126, nine digits, so this listing also uses the wider columns.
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
    // The count is asserted first because the loop below indexes the names up to 32748.
    ASSERT_EQ(names.size(), 32749u);
    for (int i = 0; i < 32749; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%05d", i);
        ASSERT_EQ(names[static_cast<size_t>(i)], name);
    }
    // The highest name is N32748, so no entry line can end in 32749; only the count at the end of
    // the totals line can match.
    EXPECT_NE(r.output.find("32749\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The field writers, through the console buffer.

std::string capture(const std::function<void()>& write) { return capture_console(write); }

TEST(ListingFields, MethodNamesAreSevenCharacters) {
    // The names are padded to seven characters because the size column follows with no gap of its
    // own. All four reduced methods, 2 to 5, share one name here; the factor is shown only by -vt.
    // The two arrays are matched by index, so a new method needs an entry in both and a higher
    // loop limit.
    const char* expected[] = {"Stored ", "Shrunk ", "Reduced", "Reduced", "Reduced",
                              "Reduced", "Unknown", "Unknown", "Unknown"};
    unsigned methods[] = {0, 1, 2, 3, 4, 5, 6, 8, 0xFFFF};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(capture([&] { put_method_name(methods[i]); }), expected[i]) << methods[i];
}

TEST(ListingFields, LabelsPutTheColonInColumn18) {
    // Short labels are padded on the left to 18 columns. A label of 18 gets no padding, and one of
    // 19 is printed whole and pushes its colon one column to the right.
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
    // The low byte is split into tens and units, so 63 reads 6.3 and 100 reads 10.0, with two
    // digits before the point. 0x030A has host 3 in its high byte, which must not leak into the
    // number: it reads 1.0, the same as plain 10.
    const Case cases[] = {{10, "1.0"}, {20, "2.0"}, {0x030A, "1.0"}, {0x0014, "2.0"}, {63, "6.3"},
                          {0, "0.0"},  {99, "9.9"}, {100, "10.0"},   {255, "25.5"}};
    for (const Case& c : cases) EXPECT_EQ(capture([&] { put_version(c.version); }), c.shown) << c.version;
}

TEST(ListingFields, Hex8ShowsEightDigitsMostSignificantFirst) {
    // Leading zeros are kept and letters are capitals, so the width is the same for the smallest
    // and the largest value.
    EXPECT_EQ(capture([] { put_hex8(0); }), "00000000");
    EXPECT_EQ(capture([] { put_hex8(0x85C3F1F8); }), "85C3F1F8");
    EXPECT_EQ(capture([] { put_hex8(0x0000ABCD); }), "0000ABCD");
    EXPECT_EQ(capture([] { put_hex8(0xFFFFFFFF); }), "FFFFFFFF");
}

}  // namespace
