// Finishing end to end: the comment (-z), the archive's date (-o), building
// elsewhere (-b), and archives made by zip kept byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

// A fixed moment in the past, so an archive that took the current time on being rewritten can't
// match it by chance.
constexpr long kStampSeconds = 1650000000;

// Whole seconds of the modification time, or -1 if the file can't be examined, which equals none
// of the times expected here.
long mtime_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

// The DOS date and time words of a local time.
uint32_t dos_stamp(long seconds) {
    time_t t = seconds;
    struct tm tm;
    localtime_r(&t, &tm);
    // The year counts from 1980 above bit 9, the month from 1 above bit 5, and the day fills the
    // low five bits. tm_year counts from 1900 and tm_mon from 0, hence the -80 and +1.
    uint16_t date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are stored halved to fit five bits: 13:45:31 gives 26624 + 1440 + 15 = 28079, the
    // same word as 13:45:30. Times that went through an archive entry therefore compare as stamps,
    // not as seconds.
    uint16_t time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (uint32_t{date} << 16) | time;
}

TEST(ArchiveComment, RedirectedInputLessItsLineEndOnly) {
    Workspace w;
    w.put_text("a.txt", "a\n");
    RunResult r = w.run("-z ARC A.TXT", "a comment\r\n");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), "a comment");
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    // 5,000 bytes with no line end give a comment of all 5,000.
    std::string big(5000, 'c');
    ASSERT_EQ(w.run("-z ARC", big).exit_code, 0);
    EXPECT_EQ(w.zip("ARC.ZIP").comment.size(), 5000u);
    // An empty line removes the comment; no input at all too.  A single
    // byte with no line end is the whole comment.
    ASSERT_EQ(w.run("-z ARC", "\r\n").exit_code, 0);
    EXPECT_TRUE(w.zip("ARC.ZIP").comment.empty());
    ASSERT_EQ(w.run("-z ARC", "x").exit_code, 0);
    EXPECT_EQ(w.zip("ARC.ZIP").comment, Bytes{'x'});
    ASSERT_EQ(w.run("-z ARC", "").exit_code, 0);
    EXPECT_TRUE(w.zip("ARC.ZIP").comment.empty());
}

// A comment holding an end record's signature makes unzip, which searches
// backwards for the end record, read the archive as one without entries.
// Such a comment is refused (exit 18) in each kind of -z run, before
// anything is written: the archive keeps its bytes and its old comment, a
// new archive is not made.  Comments with bytes that only look like it are
// taken, and unzip lists and tests the archive with its entries.
TEST(ArchiveComment, ACommentHoldingAnEndRecordSignatureIsRefused) {
    const std::string sig("PK\x05\x06", 4);
    struct Comment {
        const char* name;
        std::string text;
    };
    const Comment refused[] = {
        {"the signature alone", sig},
        {"amid text", "see " + sig + " here"},
        {"at the very end", "ends with " + sig},
        {"a whole empty end record", sig + std::string(18, '\0')},
        // A length of 0x4B50 ("PK") followed by a comment that starts with 5 6.
        {"the length's bytes and the comment's first", "\x05\x06" + std::string(0x4B50 - 2, 'x')},
    };
    struct Run {
        const char* name;
        const char* args;
        bool archive_exists;
    };
    const Run runs[] = {
        {"comment only", "-z ARC", true},
        {"comment and a new file", "-z ARC NEW.TXT", true},
        {"a new archive", "-z ARC NEW.TXT", false},
    };
    for (const Run& run : runs) {
        for (const Comment& c : refused) {
            SCOPED_TRACE(std::string(run.name) + ", " + c.name);
            Workspace w;
            w.put_text("a.txt", "first file\n");
            if (run.archive_exists) {
                ASSERT_EQ(w.run("-z ARC A.TXT", "old comment\r\n").exit_code, 0);
            }
            Bytes before = read_file(w.path("ARC.ZIP"));
            w.put_text("new.txt", "a new file\n");
            std::vector<std::string> start = w.files();
            RunResult r = w.run(run.args, c.text + "\r\n");
            EXPECT_EQ(r.exit_code, 18) << r.output;
            EXPECT_NE(r.output.find("the new comment holds the signature of an end record"), std::string::npos)
                << r.output;
            EXPECT_EQ(w.files(), start) << "a file was made or removed";
            if (run.archive_exists) {
                EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
                ZipArchive z = w.zip("ARC.ZIP");
                EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), "old comment");
            }
        }
    }
}

// Input of up to 41,224 bytes (the comment buffer) is the comment; one byte
// more used to be dropped without a word with everything past the buffer.
// Now such input is refused whole (exit 18), the archive and its old comment
// as they were, in each kind of -z run.
TEST(ArchiveComment, ACommentLongerThanTheBufferIsRefusedWhole) {
    struct Case {
        const char* name;
        std::string input;
        int exit_code;
        std::string comment;
    };
    const Case cases[] = {
        {"41,224 bytes", std::string(41224, 'c'), 0, std::string(41224, 'c')},
        {"41,222 bytes and a line end", std::string(41222, 'c') + "\r\n", 0, std::string(41222, 'c')},
        {"41,225 bytes", std::string(41225, 'c'), 18, "old comment"},
        {"41,224 bytes and a line end", std::string(41224, 'c') + "\r\n", 18, "old comment"},
        {"50,000 bytes", std::string(50000, 'c'), 18, "old comment"},
    };
    for (const char* args : {"-z ARC", "-z ARC NEW.TXT"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(args) + ", " + c.name);
            Workspace w;
            w.put_text("a.txt", "first file\n");
            ASSERT_EQ(w.run("-z ARC A.TXT", "old comment\r\n").exit_code, 0);
            Bytes before = read_file(w.path("ARC.ZIP"));
            w.put_text("new.txt", "a new file\n");
            RunResult r = w.run(args, c.input);
            EXPECT_EQ(r.exit_code, c.exit_code) << r.output.substr(0, 400);
            ZipArchive z = w.zip("ARC.ZIP");
            EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), c.comment);
            if (c.exit_code != 0) {
                EXPECT_NE(r.output.find("the new comment is longer than 41,224 bytes"), std::string::npos);
                EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
            }
        }
    }
}

TEST(ArchiveComment, ACommentWithBytesLikeASignatureListsInUnzip) {
    REQUIRE_TOOL("unzip");
    const std::string taken[] = {
        std::string("PK\x05", 3),
        std::string("PK\x05\x07 and PK\x06\x06", 12),
        std::string("PK\x03\x04 PK\x01\x02 PK\x07\x08", 14),
        std::string("P K\x05\x06", 5),
        std::string("ends with PK\x05", 13),
    };
    for (const std::string& text : taken) {
        SCOPED_TRACE(text);
        Workspace w;
        w.put_text("a.txt", "first file\n");
        w.put_text("b.txt", "second file\n");
        ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
        RunResult r = w.run("-z ARC B.TXT", text + "\r\n");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), text);
        RunResult listed = run_command("unzip -l ARC.ZIP", w.dir.path);
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        EXPECT_NE(listed.output.find("A.TXT"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("B.TXT"), std::string::npos) << listed.output;
        RunResult tested = run_command("unzip -tq ARC.ZIP", w.dir.path);
        EXPECT_EQ(tested.exit_code, 0) << tested.output;
    }
}

TEST(ArchiveComment, CommentOnlyRunKeepsEntriesAndChangesTheSize) {
    Workspace w;
    w.put("a.bin", random_bytes(3000, 9));
    w.put_text("b.txt", "hello hello hello hello\n");
    ASSERT_EQ(w.run("-z ARC *.*", "first comment is long\r\n").exit_code, 0);
    ZipArchive before = w.zip("ARC.ZIP");
    size_t size_before = read_file(w.path("ARC.ZIP")).size();
    // Set after the archive is written and before the next run, since writing the file would
    // replace the date.
    set_mtime(w.path("ARC.ZIP"), kStampSeconds);
    RunResult r = w.run("-z ARC", "short\r\n");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("Adding"), std::string::npos) << r.output;
    ZipArchive after = w.zip("ARC.ZIP");
    // The comment is the last thing in the archive, so its length alone changes the size: 21
    // characters become 5, and the file ends 16 bytes earlier with nothing of the old comment
    // behind it.
    EXPECT_EQ(read_file(w.path("ARC.ZIP")).size(), size_before - (21 - 5));
    EXPECT_EQ(std::string(after.comment.begin(), after.comment.end()), "short");
    ASSERT_EQ(after.entries.size(), before.entries.size());
    // Comparing by position shows that the order of the entries is kept as well as their
    // compressed bytes.
    for (size_t i = 0; i < after.entries.size(); ++i) EXPECT_EQ(after.entries[i].data, before.entries[i].data);
    EXPECT_EQ(mtime_of(w.path("ARC.ZIP")), kStampSeconds);  // the date is not changed
    ASSERT_EQ(w.run("-z ARC", "a much longer comment than before\r\n").exit_code, 0);
    // Still measured from the first archive: its 21-character comment is out and the new one of 33
    // is in, a growth of 12 bytes.
    EXPECT_EQ(read_file(w.path("ARC.ZIP")).size(), size_before - 21 + 33);
}

TEST(ArchiveComment, CommentOnANewNameMakesAnArchiveOfOnlyTheEndRecord) {
    Workspace w;
    ASSERT_EQ(w.run("-z NEW", "hi there\r\n").exit_code, 0);
    Bytes z = read_file(w.path("NEW.ZIP"));
    // The fixed part of the end record takes 22 bytes and "hi there" another 8, with no entry or
    // directory before them.
    EXPECT_EQ(z.size(), 22u + 8);
    EXPECT_TRUE(read_zip(z).ok);
}

TEST(ArchiveDate, NewestEntryDatesTheArchive) {
    Workspace w;
    w.put_text("a.txt", "a\n");
    w.put_text("b.txt", "b\n");
    // The newer date goes to the file that comes first by name, so taking the date of the last
    // entry added would fail the test.
    set_mtime(w.path("a.txt"), 1500000000);
    set_mtime(w.path("b.txt"), 1400000000);
    ASSERT_EQ(w.run("-o ARC *.TXT").exit_code, 0);
    // Compared as DOS stamps because the entry holds its time only to two seconds.
    EXPECT_EQ(dos_stamp(mtime_of(w.path("ARC.ZIP"))), dos_stamp(1500000000));
    // Without -o the archive carries the time it was written.
    ASSERT_EQ(w.run("PLAIN *.TXT").exit_code, 0);
    // This limit lies after both files' dates, so an archive dated from its entries would fall
    // below it.
    EXPECT_GT(mtime_of(w.path("PLAIN.ZIP")), 1600000000);
}

TEST(ArchiveDate, AllEntriesDeletedGivesDateZero) {
    Workspace w;
    w.put_text("a.txt", "a\n");
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    ASSERT_EQ(w.run("-do ARC *.*").exit_code, 0);
    // DOS date and time words 0 read back as the earliest DOS time.
    long t = mtime_of(w.path("ARC.ZIP"));
    time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    // A missing archive would give -1, a moment around the start of 1970, so this check also shows
    // that the emptied archive still exists.
    EXPECT_EQ(tm.tm_year, 80);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);
}

// Updates an existing archive with -b and checks both directories afterwards. The temporary
// directory must exist and be empty at the start, because it has to be empty at the end.
void check_build_elsewhere(const std::string& temp_dir) {
    Workspace w;
    w.put("a.bin", text_bytes(50000, 5));
    ASSERT_EQ(w.run("ARC A.BIN").exit_code, 0);
    w.put("b.bin", text_bytes(20000, 6));
    RunResult r = w.run("-b" + temp_dir + "/ ARC B.BIN");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.BIN", "B.BIN"}));
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    // No temporary file left in either place.
    EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "a.bin", "b.bin"}));
    EXPECT_TRUE(std::filesystem::is_empty(temp_dir));
}

TEST(BuildElsewhere, SameFileSystem) {
    ScratchDir temp;
    check_build_elsewhere(temp.path);
}

// A rename can't cross file systems, so the finished archive has to be copied back and the
// temporary one deleted, unlike in the test above.
TEST(BuildElsewhere, AnotherFileSystem) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // The process number keeps test processes running at the same time out of each other's
    // directory.
    std::string dir = "/dev/shm/hoardex-b-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    check_build_elsewhere(dir);
    // Reached even when an assertion in the helper fails, since a fatal assertion returns only
    // from the function it stands in.
    std::filesystem::remove_all(dir);
}

// -b naming an existing directory without its trailing separator builds the
// temporary archive in that directory, not beside it under a name glued to
// the directory's (-b/dev/shm made /dev/SHMARC.$$$).  The temporary file is
// made under its name (as where the file system makes no file without one)
// and its deletion fails on purpose, so that it stays where the run made it;
// the same holds with the separator typed, and the archive is updated
// either way.
TEST(BuildElsewhere, DirectoryNamedWithOrWithoutItsSeparator) {
    for (const char* separator : {"", "/"}) {
        ScratchDir parent;
        const std::string temp = parent.file("tmpb");
        std::filesystem::create_directory(temp);
        Workspace w;
        w.put("a.bin", text_bytes(50000, 5));
        ASSERT_EQ(w.run("ARC A.BIN").exit_code, 0);
        w.put("b.bin", text_bytes(20000, 6));
        RunResult r = run_faulty(shell_quote("HOARDEX_FAULT_DELETE=*.$$$") + " HOARDEX_FAULT_NAMED_ARCHIVE=1",
                                 "-b" + shell_quote(temp + separator) + " ARC B.BIN", w.dir.path);
        EXPECT_EQ(r.exit_code, 0) << separator << "\n" << r.output;
        EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.BIN", "B.BIN"})) << separator;
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        std::vector<std::string> in_parent, in_temp;
        for (const auto& e : std::filesystem::directory_iterator(parent.path))
            in_parent.push_back(e.path().filename().string());
        for (const auto& e : std::filesystem::directory_iterator(temp)) in_temp.push_back(e.path().filename().string());
        EXPECT_EQ(in_parent, (std::vector<std::string>{"tmpb"})) << separator << "\n" << r.output;
        ASSERT_EQ(in_temp.size(), 1u) << separator << "\n" << r.output;
        EXPECT_EQ(in_temp[0].substr(in_temp[0].size() - 4), ".$$$") << separator;
    }
}

// Archives made by zip: kept entries stay byte-identical.
struct ForeignArchive : ::testing::Test {
    // The test framework builds a new fixture for each test, so each starts from its own
    // foreign.zip and may change it freely.
    Workspace w;
    void SetUp() override {
        REQUIRE_TOOL("zip");
        REQUIRE_TOOL("unzip");
        w.put("deflate.txt", text_bytes(40000, 7));
        w.put("stored.bin", random_bytes(3000, 8));
        w.put_text("note.txt", "a note\n");
        // Three steps, because each comment is added to an archive that already exists: zip reads
        // the entry's comment, and then the archive's, from the text piped into it.
        RunResult r = run_command(
            "zip -q foreign.zip deflate.txt stored.bin note.txt && "
            "printf 'entry comment\\n' | zip -q -c foreign.zip note.txt && "
            "printf 'archive comment\\n' | zip -q -z foreign.zip",
            w.dir.path);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    // Compares the compressed bytes, so an entry unpacked and packed again would show even with
    // the same content. The local offset is left out, as it moves when an earlier entry changes
    // size or goes. Names are given as the archive stores them.
    void expect_kept(const ZipArchive& before, const ZipArchive& after, const std::string& name) {
        const ZipEntry* b = find_zip_entry(before, name);
        const ZipEntry* a = find_zip_entry(after, name);
        ASSERT_TRUE(a && b) << name;
        EXPECT_EQ(a->data, b->data) << name;
        EXPECT_EQ(a->method, b->method) << name;
        EXPECT_EQ(a->crc, b->crc) << name;
        EXPECT_EQ(a->extra, b->extra) << name;
        EXPECT_EQ(a->comment, b->comment) << name;
        EXPECT_EQ(a->version_made_by, b->version_made_by) << name;
        EXPECT_EQ(a->external_attributes, b->external_attributes) << name;
    }
    // Has a second program unpack the entries in memory and check their CRCs, so the result
    // doesn't rest on the test's own ZIP reader alone.
    void expect_unzip_ok(const std::string& archive) {
        RunResult t = run_command("unzip -tq " + shell_quote(archive));
        EXPECT_EQ(t.exit_code, 0) << t.output;
    }
};

TEST_F(ForeignArchive, UpdateKeepsTheOtherEntries) {
    ZipArchive before = w.zip("foreign.zip");
    ASSERT_TRUE(before.ok) << before.error;
    w.put_text("note.txt", "a newer note\n");
    // Far in the future, so the file is newer than its entry and -u replaces it.
    set_mtime(w.path("note.txt"), 2000000000);
    w.put_text("added.txt", "added\n");
    RunResult r = w.run("-u FOREIGN NOTE.TXT ADDED.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive after = w.zip("foreign.zip");
    ASSERT_TRUE(after.ok) << after.error;
    expect_kept(before, after, "deflate.txt");
    expect_kept(before, after, "stored.bin");
    // The replaced entry keeps its comment and extra field.
    const ZipEntry* note = find_zip_entry(after, "note.txt");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->comment, find_zip_entry(before, "note.txt")->comment);
    EXPECT_EQ(decode_entry(*note).content, Bytes({'a', ' ', 'n', 'e', 'w', 'e', 'r', ' ', 'n', 'o', 't', 'e', '\n'}));
    EXPECT_EQ(after.comment, before.comment);
    EXPECT_NE(find_zip_entry(after, "ADDED.TXT"), nullptr);
    expect_unzip_ok(w.path("foreign.zip"));
}

TEST_F(ForeignArchive, DeleteAndFreshenKeepTheOtherEntries) {
    ZipArchive before = w.zip("foreign.zip");
    ASSERT_EQ(w.run("-d FOREIGN STORED.BIN").exit_code, 0);
    ZipArchive after = w.zip("foreign.zip");
    EXPECT_EQ(after.entries.size(), 2u);
    expect_kept(before, after, "deflate.txt");
    expect_kept(before, after, "note.txt");
    expect_unzip_ok(w.path("foreign.zip"));
    w.put("deflate.txt", text_bytes(1000, 11));
    set_mtime(w.path("deflate.txt"), 2000000000);
    // Without file names, -f goes through the entries the archive already has. Only deflate.txt
    // has become newer on disk, so note.txt must come through untouched.
    ASSERT_EQ(w.run("-f FOREIGN").exit_code, 0);
    ZipArchive fresh = w.zip("foreign.zip");
    expect_kept(before, fresh, "note.txt");
    // Method 1 shows that the entry was packed anew by this program.
    EXPECT_EQ(find_zip_entry(fresh, "deflate.txt")->method, 1);
    expect_unzip_ok(w.path("foreign.zip"));
}

TEST_F(ForeignArchive, SelfExtractingPrefixIsCarriedOver) {
    Bytes stub = random_bytes(1002, 12);
    // The two letters that begin a DOS executable; the other bytes are random, so a damaged or
    // shifted prefix can't go unnoticed.
    stub[0] = 'M';
    stub[1] = 'Z';
    Bytes zip = read_file(w.path("foreign.zip"));
    // (sized first and copied into: g++ 12 at -O3 takes an insert at the end
    // of a copy for a copy out of its bounds)
    Bytes sfx(stub.size() + zip.size());
    std::copy(stub.begin(), stub.end(), sfx.begin());
    std::copy(zip.begin(), zip.end(), sfx.begin() + static_cast<long>(stub.size()));
    write_file(w.path("sfx.zip"), sfx);
    // Joining the files leaves the stored offsets counting from the start of the ZIP part. This
    // corrects them by the 1002 bytes now in front.
    ASSERT_EQ(run_command("zip -q -A sfx.zip", w.dir.path).exit_code, 0);
    w.put_text("added.txt", "added\n");
    ASSERT_EQ(w.run("SFX ADDED.TXT").exit_code, 0);
    Bytes after = read_file(w.path("sfx.zip"));
    // Must hold before the next line, which would otherwise read past the end of a shorter file.
    ASSERT_GT(after.size(), stub.size());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(stub.size())), stub);
    expect_unzip_ok(w.path("sfx.zip"));
}

TEST_F(ForeignArchive, StreamedEntriesKeepTheirDataDescriptors) {
    // Data from a pipe has no size known in advance, so sizes and CRC can follow the data in a
    // descriptor. That descriptor lies outside the compressed size, and a copy by that size alone
    // would lose it.
    RunResult r = run_command(
        "printf 'streamed data streamed data\\n' | zip -q -fd streamed.zip - && "
        "zip -q streamed.zip note.txt",
        w.dir.path);
    // A zip that refuses -fd gets a second try without it.
    if (r.exit_code != 0) {
        r = run_command(
            "printf 'streamed data streamed data\\n' | zip -q streamed.zip - && zip -q streamed.zip note.txt",
            w.dir.path);
    }
    ASSERT_EQ(r.exit_code, 0) << r.output;
    w.put_text("added.txt", "added\n");
    ASSERT_EQ(w.run("STREAMED ADDED.TXT").exit_code, 0);
    expect_unzip_ok(w.path("streamed.zip"));
}

}  // namespace
