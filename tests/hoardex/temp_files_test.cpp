// Temporary files under both DOS conventions: unique names from the system
// (DOS 3 and later), and the fixed template with a letter (DOS 2).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "archiver/base/settings.h"
#include "archiver/store/buffers.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_check.h"

QUICK_TESTS();

namespace {

// Points settings.temp_dir at a scratch directory for the length of one case and puts the old
// value back afterwards. The path gets a trailing slash because names are joined to it directly.
// Starting the letter at 'A' makes the DOS 2 names predictable, and unsetting the version variable
// keeps one case's DOS 2 setting out of the next.
struct TempDirectory {
    ScratchDir dir;
    std::string saved;
    TempDirectory() {
        saved = settings.temp_dir;
        settings.temp_dir = dir.path + "/";
        run_files.temp_letter = 'A';
    }
    ~TempDirectory() {
        settings.temp_dir = saved;
        unsetenv("HOARDEX_DOS_VERSION");
    }
};

TEST(TemporaryFiles, DosTwoLettersAreTakenAndFreedInTurn) {
    TempDirectory t;
    setenv("HOARDEX_DOS_VERSION", "2", 1);
    FileSlot first, second, third;
    create_temp(first);
    create_temp(second);
    EXPECT_EQ(first.path, t.dir.path + "/HOARDTMP.A$$");
    EXPECT_EQ(second.path, t.dir.path + "/HOARDTMP.B$$");
    // Each name is given up as soon as its file is open.
    EXPECT_TRUE(first.unnamed);
    EXPECT_TRUE(std::filesystem::is_empty(t.dir.path));
    close_temp(second);  // frees its letter
    EXPECT_FALSE(file_exists(t.dir.file("HOARDTMP.B$$")));
    create_temp(third);
    EXPECT_EQ(third.path, t.dir.path + "/HOARDTMP.B$$");
    close_temp(third);
    close_temp(first);
    EXPECT_EQ(run_files.temp_letter, 'A');
    EXPECT_TRUE(std::filesystem::is_empty(t.dir.path));
}

TEST(TemporaryFiles, DosTwoNameIsNeverWrittenThroughALink) {
    TempDirectory t;
    setenv("HOARDEX_DOS_VERSION", "2", 1);
    std::string target = t.dir.file("victim");
    write_text(target, "keep me");
    // The link sits on the first name the DOS 2 template would try. Opening that name without care
    // would follow the link and write into the target.
    std::filesystem::create_symlink(target, t.dir.file("HOARDTMP.A$$"));
    FileSlot slot;
    create_temp(slot);
    EXPECT_NE(slot.path, t.dir.path + "/HOARDTMP.A$$");  // another name was made instead
    // The write has to succeed, or the unchanged target checked below would prove nothing.
    ASSERT_GT(write_bytes(slot.handle, "xx", 2), 0u);
    close_temp(slot);
    Bytes kept = read_file(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// Work files in the temporary directory have no name there: a run killed
// while they are open leaves nothing behind.
TEST(TemporaryFiles, WorkFilesArePrivateDistinctAndNameless) {
    TempDirectory t;
    FileSlot a, b;
    create_temp(a);
    create_temp(b);
    EXPECT_TRUE(a.unnamed);
    EXPECT_TRUE(b.unnamed);
    EXPECT_EQ(a.path, t.dir.path + "/");
    EXPECT_TRUE(std::filesystem::is_empty(t.dir.path));
    struct stat sa, sb;
    ASSERT_EQ(fstat(a.handle, &sa), 0);
    ASSERT_EQ(fstat(b.handle, &sb), 0);
    EXPECT_EQ(sa.st_mode & 0777, 0600u);
    EXPECT_NE(sa.st_ino, sb.st_ino);
    discard_file(a);
    discard_file(b);
    EXPECT_EQ(a.handle, -1);
    EXPECT_TRUE(std::filesystem::is_empty(t.dir.path));
    // The directory the message names is still there.
    EXPECT_TRUE(std::filesystem::is_directory(t.dir.path));
}

}  // namespace

namespace {

// A paragraph is 16 bytes, and each size is a multiple of 2,048. What doesn't divide by three goes
// to the output buffer first, then to the spool buffer. For example, 3968 paragraphs are 63,488
// bytes or 31 units, split 11, 10 and 10: 22,528, 20,480 and 20,480. 512 paragraphs are 4 units,
// split 2, 1 and 1.
TEST(BufferSizes, BlockIsSplitByTheSizeRules) {
    struct Case {
        unsigned paragraphs;
        size_t output, spool, copy;
    } cases[] = {
        {11904, 63488, 63488, 63488}, {11776, 63488, 63488, 61440}, {11648, 63488, 61440, 61440},
        {3968, 22528, 20480, 20480},  {384, 2048, 2048, 2048},      {512, 4096, 2048, 2048},
    };
    for (const Case& c : cases) {
        allocate_buffers_of(c.paragraphs);
        // The buffers are the thread's own (thread_local): they are compared
        // as copies, since GCC 12's sanitizer build miscompiles the null
        // check of a reference bound to a thread_local's member.
        IoBuffer output = thread_io.output_buffer, spool = thread_io.spool_buffer, copy = thread_io.copy_buffer;
        size_t copy_bytes = thread_io.copy_size;
        EXPECT_EQ(output.size, c.output) << c.paragraphs;
        EXPECT_EQ(spool.size, c.spool) << c.paragraphs;
        EXPECT_EQ(copy.size, c.copy) << c.paragraphs;
        EXPECT_EQ(copy_bytes, c.copy);
        // The three buffers lie end to end in one block, in the order output, spool, copy, without
        // gaps.
        EXPECT_EQ(spool.start, output.start + output.size);
        EXPECT_EQ(copy.start, spool.start + spool.size);
    }
}

// With the smallest block (6,144 bytes: three 2,048-byte buffers) every
// kind of run still works.
TEST(BufferSizes, SmallestBuffersStillMakeSoundArchives) {
    ScratchDir dir;
    // Each input is larger than a 2,048-byte buffer, so none can pass through in one fill.
    write_file(dir.file("t.txt"), text_bytes(50000, 3));
    write_file(dir.file("r.bin"), random_bytes(9000, 4));
    write_file(dir.file("z.bin"), Bytes(30000, 0));
    const std::string env = "HOARDEX_IO_PARAGRAPHS=384 TMPDIR=" + shell_quote(dir.path + "/");
    ASSERT_EQ(run_faulty(env, "-ex ARC T.TXT R.BIN Z.BIN", dir.path).exit_code, 0);
    // R.BIN is taken out and then added again, so both runs rewrite an existing archive, and the
    // final count must be back at three entries.
    ASSERT_EQ(run_faulty(env, "-d ARC R.BIN", dir.path).exit_code, 0);
    ASSERT_EQ(run_faulty(env, "ARC R.BIN", dir.path).exit_code, 0);
    std::vector<std::string> problems = check_archive(dir.file("ARC.ZIP"));
    EXPECT_TRUE(problems.empty()) << join_problems(problems);
    EXPECT_EQ(read_zip_file(dir.file("ARC.ZIP")).entries.size(), 3u);
}

}  // namespace
