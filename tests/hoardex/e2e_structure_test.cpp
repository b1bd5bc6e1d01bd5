// The archive's structure as other programs leave it: more new files than
// an archive can hold, comments that hold the bytes of end records, stubs
// put in front without adjusting the offsets, streamed entries with ZIP64
// data descriptors, ZIP64 archives, and the times in kept extra fields.
// Fixtures come from Info-ZIP zip, 7zz and Python's zipfile; every archive
// hoardex writes is checked by the test decoders and the outside readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/hostile_fixtures.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

namespace {

// This is 2017-07-14 02:40:00 UTC, the same moment the Python fixtures below write out as a date
// tuple and as the number 1500000000.
constexpr long kOldTime = 1500000000;
constexpr long kNewTime = 1700000000;  // even: the DOS time holds it exactly

// `count` empty files with well-spread names, made cheaply.
void make_empty_files(const Workspace& w, uint32_t count, uint32_t salt) {
    // The multiplier is odd, so the product modulo 2^32 differs for every i, and the exclusive-or
    // with `salt` keeps it so: no two of the names can be the same. Each has eight hex digits and
    // no dot.
    for (uint32_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08X", (i * 2654435761u) ^ salt);
        int fd = ::open(w.path(name).c_str(), O_CREAT | O_WRONLY, 0644);
        // ASSERT macros need a function that returns void and leave only that function, so a
        // failure here ends the making of files but not the calling test by itself.
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// Counts whatever the workspace holds, an archive included, and not just the files made by
// make_empty_files.
size_t file_count(const Workspace& w) { return w.files().size(); }

// The decoded content of every entry, by name.
std::map<std::string, Bytes> contents(const ZipArchive& z) {
    // Entries are keyed by name, so of two with the same name the later one stays. Comparing the
    // map's size with the expected number therefore counts distinct names.
    std::map<std::string, Bytes> out;
    for (const ZipEntry& e : z.entries) out[e.name] = decode_entry(e).content;
    return out;
}

// ---------------------------------------------------------------------------
// More files than an archive holds: counted in full and refused before
// anything is written; nothing is deleted under -m.

SLOW_TESTS("EntryCounts.NewFilesPastTheLimit*");
// The three counts stand around the largest value of the 16-bit entry count in the end record. Cut
// to 16 bits, 65,536 would become 0 and 65,537 would become 1, so a count that wraps would let
// both runs through.
TEST(EntryCounts, NewFilesPastTheLimitAreRefusedBeforeAnythingIsWritten) {
    // The sanitizer build leaves out the one run that stores all 65,535.
    std::vector<uint32_t> counts = {65535u, 65536u, 65537u};
    // The first element is erased, so 65535 must stay at the front of the list.
    if (kSanitized) counts.erase(counts.begin());
    for (uint32_t count : counts) {
        SCOPED_TRACE(count);
        Workspace w;
        make_empty_files(w, count, 0);
        // The quotes keep the pattern from the shell, so hoardex matches it itself. The names have
        // no dot, and the run counts on `*.*` taking names without an extension too.
        RunResult r = w.run("-m BIG '*.*'");
        if (count == 65535) {
            ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() - 2000);
            ZipArchive z = w.zip("BIG.ZIP");
            ASSERT_TRUE(z.ok) << z.error;
            EXPECT_EQ(z.entries.size(), 65535u);
            // Under -m the files go once they are archived, so after a good run the archive stands
            // alone.
            EXPECT_EQ(w.files(), (std::vector<std::string>{"BIG.ZIP"}));
            continue;
        }
        // A failed write ends with 14 as well (see the disk full test), so the exit code alone
        // doesn't show why the run stopped; the message does.
        EXPECT_EQ(r.exit_code, 14) << r.output.substr(0, 2000);
        EXPECT_NE(r.output.find("more than 65,535 entries; nothing was changed"), std::string::npos)
            << r.output.substr(0, 2000);
        EXPECT_FALSE(file_exists(w.path("BIG.ZIP")));
        // Every file must still be there: -m may delete only what was archived, and the refusal
        // comes before that. An equal count also shows that no work file stayed behind.
        EXPECT_EQ(file_count(w), count);
    }
}

// Both parts fit on their own and only their sum, 65,600, is past the limit, by 65. The entries
// already in the archive must be counted along with the new files.
TEST(EntryCounts, ArchiveOf65000EntriesTakesNot600More) {
    std::vector<CraftEntry> entries;
    for (uint32_t i = 0; i < 65000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "OLD%05u", i);
        entries.push_back(stored_entry(name, ""));
    }
    Bytes z = craft_zip(entries);
    Workspace w;
    w.put("FULL.ZIP", z);
    // The old names begin with O, which is no hex digit, so none of these files can replace an
    // entry. All 600 are additions and the total can't come out lower.
    make_empty_files(w, 600, 0x5A5A5A5A);
    RunResult r = w.run("-m FULL '*.*'");
    EXPECT_EQ(r.exit_code, 14) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("more than 65,535 entries"), std::string::npos) << r.output.substr(0, 2000);
    EXPECT_EQ(read_file(w.path("FULL.ZIP")), z);
    // The 600 files and FULL.ZIP itself.
    EXPECT_EQ(file_count(w), 601u);
}

// ---------------------------------------------------------------------------
// A comment holding end records: every run reads the archive's own record.

// A hoardex archive of two entries whose comment is `comment`, written
// into its end record as another program would (-z refuses such a comment).
void make_commented(const Workspace& w, const Bytes& comment) {
    w.put_text("a.txt", "first entry first entry first entry first entry\r\n");
    w.put("b.bin", random_bytes(300, 5));
    // Both entries start with the old time. The test later dates a.txt anew, so that -f has one
    // entry to replace and one to leave.
    set_mtime(w.path("a.txt"), kOldTime);
    set_mtime(w.path("b.bin"), kOldTime);
    RunResult r = w.run("ARC A.TXT B.BIN");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Bytes z = read_file(w.path("ARC.ZIP"));
    // A new archive has no comment, so the file's last two bytes are the end record's comment
    // length. The length has to be set before the comment is appended, while size() - 2 still
    // points at that field.
    set16(z, z.size() - 2, static_cast<uint32_t>(comment.size()));
    z.insert(z.end(), comment.begin(), comment.end());
    w.put("ARC.ZIP", z);
    // Shows that the test's own reader takes the outer record and not the one inside the comment.
    // Without this the comparisons made after each step would prove nothing.
    ASSERT_EQ(w.zip("ARC.ZIP").comment, comment);
}

std::vector<std::string> seven_zip_names(const Workspace& w) {
    // -slt prints a "Path = " line for each entry, and -ba leaves out the heading, which would
    // otherwise add the archive's own path to the names.
    RunResult r = run_command("7zz l -ba -slt ARC.ZIP", w.dir.path);
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = r.output.find("Path = ", at)) != std::string::npos) {
        // When the last line has no newline, `end` is npos: substr then takes the rest of the
        // output, and the next find, starting from npos, ends the loop.
        size_t end = r.output.find('\n', at);
        names.push_back(r.output.substr(at + 7, end - at - 7));
        at = end;
    }
    // Sorted because the expected lists are in alphabetical order; what is compared is which names
    // 7zz sees, not the order it prints them in.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CommentHoldingRecords, EveryRunReadsTheArchivesOwnRecord) {
    Bytes small;
    {
        Workspace inner;
        inner.put_text("inner.txt", "inside the comment\r\n");
        ASSERT_EQ(inner.run("IN INNER.TXT").exit_code, 0);
        small = read_file(inner.path("IN.ZIP"));
    }
    // An archive without entries is nothing but a 22-byte end record. As a comment it ends exactly
    // where the file ends, so a search backwards from the end meets it first, and its comment
    // length of 0 fits. Checking that length against the end of the file is not enough to reject
    // it.
    Bytes empty = end_record_bytes(0, 0, 0, {});
    Bytes text_around = {'s', 'e', 'e', ' '};
    text_around.insert(text_around.end(), empty.begin(), empty.end());
    // Here four bytes of text follow the inner record, so its comment length of 0 does not reach
    // the end of the file. The whole comment is 4 + 22 + 4 = 30 bytes.
    push_text(text_around, " end");
    struct Shape {
        const char* what;
        Bytes comment;
    };
    const Shape shapes[] = {
        {"a small archive", small}, {"an empty archive", empty}, {"a record amid text", text_around}};
    struct Step {
        const char* args;
        std::vector<std::string> names;  // in the archive afterwards
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        Workspace w;
        make_commented(w, s.comment);
        RunResult listed = w.run("-v ARC");
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        EXPECT_NE(listed.output.find("B.BIN"), std::string::npos) << listed.output;
        w.put_text("new.txt", "a new file\r\n");
        w.put_text("a.txt", "first entry, newer\r\n");
        set_mtime(w.path("a.txt"), kNewTime);
        // The steps work on one archive in turn, each starting from what the last one left: -d
        // takes out the NEW.TXT that -u added, and -o puts it back. The -z step must be last,
        // since it replaces the comment the others are tested against.
        const Step steps[] = {
            {"-f ARC", {"A.TXT", "B.BIN"}},
            {"-u ARC NEW.TXT", {"A.TXT", "B.BIN", "NEW.TXT"}},
            {"-d ARC NEW.TXT", {"A.TXT", "B.BIN"}},
            {"-o ARC NEW.TXT", {"A.TXT", "B.BIN", "NEW.TXT"}},
            {"-z ARC", {"A.TXT", "B.BIN", "NEW.TXT"}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.args);
            bool comment_run = std::string(step.args) == "-z ARC";
            // -z reads the new comment from standard input. The line end is not part of it, so
            // "plain\r\n" is stored as five bytes.
            RunResult r = w.run(step.args, comment_run ? "plain\r\n" : "");
            // Stops the test at the first failed step, because the names expected of later steps
            // depend on it.
            ASSERT_EQ(r.exit_code, 0) << r.output;
            ZipArchive z = w.zip("ARC.ZIP");
            ASSERT_TRUE(z.ok) << z.error;
            EXPECT_EQ(entry_names(z), step.names);
            const Bytes plain = {'p', 'l', 'a', 'i', 'n'};
            EXPECT_EQ(z.comment, comment_run ? plain : s.comment);
            // unzip takes the record in the comment: 7zz is the outside reader here.
            EXPECT_EQ(seven_zip_names(w), step.names);
            std::vector<std::string> problems = check_archive(w.path("ARC.ZIP"), false);
            EXPECT_TRUE(problems.empty()) << join_problems(problems);
            EXPECT_EQ(run_command("7zz t ARC.ZIP", w.dir.path).exit_code, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// A stub put in front of an archive without adjusting its offsets.

TEST(UnadjustedPrefix, EveryEntryIsCopiedFromItsOwnPlace) {
    Workspace src;
    std::map<std::string, Bytes> files;
    for (int i = 0; i < 5; ++i) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        // Text and random data take turns, so that the entries differ in size and in how well they
        // compress: 900, 250, 1,100, 350 and 1,300 bytes, 3,900 in all.
        files[name] = i % 2 ? random_bytes(200 + 50 * i, i) : text_bytes(900 + 100 * i, i);
        src.put(name, files[name]);
    }
    ASSERT_EQ(src.run("A *.TXT").exit_code, 0);
    Bytes plain = read_file(src.path("A.ZIP"));
    // Stubs shorter than an entry, and longer than all five: from the
    // stated offset a forward search finds another entry's header then.
    const std::string long_tail = "\n" + std::string(6000, '#') + "\nexit 0\n";
    // The MZ stubs hold a zero byte, which would end a plain C string, so their lengths are given.
    // A stub of 17 bytes leaves each stated offset 17 bytes early, and the next header found is
    // the right one. The long stubs have over 6,000 bytes, more than the five entries with their
    // headers, so every stated offset falls inside the stub and a forward search would give
    // F0.TXT's header for all of them.
    const std::string stubs[] = {std::string("#!/bin/sh\nexit 0\n"), std::string("MZ\x90\x00\x03stub", 8),
                                 "#!/bin/sh" + long_tail, std::string("MZ\x90\x00\x03", 5) + long_tail};
    for (const std::string& stub : stubs) {
        SCOPED_TRACE(stub.substr(0, 2) + " stub of " + std::to_string(stub.size()) + " bytes");
        Workspace w;
        Bytes prefixed(stub.begin(), stub.end());
        prefixed.insert(prefixed.end(), plain.begin(), plain.end());
        w.put("ARC.ZIP", prefixed);
        w.put_text("new.txt", "added after the stub\r\n");
        RunResult r = w.run("ARC NEW.TXT");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        ASSERT_TRUE(z.ok) << z.error;
        std::map<std::string, Bytes> now = contents(z);
        // A missing name gives empty bytes through now[name], which can't equal the data, since
        // none of the five files is empty.
        for (const auto& [name, data] : files) EXPECT_EQ(now[name], data) << name;
        EXPECT_EQ(now.size(), 6u);
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        Bytes after = read_file(w.path("ARC.ZIP"));
        // The two kinds of stub end differently. An MZ stub is kept, and the first entry's offset
        // becomes the stub's length, 8 for the short one. A script stub is dropped: the archive
        // then begins with the first local header, at offset 0.
        bool executable = stub[0] == 'M';
        const Bytes& start = executable ? prefixed : plain;
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), Bytes(start.begin(), start.begin() + 4));
        EXPECT_EQ(z.entries[0].local_offset, executable ? stub.size() : 0u);
    }
}

TEST(UnadjustedPrefix, LocalHeaderThatIsNotWhereItIsSaidToBeIsADamagedArchive) {
    Bytes z = craft_zip({stored_entry("A.TXT", "aaaa\r\n"), stored_entry("B.TXT", "bbbb\r\n")});
    ZipArchive parsed = read_zip(z);
    // The offset field of B.TXT's central header: past A.TXT's header, which is 46 fixed bytes and
    // a 5-letter name, then 42 bytes into the next one.
    size_t b_offset_field = parsed.central_offset + 46 + 5 + 42;
    struct Case {
        const char* what;
        uint32_t offset;
    };
    // Nothing stands before this archive, so no shift can explain a wrong offset. In the last case
    // there is a real local header at the stated place, but it is A.TXT's: finding a header
    // signature is not enough.
    const Case cases[] = {{"one byte early", parsed.entries[1].local_offset - 1},
                          {"one byte late", parsed.entries[1].local_offset + 1},
                          {"at the other entry's header", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = z;
        set32(bad, b_offset_field, c.offset);
        Workspace w;
        w.put("ARC.ZIP", bad);
        w.put_text("new.txt", "new\r\n");
        RunResult r = w.run("ARC NEW.TXT");
        EXPECT_EQ(r.exit_code, 51) << r.output;
        EXPECT_NE(r.output.find("ARC.ZIP is damaged: a local header"), std::string::npos) << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), bad);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "new.txt"}));
    }
}

// 65,000 headers that all name offset 0, where 70,000 bytes come before the
// first local header: searching forward from there for each entry would
// read the same bytes 65,000 times.
TEST(UnadjustedPrefix, ManyHeadersNamingOneOffsetAreRefusedInSeconds) {
    std::vector<CraftEntry> entries;
    for (uint32_t i = 0; i < 65000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%05u.TXT", i);
        entries.push_back(stored_entry(name, ""));
    }
    Bytes plain = craft_zip(entries);
    ZipArchive parsed = read_zip(plain);
    const size_t junk = 70000;
    Bytes z(junk, 'x');
    z.insert(z.end(), plain.begin(), plain.end());
    size_t at = junk + parsed.central_offset;
    // Goes from one central header to the next: 46 fixed bytes and a 10-letter name such as
    // N00000.TXT. The offset field is at 42 in each.
    for (uint32_t i = 0; i < 65000; ++i) {
        set32(z, at + 42, 0);
        at += 46 + 10;
    }
    // The end record gets the directory's true place, junk included. The directory is then where
    // it is said to be, so its position gives no hint of a shift that would explain the entries'
    // offsets. Searching 70,000 bytes for each of 65,000 entries would read about 4.5 GB.
    set32(z, junk + parsed.end_offset + 16, static_cast<uint32_t>(junk + parsed.central_offset));
    Workspace w;
    w.put("ARC.ZIP", z);
    w.put_text("new.txt", "new\r\n");
    auto start = std::chrono::steady_clock::now();
    // A run that takes too long is stopped after 60 seconds with timeout's own exit code, so it
    // fails the check for 51 instead of holding up the whole test run.
    RunResult r = run_command("timeout 60 " + shell_quote(HOARDEX_BIN) + " ARC NEW.TXT", w.dir.path);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 51) << r.output.substr(0, 2000);
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), z);
}

// ---------------------------------------------------------------------------
// Streamed entries with ZIP64 data descriptors keep them whole.

TEST(Zip64Descriptors, KeptEntryKeepsItsWholeDescriptor) {
    struct Fixture {
        const char* what;
        const char* command;
    };
    // The pipe into cat keeps the writer from going back to fill in the local header, so the sizes
    // have to follow the data in a descriptor. The second fixture has two entries, to test a
    // descriptor that stands between two old entries as well as one before a new entry.
    const Fixture fixtures[] = {
        {"Info-ZIP zip from standard input", "printf 'streamed through a pipe\\n' | zip -q - - | cat > ARC.ZIP"},
        {"Python zipfile, force_zip64 on a pipe",
         "python3 -c \"import sys, zipfile\n"
         "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_STORED) as z:\n"
         "    with z.open('PY.TXT', 'w', force_zip64=True) as f: f.write(b'python streamed text ' * 20)\n"
         "    with z.open('TWO.TXT', 'w', force_zip64=True) as f: f.write(b'second')\n"
         "\" | cat > ARC.ZIP"},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        Workspace w;
        RunResult made = run_command(f.command, w.dir.path);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        Bytes old = read_file(w.path("ARC.ZIP"));
        ZipArchive before = read_zip(old);
        // The shell reports the exit code of cat, the last command in the pipe, so a fixture tool
        // that failed is noticed here, when its output doesn't read as an archive.
        ASSERT_TRUE(before.ok) << before.error;
        std::map<std::string, Bytes> old_contents = contents(before);
        w.put_text("new.txt", "new\r\n");
        RunResult r = w.run("ARC NEW.TXT");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        Bytes now = read_file(w.path("ARC.ZIP"));
        ZipArchive after = read_zip(now);
        ASSERT_TRUE(after.ok) << after.error;
        // Kept entries stay in front in their old order and NEW.TXT comes after them, so the same
        // index names the same entry in both archives; the name check holds this to be true.
        for (size_t i = 0; i < before.entries.size(); ++i) {
            const ZipEntry& o = before.entries[i];
            const ZipEntry& n = after.entries[i];
            ASSERT_EQ(o.name, n.name);
            // Flag bit 3 says that a data descriptor follows the data. Without it the fixture
            // would not test what it is meant to.
            ASSERT_TRUE(o.flags & 0x0008);
            // From the data's end to the next header: the 24-byte descriptor.
            size_t old_end =
                o.local_offset + 30 + le16(o.local_header, 26) + le16(o.local_header, 28) + o.compressed_size;
            // The lengths of name and extra field come from the local header, at 26 and 28,
            // because the central header's extra field may have another length.
            size_t new_end =
                n.local_offset + 30 + le16(n.local_header, 26) + le16(n.local_header, 28) + n.compressed_size;
            size_t next = i + 1 < after.entries.size() ? after.entries[i + 1].local_offset : after.central_offset;
            // Signature and CRC take 4 bytes each and the two sizes 8 each, 24 in all. With 4-byte
            // sizes a descriptor has 16, and copying only that many would lose the whole
            // uncompressed size.
            EXPECT_EQ(next - new_end, 24u) << o.name;
            EXPECT_EQ(Bytes(now.begin() + static_cast<long>(new_end), now.begin() + static_cast<long>(new_end + 24)),
                      Bytes(old.begin() + static_cast<long>(old_end), old.begin() + static_cast<long>(old_end + 24)));
        }
        // Deflated entries are for the outside readers alone.
        bool deflated = before.entries[0].method == 8;
        if (!deflated) {
            std::map<std::string, Bytes> now_contents = contents(after);
            for (const auto& [name, data] : old_contents) EXPECT_EQ(now_contents[name], data) << name;
            EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        }
        EXPECT_EQ(run_command("unzip -tq ARC.ZIP", w.dir.path).exit_code, 0);
        EXPECT_EQ(run_command("7zz t ARC.ZIP", w.dir.path).exit_code, 0);
    }
}

// ---------------------------------------------------------------------------
// ZIP64 archives are refused as such by every run, and left alone.

TEST(Zip64Archives, EveryRunRefusesThemPlainly) {
    // One archive serves all the runs: each is checked to leave it byte for byte as it was, so the
    // next starts from the same state.
    Workspace w;
    w.put_text("a.txt", "text in a zip64 archive\n");
    ASSERT_EQ(run_command("zip -q -fz Z64.ZIP a.txt", w.dir.path).exit_code, 0);
    Bytes z = read_file(w.path("Z64.ZIP"));
    w.put_text("new.txt", "new\n");
    // With a.txt newer than its entry, -u and -f have something to do and can't end well just
    // because nothing needed updating.
    set_mtime(w.path("a.txt"), kNewTime);
    for (const char* args :
         {"-v Z64", "-vt Z64", "Z64 NEW.TXT", "-u Z64 A.TXT", "-d Z64 A.TXT", "-f Z64", "-z Z64", "-m Z64 NEW.TXT"}) {
        SCOPED_TRACE(args);
        RunResult r = w.run(args, "a comment\r\n");
        EXPECT_EQ(r.exit_code, 17) << r.output;
        EXPECT_NE(r.output.find("hoardex: Z64.ZIP is a ZIP64 archive: ZIP64 archives are not supported\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(read_file(w.path("Z64.ZIP")), z);
        // new.txt must still be there after the -m run, which would have deleted it had it been
        // archived.
        EXPECT_EQ(w.files(), (std::vector<std::string>{"Z64.ZIP", "a.txt", "new.txt"}));
    }
}

// ---------------------------------------------------------------------------
// A replaced entry's kept extra field carries the new file's time.

std::string local_time_text(long seconds, const char* format) {
    // DOS times and the listings of unzip and 7zz are in local time, so the expected text is too;
    // test and tools then agree in whatever time zone they run.
    time_t t = seconds;
    struct tm local {};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The extra field's fields by id, with their data.
std::map<uint16_t, Bytes> extra_fields(const Bytes& extra) {
    std::map<uint16_t, Bytes> out;
    // Each field is a 2-byte id, a 2-byte data size and the data, so the next one begins 4 + size
    // bytes on: a 0x5855 field with 8 bytes of data takes 12. Fewer than 4 bytes at the end are
    // passed over, and of two fields with one id the later stays.
    for (size_t at = 0; at + 4 <= extra.size();) {
        size_t size = le16(extra, at + 2);
        out[le16(extra, at)] =
            Bytes(extra.begin() + static_cast<long>(at + 4), extra.begin() + static_cast<long>(at + 4 + size));
        at += 4 + size;
    }
    return out;
}

TEST(ExtraFieldTimes, ReplacedEntryShowsTheNewTimeInEveryReader) {
    struct Fixture {
        const char* what;
        const char* command;
        std::vector<uint16_t> time_fields;
    };
    // The Python fixture also has a field with the id 0x9999 that holds no time. It shows that a
    // field hoardex has no reason to change comes through with its bytes as they were.
    const Fixture fixtures[] = {
        {"Info-ZIP zip", "zip -q ARC.ZIP a.txt keep.txt", {0x5455}},
        {"7zz", "7zz a -tzip -bd ARC.ZIP a.txt keep.txt > /dev/null", {0x000A}},
        {"Python, UX and UT fields",
         "python3 -c \"import struct, zipfile\n"
         "z = zipfile.ZipFile('ARC.ZIP', 'w')\n"
         "for n in ('a.txt', 'keep.txt'):\n"
         "    i = zipfile.ZipInfo(n, (2017, 7, 14, 2, 40, 0))\n"
         "    i.extra = struct.pack('<HHII', 0x5855, 8, 1500000000, 1500000000) + struct.pack('<HHBI', 0x5455, 5, 1, "
         "1500000000) + b'\\x99\\x99\\x03\\x00abc'\n"
         "    z.writestr(i, open(n, 'rb').read())\n"
         "z.close()\"",
         {0x5855, 0x5455}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        Workspace w;
        w.put_text("a.txt", "the old text of the file\n");
        w.put_text("keep.txt", "kept as it was\n");
        set_mtime(w.path("a.txt"), kOldTime);
        set_mtime(w.path("keep.txt"), kOldTime);
        RunResult made = run_command(f.command, w.dir.path);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        ZipArchive before = w.zip("ARC.ZIP");
        ASSERT_TRUE(before.ok) << before.error;
        // Makes sure the tool really wrote the fields meant to be tested; the checks further down
        // are skipped for a field that isn't there.
        for (uint16_t id : f.time_fields) ASSERT_TRUE(extra_fields(before.entries[0].extra).count(id)) << id;

        w.put_text("a.txt", "the new text of the file, longer than before\n");
        set_mtime(w.path("a.txt"), kNewTime);
        RunResult r = w.run("-u ARC A.TXT");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive after = w.zip("ARC.ZIP");
        ASSERT_TRUE(after.ok) << after.error;
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        const ZipEntry& a = after.entries[0];
        // The argument was A.TXT, yet the entry keeps the name it had in the archive, in lower
        // case.
        ASSERT_EQ(a.name, "a.txt");
        // Same fields, same lengths; only the time fields changed.
        std::map<uint16_t, Bytes> old_fields = extra_fields(before.entries[0].extra);
        std::map<uint16_t, Bytes> new_fields = extra_fields(a.extra);
        ASSERT_EQ(a.extra.size(), before.entries[0].extra.size());
        for (const auto& [id, data] : old_fields) {
            ASSERT_EQ(new_fields[id].size(), data.size()) << id;
            bool time_field = id == 0x5455 || id == 0x5855 || id == 0x000A;
            if (!time_field) {
                EXPECT_EQ(new_fields[id], data) << id;
            }
        }
        if (new_fields.count(0x5455)) {
            // The first data byte holds flags; the modification time follows it.
            EXPECT_EQ(le32(new_fields[0x5455], 1), uint32_t(kNewTime));
        }
        if (new_fields.count(0x5855)) {
            // The access time comes first in this field, so the modification time is at 4.
            EXPECT_EQ(le32(new_fields[0x5855], 4), uint32_t(kNewTime));
        }
        if (new_fields.count(0x000A)) {
            const Bytes& t = new_fields[0x000A];
            // The NTFS field counts 100-nanosecond steps from 1601, and 11,644,473,600 seconds lie
            // between 1601 and 1970. After 4 reserved bytes, a 2-byte tag and a 2-byte size, the
            // modification time is at 8, low half first. For kNewTime it is
            // 133,444,736,000,000,000, so the sum must be done in 64 bits.
            EXPECT_EQ(le32(t, 8) | (uint64_t{le32(t, 12)} << 32), (uint64_t(kNewTime) + 11644473600u) * 10000000u);
        }
        // The kept entry is untouched.
        EXPECT_EQ(after.entries[1].extra, before.entries[1].extra);

        RunResult unzip = run_command("unzip -l ARC.ZIP a.txt", w.dir.path);
        EXPECT_NE(unzip.output.find(local_time_text(kNewTime, "%Y-%m-%d %H:%M")), std::string::npos) << unzip.output;
        RunResult seven = run_command("7zz l -slt ARC.ZIP a.txt", w.dir.path);
        // The text searched for ends with the seconds, so a fraction printed after them does no
        // harm.
        EXPECT_NE(seven.output.find("Modified = " + local_time_text(kNewTime, "%Y-%m-%d %H:%M:%S")), std::string::npos)
            << seven.output;
    }
}

// A file dated past 2106: the 32-bit fields can't hold its time, so they
// get the latest one they hold instead of one wrapped to the 1970s; the NTFS
// field holds it exactly.
TEST(ExtraFieldTimes, DatePastThe32BitFieldsGetsTheirLatestTime) {
    Workspace w;
    w.put_text("a.txt", "the old text of the file\n");
    set_mtime(w.path("a.txt"), kOldTime);
    // All three kinds of time field stand in one entry. The NTFS times are zero to begin with, so
    // a right value there can only come from the update.
    RunResult made = run_command(
        "python3 -c \"import struct, zipfile\n"
        "z = zipfile.ZipFile('ARC.ZIP', 'w')\n"
        "i = zipfile.ZipInfo('a.txt', (2017, 7, 14, 2, 40, 0))\n"
        "i.extra = struct.pack('<HHII', 0x5855, 8, 1500000000, 1500000000) + struct.pack('<HHBI', 0x5455, 5, 1, "
        "1500000000) + struct.pack('<HHIHHQQQ', 0x000A, 32, 0, 1, 24, 0, 0, 0)\n"
        "z.writestr(i, b'old')\n"
        "z.close()\"",
        w.dir.path);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    w.put_text("a.txt", "the new text of the file, dated in 2107\n");
    const long k2107 = 4354819198;  // 2107-12-31 23:59:58 UTC, the last DOS time
    set_mtime(w.path("a.txt"), k2107);
    RunResult r = w.run("-u ARC A.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive after = w.zip("ARC.ZIP");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    std::map<uint16_t, Bytes> fields = extra_fields(after.entries[0].extra);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(le32(fields[0x5455], 1), 0xFFFFFFFFu);
    EXPECT_EQ(le32(fields[0x5855], 4), 0xFFFFFFFFu);
    // The expected NTFS time is worked out from the entry's own DOS date and not from k2107. East
    // of UTC that moment is already in 2108 by local time, which a DOS date can't hold, so the
    // entry's time need not be k2107 there.
    uint64_t dos_seconds = 0;
    {
        uint16_t date = after.entries[0].date, time = after.entries[0].time;
        struct tm t = {};
        // DOS years count from 1980 and tm_year from 1900, hence 80; DOS months start at 1 and
        // tm_mon at 0. For 2107-12-31 the date is 0xFF9F: year 127 gives tm_year 207, month 12
        // gives 11, day 31.
        t.tm_year = (date >> 9) + 80;
        t.tm_mon = ((date >> 5) & 15) - 1;
        t.tm_mday = date & 31;
        t.tm_hour = time >> 11;
        t.tm_min = (time >> 5) & 63;
        // Seconds are stored halved in five bits: 29 stands for 58.
        t.tm_sec = (time & 31) * 2;
        // A negative value lets mktime find out for itself whether summer time applies on that
        // date.
        t.tm_isdst = -1;
        dos_seconds = static_cast<uint64_t>(mktime(&t));
    }
    const Bytes& n = fields[0x000A];
    EXPECT_EQ(le32(n, 8) | (uint64_t{le32(n, 12)} << 32), (dos_seconds + 11644473600u) * 10000000u);
    RunResult seven = run_command("7zz l -slt ARC.ZIP a.txt", w.dir.path);
    // Cut to 32 bits, 4354819198 would be 59851902, a time in 1971.
    EXPECT_EQ(seven.output.find("Modified = 197"), std::string::npos) << seven.output;
}

}  // namespace
