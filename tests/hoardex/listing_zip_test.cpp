// Archives made by zip (extra fields, comments, paths, streamed
// entries with data descriptors, thousands of entries) listed by hoardex
// and checked field by field against what zipinfo reports for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// Two parsers turn the technical listing of hoardex and the output of zipinfo -v into the same
// Described records, so whole vectors can be compared with ==. Differences in wording and layout
// are removed while parsing, and the tests themselves hold no per-field rules. One test walks a
// table of zip commands, each run in its own scratch directory after make_files has filled it; the
// other packs one large directory and lists it under several option strings. Both check the
// zipinfo result before relying on it, since two empty parses would compare equal.
QUICK_TESTS();

namespace {

// One entry as both programs describe it, in a common form.
struct Described {
    // Kept as text in one agreed spelling: the date as "2005-03-01 14:07:36", the CRC with
    // upper-case hex digits.
    std::string name, date, method, crc, host, made_by, needed;
    unsigned long compressed = 0, uncompressed = 0;
    // Compares every member, so a field added here must be filled by both parsers or the vectors
    // stop matching.
    bool operator==(const Described&) const = default;
};

// Google Test prints the values of a failed comparison through this operator; without it a
// mismatch would show up as raw bytes.
std::ostream& operator<<(std::ostream& out, const Described& d) {
    return out << "{" << d.name << " | " << d.date << " | " << d.method << " | " << d.crc << " | " << d.compressed
               << " | " << d.uncompressed << " | " << d.host << " " << d.made_by << " | " << d.needed << "}";
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    // A string that is empty or all spaces has no first non-space, so it is answered apart, before
    // a is used as a position.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return s;
}

int month_number(const std::string& abbreviation) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (abbreviation == months[i]) return i + 1;
    // No real month has number 0, so an unknown abbreviation shows up as "-00-" in the date text.
    return 0;
}

std::string date_text(int year, int month, int day, const std::string& clock) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", year, month, day);
    return buf + clock;
}

// The blocks of hoardex -vt.
std::vector<Described> parse_technical(const std::string& output) {
    std::vector<Described> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Labels fill columns 0 to 17, the colon stands in column 18 and the value starts in
        // column 20. Headings, blank lines and the archive comment line fail this test; a line of
        // exactly 20 characters passes with an empty value.
        if (line.size() < 20 || line[18] != ':') continue;
        std::string label = trim(line.substr(0, 18));
        std::string value = line.substr(20);
        if (label == "File name") {
            // The name opens a block: the fields after it go to the newest element, and labelled
            // lines before the first name are dropped.
            out.emplace_back();
            out.back().name = value;
        }
        if (out.empty()) continue;
        Described& d = out.back();
        // The columns are fixed: month name at 0, day at 4, year at 7, clock from 13 to the end.
        if (label == "Date and time") {
            // "Mar 01,2005  14:07:36"
            d.date = date_text(std::atoi(value.substr(7, 4).c_str()), month_number(value.substr(0, 3)),
                               std::atoi(value.substr(4, 2).c_str()), value.substr(13));
        } else if (label == "Method") {
            d.method = trim(value);
        } else if (label == "Compressed size") {
            d.compressed = std::strtoul(value.c_str(), nullptr, 10);
        } else if (label == "Uncompressed size") {
            d.uncompressed = std::strtoul(value.c_str(), nullptr, 10);
        } else if (label == "CRC-32") {
            d.crc = value;
        } else if (label == "Created by") {
            // "  hoardex: 3.0 on Unix"
            size_t on = value.find(" on ");
            // In the sample above, " on " is found at 14, so the host starts at 18; the part
            // before it, trimmed and without the nine characters of "hoardex: ", leaves "3.0".
            d.host = value.substr(on + 4);
            d.made_by = trim(value.substr(0, on)).substr(std::string("hoardex: ").size());
        } else if (label == "Needed to extract") {
            d.needed = value.substr(std::string("version ").size());
        }
    }
    return out;
}

// The central directory entries of zipinfo -v, named as hoardex names them.
std::vector<Described> parse_zipinfo(const std::string& output) {
    std::vector<Described> out;
    std::istringstream in(output);
    std::string line;
    // Cuts at the first colon, which ends the label, so colons inside the value survive.
    auto value_of = [](const std::string& l) { return trim(l.substr(l.find(':') + 1)); };
    while (std::getline(in, line)) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            std::getline(in, line);  // dashes
            // The name, after an empty line and any note about bytes in
            // front of the entry (a data descriptor zipinfo did not expect).
            while (std::getline(in, line) && (line.empty() || line.rfind("  There are an extra", 0) == 0)) {
            }
            out.emplace_back();
            // The loop above stops with the name still in line; the two characters dropped are
            // zipinfo's indentation. The continue keeps a name that looks like a field label from
            // being parsed as one.
            out.back().name = line.substr(2);
            continue;
        }
        if (out.empty()) continue;
        Described& d = out.back();
        std::string t = trim(line);
        if (t.rfind("file system or operating system of origin:", 0) == 0) {
            std::string v = value_of(t);
            // Longer origin texts that begin with MS-DOS are cut down to that word.
            d.host = v == "Unix" ? "Unix" : v.rfind("MS-DOS", 0) == 0 ? "MS-DOS" : v;
        } else if (t.rfind("version of encoding software:", 0) == 0) {
            d.made_by = value_of(t);
        } else if (t.rfind("minimum software version required to extract:", 0) == 0) {
            d.needed = value_of(t);
        } else if (t.rfind("compression method:", 0) == 0) {
            std::string v = value_of(t);
            // Methods outside these three, deflation among them, are expected to be listed as
            // "Unknown".
            d.method = v == "none (stored)"         ? "Stored"
                       : v == "shrunk"              ? "Shrunk"
                       : v.rfind("reduced", 0) == 0 ? "Reduced"
                                                    : "Unknown";
        } else if (t.rfind("file last modified on (DOS date/time):", 0) == 0) {
            // "2005 Mar 1 14:07:36"
            std::istringstream v(t.substr(t.find("):") + 2));
            // Extraction by >> skips runs of spaces and takes a day of one or two digits;
            // date_text then pads it, so "Mar 1" becomes "03-01".
            int year = 0, day = 0;
            std::string month, clock;
            v >> year >> month >> day >> clock;
            d.date = date_text(year, month_number(month), day, clock);
        } else if (t.rfind("32-bit CRC value (hex):", 0) == 0) {
            d.crc = upper(value_of(t));
        } else if (t.rfind("compressed size:", 0) == 0) {
            // The labels are matched from the start of the trimmed line, so "uncompressed size:"
            // cannot land here. Parsing stops at the first non-digit, which drops a unit after the
            // number.
            d.compressed = std::strtoul(value_of(t).c_str(), nullptr, 10);
        } else if (t.rfind("uncompressed size:", 0) == 0) {
            d.uncompressed = std::strtoul(value_of(t).c_str(), nullptr, 10);
        }
    }
    return out;
}

struct Fixture {
    const char* what;
    // Shell commands run in the scratch directory to make Z.ZIP.
    std::string make;
    // Must end in a newline when not empty, because the check cuts off its last character.
    std::string comment;       // the archive comment given to zip -z
    bool descriptors = false;  // every entry has a data descriptor (flag bit 3)
};

void make_files(const ScratchDir& dir) {
    write_file(dir.file("text.txt"), text_bytes(5000, 1));
    write_file(dir.file("random.bin"), random_bytes(3000, 2));
    write_file(dir.file("empty.dat"), {});
    write_file(dir.file("small.c"), text_bytes(40, 3));
    run_command("mkdir -p sub/deeper", dir.path);
    write_file(dir.file("sub/inner.txt"), text_bytes(700, 4));
    write_file(dir.file("sub/deeper/last.bin"), random_bytes(100, 5));
    // The step is added before each use, so the first file is already dated in April. Each step is
    // 40 days, an hour and a second; the extra second makes odd and even seconds alternate, which
    // matters because DOS times count in steps of two seconds.
    long t = 1109685000;  // early March 2005
    for (const char* name : {"text.txt", "random.bin", "empty.dat", "small.c", "sub/inner.txt", "sub/deeper/last.bin"})
        set_mtime(dir.file(name), t += 86400 * 40 + 3601);
}

TEST(ListingZipMade, MatchesWhatZipinfoReports) {
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("zipinfo");
    const Fixture fixtures[] = {
        {"extra fields and a comment", "zip -q -z Z.ZIP text.txt random.bin empty.dat small.c", "made by zip\n"},
        {"no extra fields, stored", "zip -q -X -0 Z.ZIP text.txt random.bin empty.dat small.c", ""},
        {"paths and directories", "zip -q -r Z.ZIP sub text.txt", ""},
        // Written to a pipe, zip streams every entry with a data descriptor.
        {"streamed entries", "zip -q - text.txt small.c empty.dat random.bin | cat > Z.ZIP", "", true},
        {"an entry from standard input", "cat text.txt | zip -q - - | cat > Z.ZIP", "", true},
    };
    for (const Fixture& f : fixtures) {
        // A new directory for each fixture, because zip would add to a Z.ZIP that already exists.
        ScratchDir dir;
        make_files(dir);
        RunResult made = run_command(f.make, dir.path, f.comment);
        ASSERT_EQ(made.exit_code, 0) << f.what << "\n" << made.output;
        RunResult info = run_command("zipinfo -v Z.ZIP", dir.path);
        ASSERT_EQ(info.exit_code, 0) << f.what;
        std::vector<Described> expected = parse_zipinfo(info.output);
        ASSERT_FALSE(expected.empty()) << f.what;
        if (f.descriptors) {
            std::istringstream lines(info.output);
            // Confirms that the fixture really produced what it is meant to cover: zipinfo has to
            // report an extended local header for each entry.
            size_t streamed = 0;
            for (std::string line; std::getline(lines, line);)
                if (trim(line).rfind("extended local header:", 0) == 0 &&
                    trim(line.substr(line.find(':') + 1)) == "yes")
                    ++streamed;
            EXPECT_EQ(streamed, expected.size()) << f.what;
        }

        RunResult listed = run_hoardex("-vt Z", dir.path);
        EXPECT_EQ(listed.exit_code, 0) << f.what;
        // Vector equality also covers the number of entries and their order.
        EXPECT_EQ(parse_technical(listed.output), expected) << f.what << "\n" << listed.output;
        if (!f.comment.empty()) {
            EXPECT_NE(listed.output.find("Archive comment: " + f.comment.substr(0, f.comment.size() - 1)),
                      std::string::npos)
                << f.what;
        }

        // The plain form shows the same entries and their totals.
        RunResult plain = run_hoardex("-v Z", dir.path);
        EXPECT_EQ(plain.exit_code, 0) << f.what;
        unsigned long uncompressed = 0, compressed = 0;
        for (const Described& d : expected) {
            uncompressed += d.uncompressed;
            compressed += d.compressed;
        }
        char totals[64];
        // 8 + 9 + 8 + 2 characters make the 27 compared below.
        std::snprintf(totals, sizeof totals, "%8lu         %8lu  ", uncompressed, compressed);
        char count[32];
        std::snprintf(count, sizeof count, "%8zu\n", expected.size());
        // Starting at size - 2 steps over the final newline, so the one found ends the line before
        // the totals.
        size_t at = plain.output.rfind('\n', plain.output.size() - 2);
        std::string last = plain.output.substr(at + 1);
        EXPECT_EQ(last.substr(0, 27), totals) << f.what << "\n" << plain.output;
        // Eight columns and the newline: four entries give seven spaces, "4" and the line end.
        EXPECT_EQ(last.substr(last.size() - 9), count) << f.what << "\n" << plain.output;
    }
}

TEST(ListingZipMade, ListsThousandsOfEntriesInEveryOrder) {
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("zipinfo");
    ScratchDir dir;
    run_command("mkdir many", dir.path);
    const int n = 2500;
    for (int i = 0; i < n; ++i) {
        char name[32];
        // 7919 shares no factor with 2500, so each number comes up exactly once, but out of order:
        // 0, 419, 838 and so on.
        std::snprintf(name, sizeof name, "many/f%04d.txt", (i * 7919) % n);
        // Sizes run from 0 to 299 and repeat, giving empty files and many entries of equal size.
        write_file(dir.file(name), text_bytes(static_cast<size_t>(i % 300), static_cast<uint32_t>(i)));
    }
    ASSERT_EQ(run_command("zip -q -r Z.ZIP many", dir.path).exit_code, 0);
    RunResult info = run_command("zipinfo -v Z.ZIP", dir.path);
    std::vector<Described> expected = parse_zipinfo(info.output);
    ASSERT_EQ(expected.size(), static_cast<size_t>(n) + 1);  // the files and the directory entry

    RunResult technical = run_hoardex("-vt Z", dir.path);
    EXPECT_EQ(parse_technical(technical.output), expected);

    std::map<std::string, Described> by_name;
    // Names are unique here, so entries can be matched whatever order an option lists them in.
    for (const Described& d : expected) by_name[d.name] = d;
    for (const char* option : {"-v", "-vn", "-vd", "-vs", "-vr", "-vtn", "-vts"}) {
        RunResult r = run_hoardex(std::string(option) + " Z", dir.path);
        EXPECT_EQ(r.exit_code, 0) << option;
        if (std::string(option).find('t') != std::string::npos) {
            std::vector<Described> got = parse_technical(r.output);
            EXPECT_EQ(got.size(), expected.size()) << option;
            // A name zipinfo did not report would look up a blank record and so fail the
            // comparison.
            for (const Described& d : got) EXPECT_EQ(d, by_name[d.name]) << option;
            if (std::string(option) == "-vts") {
                // Equal neighbours are allowed, since sizes repeat.
                for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].uncompressed, got[i].uncompressed);
            }
        } else {
            char count[32];
            std::snprintf(count, sizeof count, "%8d\n", n + 1);
            // The plain listing has to end with the entry count, "    2501" and a newline.
            EXPECT_EQ(r.output.substr(r.output.size() - 9), count) << option;
        }
    }
}

}  // namespace
