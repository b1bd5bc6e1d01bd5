// unhoard as a user meets it: the built program run in scratch directories
// on archives made by hoardex, by Info-ZIP zip and by hand, checking exit
// codes, messages, the files written and those left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>

#include "tests/hoardex/crafted_zip.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

namespace {

// `args` goes to the shell as it stands and only the program's path is quoted, so a caller can
// redirect output or pass a quoted pattern, and must quote for itself any name the shell would
// change.
RunResult unhoard(const std::string& args, const std::string& dir) {
    return run_command(shell_quote(UNHOARD_BIN) + " " + args, dir);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three files of each kind hoardex chooses from: text, binary, tiny.
struct Made {
    ScratchDir dir;
    // A single byte leaves a compressor nothing to gain, so `tiny` is the file the tests expect to
    // find stored.
    Bytes text = text_bytes(60000, 1), binary, tiny = {'x'};
    Made() {
        // Random bytes don't compress by themselves, but the same 250 bytes 20 times over do:
        // `binary` is 5000 bytes with all its redundancy in the repeats.
        Bytes block = random_bytes(250, 2);
        for (int i = 0; i < 20; ++i) binary.insert(binary.end(), block.begin(), block.end());
        write_file(dir.file("TEXT.TXT"), text);
        write_file(dir.file("BIN.DAT"), binary);
        write_file(dir.file("TINY.TXT"), tiny);
    }
};

TEST(UnhoardCli, HelpAndVersionExitZeroAndBadUsageExitTen) {
    ScratchDir dir;
    RunResult help = unhoard("--help", dir.path);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(contains(help.output, "Usage: unhoard")) << help.output;
    RunResult version = unhoard("--version", dir.path);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(contains(version.output, "unhoard 1.")) << version.output;
    // Each row pairs a command line with a part of the message it must bring; the first row is a
    // run with no arguments at all.
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"", "no archive named"},    {"-q A.ZIP", "unknown option -q"},  {"-t -l A.ZIP", "exclude each other"},
        {"-d", "needs an argument"}, {"-t -o A.ZIP", "extraction only"},
    };
    // There is no A.ZIP in this directory, so code 10 also shows that the usage is checked before
    // any archive is opened: a missing archive would end with 6.
    for (const Case& c : cases) {
        RunResult r = unhoard(c.args, dir.path);
        EXPECT_EQ(r.exit_code, 10) << c.args;
        EXPECT_TRUE(contains(r.output, c.says)) << c.args << ": " << r.output;
    }
}

TEST(UnhoardCli, TestsEveryMethodAndSaysSo) {
    Made m;
    const char* opts[] = {"-a", "-eX1", "-eX2", "-eX3", "-eX4"};
    // Each option makes an archive of its own, M0.ZIP to M4.ZIP, which stay in the directory;
    // M1.ZIP and M2.ZIP are used again after the loop.
    for (int i = 0; i < 5; ++i) {
        const char* opt = opts[i];
        SCOPED_TRACE(opt);
        std::string name = "M" + std::to_string(i) + ".ZIP";
        ASSERT_EQ(run_hoardex(std::string(opt) + " " + name + " TEXT.TXT BIN.DAT TINY.TXT", m.dir.path).exit_code, 0);
        RunResult r = unhoard("-t " + name, m.dir.path);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "3 entries, all sound")) << r.output;
        // Whatever the option, TINY.TXT can't shrink, so a stored line is expected in every round.
        EXPECT_TRUE(contains(r.output, "ok          stored")) << r.output;
    }
    // Two archives in one run: M1.ZIP was made with -eX1 and M2.ZIP with -eX2, so seeing both
    // method names shows that the run went on to the second.
    RunResult r = unhoard("-t M1.ZIP M2.ZIP", m.dir.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "reduced-1")) << r.output;
    EXPECT_TRUE(contains(r.output, "reduced-2")) << r.output;
}

TEST(UnhoardCli, ExtractsByteExactWithTheDosDate) {
    Made m;
    // Set before archiving, because the archive takes the file's time from the disk. The seconds,
    // 40, are even, so a DOS time holds them exactly as 20 steps of two.
    set_mtime(m.dir.file("TEXT.TXT"), 1000000000);  // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(run_hoardex("-eX3 A.ZIP TEXT.TXT BIN.DAT TINY.TXT", m.dir.path).exit_code, 0);
    // Neither OUT nor SUB exists yet, so the run has to make both levels.
    RunResult r = unhoard("-d OUT/SUB A.ZIP", m.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file(m.dir.file("OUT/SUB/TEXT.TXT")) == m.text);
    EXPECT_TRUE(read_file(m.dir.file("OUT/SUB/BIN.DAT")) == m.binary);
    EXPECT_TRUE(read_file(m.dir.file("OUT/SUB/TINY.TXT")) == m.tiny);
    struct stat st;
    ASSERT_EQ(stat(m.dir.file("OUT/SUB/TEXT.TXT").c_str(), &st), 0);
    EXPECT_LE(std::labs(static_cast<long>(st.st_mtime) - 1000000000L), 1L) << "DOS times have 2-second steps";
    // Into the current directory, only the names asked for.
    r = unhoard("../A.ZIP 'T*.TXT'", m.dir.path + "/OUT");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The quotes in the command kept the shell from expanding the pattern, so unhoard matched it
    // against the entry names: T*.TXT takes TEXT.TXT and TINY.TXT and leaves BIN.DAT.
    EXPECT_TRUE(file_exists(m.dir.file("OUT/TEXT.TXT")));
    EXPECT_TRUE(file_exists(m.dir.file("OUT/TINY.TXT")));
    EXPECT_FALSE(file_exists(m.dir.file("OUT/BIN.DAT")));
    // A name that matches no entry has a code of its own, 2, apart from the 1 of a skipped file.
    r = unhoard("-d OUT2 A.ZIP NOSUCH.TXT", m.dir.path);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.output, "NOSUCH.TXT: no such entry")) << r.output;
}

TEST(UnhoardCli, OverwritesOnlyWhenAsked) {
    Made m;
    ASSERT_EQ(run_hoardex("-a A.ZIP TEXT.TXT", m.dir.path).exit_code, 0);
    ASSERT_EQ(mkdir(m.dir.file("OUT").c_str(), 0777), 0);
    // Stands for a file of the user's; its four bytes differ from the entry's content, so any
    // write to it shows.
    write_text(m.dir.file("OUT/TEXT.TXT"), "mine");
    RunResult r = unhoard("-d OUT A.ZIP", m.dir.path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.output, "TEXT.TXT: skipped: the file exists (-o overwrites)")) << r.output;
    // The message alone would not show a file that was opened and truncated before being skipped,
    // so the content is compared too.
    EXPECT_TRUE(read_file(m.dir.file("OUT/TEXT.TXT")) == Bytes({'m', 'i', 'n', 'e'}));
    r = unhoard("-o -d OUT A.ZIP", m.dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file(m.dir.file("OUT/TEXT.TXT")) == m.text);
}

TEST(UnhoardCli, PipesToStandardOutput) {
    Made m;
    ASSERT_EQ(run_hoardex("-eX4 A.ZIP TEXT.TXT BIN.DAT", m.dir.path).exit_code, 0);
    // The shell sends standard output to PIPED, so data and messages are told apart: a message
    // mixed into the data would break the comparison with `binary`.
    RunResult r = unhoard("-p A.ZIP BIN.DAT > PIPED", m.dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file(m.dir.file("PIPED")) == m.binary);
    EXPECT_EQ(r.output, "") << "nothing but the data on a sound run";
    // With no names given, the entries follow one another in the one stream. Only the total is
    // checked, 60000 + 5000 = 65000 bytes, so the test doesn't depend on their order.
    r = unhoard("-p A.ZIP > PIPED", m.dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(m.dir.file("PIPED")).size(), m.binary.size() + m.text.size());
}

TEST(UnhoardCli, ListsTheDirectory) {
    Made m;
    ASSERT_EQ(run_hoardex("-a A.ZIP TEXT.TXT TINY.TXT", m.dir.path).exit_code, 0);
    RunResult r = unhoard("-l A.ZIP", m.dir.path);
    EXPECT_EQ(r.exit_code, 0);
    // The spaces are part of the check: the size is set to the right in ten columns, five spaces
    // before 60000 here and nine before the 1 below, with two more before the method.
    EXPECT_TRUE(contains(r.output, "     60000  shrunk")) << r.output;
    EXPECT_TRUE(contains(r.output, "         1  stored")) << r.output;
    EXPECT_TRUE(contains(r.output, "2 entries")) << r.output;
}

// A damaged entry fails the test with its name and reason, and is never
// left on disk when extracted; the sound one next to it is.
TEST(UnhoardCli, DamagedEntryFailsAndLeavesNoFile) {
    Made m;
    ASSERT_EQ(run_hoardex("-a A.ZIP TEXT.TXT TINY.TXT", m.dir.path).exit_code, 0);
    Bytes z = read_file(m.dir.file("A.ZIP"));
    // The local header is 30 bytes and the name TEXT.TXT 8, so this is byte 500 of the data,
    // provided that TEXT.TXT is the first entry and has no extra field. One flipped bit leaves
    // every size and offset right, so only decoding or the CRC can find the damage.
    z[30 + 8 + 500] ^= 0x10;  // inside TEXT.TXT's shrunk data
    write_file(m.dir.file("BAD.ZIP"), z);
    RunResult t = unhoard("-t BAD.ZIP", m.dir.path);
    EXPECT_EQ(t.exit_code, 4);
    EXPECT_TRUE(contains(t.output, "FAILED")) << t.output;
    EXPECT_TRUE(contains(t.output, "unhoard: BAD.ZIP: TEXT.TXT: ")) << t.output;
    EXPECT_TRUE(contains(t.output, "1 of 2 entries sound")) << t.output;
    RunResult x = unhoard("-d OUT BAD.ZIP", m.dir.path);
    EXPECT_EQ(x.exit_code, 4);
    EXPECT_FALSE(file_exists(m.dir.file("OUT/TEXT.TXT")));
    EXPECT_TRUE(file_exists(m.dir.file("OUT/TINY.TXT")));
    // The -A makes ls show names beginning with a dot as well, so a hidden temporary file would be
    // seen.
    RunResult left = run_command("ls -A OUT", m.dir.path);
    EXPECT_EQ(left.output, "TINY.TXT\n") << "no temporary file stays behind";
    // With -o, the file that the damaged entry would replace stays as it was.
    write_text(m.dir.file("OUT/TEXT.TXT"), "mine");
    // The old file can only survive if it isn't touched until the new content has been decoded and
    // checked. TINY.TXT, there from the run before, is simply overwritten.
    x = unhoard("-o -d OUT BAD.ZIP", m.dir.path);
    EXPECT_EQ(x.exit_code, 4);
    EXPECT_TRUE(read_file(m.dir.file("OUT/TEXT.TXT")) == Bytes({'m', 'i', 'n', 'e'}));
    left = run_command("ls -A OUT", m.dir.path);
    EXPECT_EQ(left.output, "TEXT.TXT\nTINY.TXT\n") << "no temporary file stays behind";
}

TEST(UnhoardCli, UnsupportedMethodIsNamed) {
    ScratchDir dir;
    // Only the method number is changed; the data stays plain text, so the entry has to be turned
    // down by its header and not by a decoding error.
    CraftEntry e = stored_entry("TOKEN.TXT", "whatever");
    e.method = 7;
    CraftEntry b = stored_entry("BZ.TXT", "whatever");
    b.method = 12;
    CraftEntry s = stored_entry("OK.TXT", "fine");
    // The readable entry comes last, so it is reached only if the unsupported ones before it don't
    // stop the run.
    write_file(dir.file("U.ZIP"), craft_zip({e, b, s}));
    RunResult t = unhoard("-t U.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 3);
    EXPECT_TRUE(contains(t.output, "TOKEN.TXT: method 7 (tokenized) is not supported")) << t.output;
    EXPECT_TRUE(contains(t.output, "BZ.TXT: method 12 (bzip2) is not supported")) << t.output;
    RunResult x = unhoard("-d OUT U.ZIP", dir.path);
    // Code 3 reports the entries that could not be read, even though OK.TXT was extracted.
    EXPECT_EQ(x.exit_code, 3);
    EXPECT_TRUE(file_exists(dir.file("OUT/OK.TXT")));
}

// A ZIP64 extra field holds values only for the header fields that read
// 0xFFFFFFFF.  An entry that carries one while its own fields hold its sizes
// and offset (hoardex keeps such entries from other writers) is read with
// those; one whose sizes are in the field is read with the field's.
TEST(UnhoardCli, ReadsAZip64FieldThatHoldsNothingOrTheSizes) {
    ScratchDir dir;
    // The field's number 0x0001 and a length of 0, both with the low byte first: a field with no
    // values.
    const Bytes empty_zip64 = {0x01, 0x00, 0x00, 0x00};
    Bytes sizes_zip64 = {0x01, 0x00, 0x10, 0x00};
    // Two values of eight bytes, low byte first, each 5: the length of "big" with its line end.
    // Both sizes are equal because the entry is stored, so their order in the field makes no
    // difference here.
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 8; ++k) sizes_zip64.push_back(k == 0 ? 5 : 0);
    CraftEntry quiet = stored_entry("QUIET.TXT", "fine\r\n");
    // The field has room for two sizes, both zero, while the header says 6. A reader that always
    // preferred the field would take the entry for an empty one.
    quiet.extra = {0x01, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CraftEntry bare = stored_entry("BARE.TXT", "bare\r\n");
    bare.extra = empty_zip64;
    CraftEntry big = stored_entry("BIG.TXT", "big\r\n");
    big.extra = sizes_zip64;
    // This is what makes the field count: both header sizes now refer to it. The CRC and the data
    // stay those of the five bytes.
    big.compressed_size = big.uncompressed_size = 0xFFFFFFFF;
    write_file(dir.file("Q.ZIP"), craft_zip({quiet, bare}));
    write_file(dir.file("B.ZIP"), craft_zip({quiet, big}));
    RunResult t = unhoard("-t Q.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    RunResult x = unhoard("-d OUT Q.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_EQ(read_file(dir.file("OUT/QUIET.TXT")), quiet.data);
    EXPECT_EQ(read_file(dir.file("OUT/BARE.TXT")), bare.data);
    RunResult sized = unhoard("-t B.ZIP", dir.path);
    EXPECT_EQ(sized.exit_code, 0) << sized.output;
    // The size shown must be the 5 from the field, not the 4294967295 in the header.
    EXPECT_TRUE(contains(sized.output, "  ok          stored              5  BIG.TXT")) << sized.output;
    // BIG.TXT is asked for by name because OUT already holds QUIET.TXT from Q.ZIP; without -o that
    // entry would be skipped and the run would end with 1.
    x = unhoard("-d OUT B.ZIP BIG.TXT", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_EQ(read_file(dir.file("OUT/BIG.TXT")), big.data);
}

// Names that would leave the target directory are refused or made safe,
// and said so; nothing is written outside it.
TEST(UnhoardCli, UnsafeNamesStayInsideTheTarget) {
    ScratchDir dir;
    // A null `lands` or `says` means that nothing is checked for that part, so the row for
    // ./DOT/./FILE.TXT doesn't tell whether a message appears.
    struct Case {
        const char* name;
        const char* lands;  // below OUT, or null when refused
        const char* says;
    } cases[] = {
        {"../ESCAPE.TXT", nullptr, "skipped: the name leads out of the target directory"},
        {"A/../../ESCAPE2.TXT", nullptr, "skipped: the name leads out of the target directory"},
        {"/tmp/ABSOLUTE.TXT", "tmp/ABSOLUTE.TXT", "leading \"/\" dropped"},
        {"C:\\DOS\\DRIVE.TXT", "DOS/DRIVE.TXT", "drive letter C: dropped"},
        {"DIR\\BACK.TXT", "DIR/BACK.TXT", "backslashes taken as directory separators"},
        {"./DOT/./FILE.TXT", "DOT/FILE.TXT", nullptr},
        {"..", nullptr, "skipped"},
        {"/", nullptr, "skipped: the name is empty"},
    };
    std::vector<CraftEntry> entries;
    // Each entry's content includes its own name, so a file that landed under another entry's path
    // would not compare equal.
    for (const Case& c : cases) entries.push_back(stored_entry(c.name, std::string("content of ") + c.name));
    // Running one level down keeps a name with ".." inside the scratch directory, where the checks
    // at the end can look for it.
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0777), 0);
    write_file(dir.file("work/EVIL.ZIP"), craft_zip(entries));
    RunResult r = unhoard("-d OUT EVIL.ZIP", dir.path + "/work");
    // The refused names make this 1, although the other entries are extracted.
    EXPECT_EQ(r.exit_code, 1) << r.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.says) {
            EXPECT_TRUE(contains(r.output, c.says)) << r.output;
        }
        if (c.lands) {
            std::string expected = std::string("content of ") + c.name;
            EXPECT_TRUE(read_file(dir.file("work/OUT/" + std::string(c.lands))) ==
                        Bytes(expected.begin(), expected.end()));
        }
    }
    // The name ../ESCAPE.TXT would land here if taken from the working directory, and in work if
    // taken from OUT, so both places are checked.
    EXPECT_FALSE(file_exists(dir.file("ESCAPE.TXT")));
    EXPECT_FALSE(file_exists(dir.file("work/ESCAPE.TXT")));
    EXPECT_FALSE(file_exists(dir.file("ESCAPE2.TXT")));
    // This path is outside the scratch directory, so a file of that name already on the machine
    // would fail the test as well.
    EXPECT_FALSE(file_exists("/tmp/ABSOLUTE.TXT"));
}

// A symbolic link on the way, as a directory or as the file itself, is
// never followed, not even with -o.
TEST(UnhoardCli, NeverFollowsASymbolicLink) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("OUT").c_str(), 0777), 0);
    // A link's target counts from the directory that holds the link, so from OUT this leads to the
    // directory made above.
    ASSERT_EQ(symlink("../outside", dir.file("OUT/LINK").c_str()), 0);
    // The target doesn't exist. Opening the link to write would create VICTIM.TXT, and a check
    // that follows links would report no file there at all, so this catches more than a link to a
    // real file would.
    ASSERT_EQ(symlink("../outside/VICTIM.TXT", dir.file("OUT/FILE.TXT").c_str()), 0);
    write_file(dir.file("L.ZIP"),
               craft_zip({stored_entry("LINK/PLANTED.TXT", "planted"), stored_entry("FILE.TXT", "replaced")}));
    // The run without -o comes first and has to leave both links in place, or the run with -o
    // would have nothing to prove. Both end with 1, because LINK/PLANTED.TXT is skipped either
    // way.
    for (const char* opts : {"", "-o "}) {
        SCOPED_TRACE(opts);
        RunResult r = unhoard(std::string(opts) + "-d OUT L.ZIP", dir.path);
        EXPECT_TRUE(contains(r.output, "LINK/PLANTED.TXT: skipped: LINK is a symbolic link: not followed")) << r.output;
        EXPECT_FALSE(file_exists(dir.file("outside/PLANTED.TXT")));
        EXPECT_FALSE(file_exists(dir.file("outside/VICTIM.TXT")));
        EXPECT_EQ(r.exit_code, 1);
    }
    // With -o the link named FILE.TXT itself was replaced by a plain file.
    struct stat st;
    // It has to be lstat: stat would follow a link and tell of its target, not of what stands in
    // OUT.
    ASSERT_EQ(lstat(dir.file("OUT/FILE.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(UnhoardCli, ReadsDeflateDataDescriptorsAndPrefixes) {
    REQUIRE_TOOL("zip");
    ScratchDir dir;
    Bytes text = text_bytes(50000, 9), bin = random_bytes(3000, 10);
    write_file(dir.file("a.txt"), text);
    write_file(dir.file("b.bin"), bin);
    // The -fd option makes zip put a data descriptor behind each entry's data, so desc.zip tests
    // reading entries whose sizes and CRC come after the data.
    ASSERT_EQ(run_command("zip -q -9 plain.zip a.txt b.bin && zip -q -fd desc.zip a.txt b.bin", dir.path).exit_code, 0);
    // A self-extractor: a prefix before the archive, then offsets adjusted
    // (zip -A) or not.
    Bytes stub(4000, 0x4D);
    Bytes plain = read_file(dir.file("plain.zip"));
    // In sfx.zip every recorded offset is 4000 too small: the directory puts the first local
    // header at 0, while it stands at 4000. The same bytes go into sfxa.zip, where zip -A then
    // corrects the offsets.
    Bytes sfx = stub;
    sfx.insert(sfx.end(), plain.begin(), plain.end());
    write_file(dir.file("sfx.zip"), sfx);
    write_file(dir.file("sfxa.zip"), sfx);
    ASSERT_EQ(run_command("zip -q -A sfxa.zip", dir.path).exit_code, 0);
    for (const char* z : {"plain.zip", "desc.zip", "sfx.zip", "sfxa.zip"}) {
        SCOPED_TRACE(z);
        RunResult t = unhoard(std::string("-t ") + z, dir.path);
        EXPECT_EQ(t.exit_code, 0) << t.output;
        EXPECT_TRUE(contains(t.output, "deflated")) << t.output;
        // The archives hold the same two names, so each needs a directory of its own; in a shared
        // one the later files would be skipped as existing.
        std::string out = std::string("out-") + z;
        RunResult x = unhoard("-d " + out + " " + z, dir.path);
        EXPECT_EQ(x.exit_code, 0) << x.output;
        EXPECT_TRUE(read_file(dir.file(out + "/a.txt")) == text);
        EXPECT_TRUE(read_file(dir.file(out + "/b.bin")) == bin);
    }
}

SLOW_TESTS("UnhoardCli.TestsAStoredEntryOfFourGigabytes");
// An entry of 4 GB - 1 bytes (zeros, in a sparse file) is tested in fixed
// memory, its 32-bit sizes and CRC-32 read right.
TEST(UnhoardCli, TestsAStoredEntryOfFourGigabytes) {
    ScratchDir dir;
    const uint32_t size = 0xFFFFFFFFu;
    std::vector<uint8_t> zeros(1 << 20, 0);
    // With a null buffer zlib returns the starting value for a CRC.
    uLong crc = crc32_z(0, nullptr, 0);
    // Goes by steps of 1 MB, so the test itself never holds the 4 GB: 4096 rounds, the last one a
    // byte short of a full step.
    for (uint64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        crc = crc32_z(crc, zeros.data(), n);
        left -= n;
    }
    // Made with empty data and then given the CRC and sizes of the zeros. 0xFFFFFFFF is also the
    // mark that refers to a ZIP64 field, but this entry has none, so the value has to be taken as
    // the size itself.
    CraftEntry e = stored_entry("HUGE.BIN", "");
    e.crc = static_cast<uint32_t>(crc);
    e.compressed_size = e.uncompressed_size = size;
    Bytes head = craft_zip({e});
    // craft_zip wrote no data: the local header is 38 bytes, the rest is
    // the directory, which goes after the 4 GB of zeros.
    Bytes local(head.begin(), head.begin() + 38), tail(head.begin() + 38, head.end());
    // The end record is 22 bytes with no comment behind it, and its offset field starts at byte
    // 16, which is 6 from the end.
    set32(tail, tail.size() - 6, 38 + size);  // the directory's offset
    int fd = open(dir.file("HUGE.ZIP").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, local.data(), local.size(), 0), static_cast<ssize_t>(local.size()));
    // Nothing is written between the two parts, and the gap reads as zeros, which are the entry's
    // data. The position is past 32 bits, so `size` is widened to off_t before it is used.
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), 38 + off_t{size}), static_cast<ssize_t>(tail.size()));
    close(fd);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // the sanitizers reserve address space of their own
#else
    // The shell counts this in units of 1024 bytes, so about 195 MB of address space: loading or
    // mapping the whole entry would fail.
    const std::string limit = "ulimit -v 200000; ";
#endif
    // Not run through unhoard(), because the limit has to stand before the program in the same
    // shell command.
    RunResult r = run_command(limit + shell_quote(UNHOARD_BIN) + " -t HUGE.ZIP", dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The largest 32-bit value must be printed unsigned; as a signed number it would read -1.
    EXPECT_TRUE(contains(r.output, "4294967295  HUGE.BIN")) << r.output;
}

TEST(UnhoardCli, UnreadableArchivesEndWithCodeSix) {
    ScratchDir dir;
    // At 45 bytes the text is longer than the 22 of an end record, so it can't be turned down for
    // its length alone.
    write_text(dir.file("NOTZIP.ZIP"), "this is not an archive at all, just some text");
    struct Case {
        const char* name;
        const char* says;
    } cases[] = {
        {"MISSING.ZIP", "MISSING.ZIP: No such file or directory"},
        {"NOTZIP.ZIP", "NOTZIP.ZIP: not a ZIP archive (no end record)"},
        {".", "is a directory"},
    };
    for (const Case& c : cases) {
        RunResult r = unhoard(std::string("-t ") + c.name, dir.path);
        // The same code covers a file that isn't there, one that is no archive and a directory;
        // only the message tells them apart.
        EXPECT_EQ(r.exit_code, 6) << c.name;
        EXPECT_TRUE(contains(r.output, c.says)) << r.output;
    }
}

}  // namespace
