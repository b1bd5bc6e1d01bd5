// The fault-injection settings that the archiver's error-path tests use:
// each makes exactly the calls it names fail, the way a real fault would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/dos_faults.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// Each test prepares its files, then puts a Fault on the stack and calls the dos_ functions,
// checking both the calls that must fail and similar ones that must still work. The faults are
// steered by environment variables, and byte counts kept for the whole process decide when the
// read and write limits are reached. Files are set up before the Fault exists so that the setup is
// not part of what is tested. Without HOARDEX_FAULTS all but the last test are skipped.
QUICK_TESTS();

namespace {

// Sets one fault setting for the test and starts the byte counts afresh.
struct Fault {
    // Kept for the destructor, which has to unset the same variable.
    std::string name;
    Fault(const char* variable, const char* value) : name(variable) {
        setenv(variable, value, 1);
        fault_reset_counts();
    }
    // Runs on every way out of the test, including the early return of a failed ASSERT, so neither
    // the setting nor the counts reach the next test.
    ~Fault() {
        unsetenv(name.c_str());
        fault_reset_counts();
    }
};

#ifndef HOARDEX_FAULTS
// Has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper function
// the test itself would go on.
#define SKIP_WITHOUT_FAULTS() GTEST_SKIP() << "built without fault injection"
#else
#define SKIP_WITHOUT_FAULTS() (void)0
#endif

TEST(PlatformFaults, WriteAfterGivesShortCountsLikeAFullDisk) {
    SKIP_WITHOUT_FAULTS();
    ScratchDir dir;
    Fault fault("HOARDEX_FAULT_WRITE_AFTER", "10");
    // Creating a file uses up none of the 10 bytes. The first write takes 6, so 4 of the next 6
    // still fit, and after that every write gets 0.
    int h = dos_create(dir.file("out").c_str());
    ASSERT_GT(h, 2);
    EXPECT_EQ(dos_write(h, "abcdef", 6), 6);
    EXPECT_EQ(dos_write(h, "ghijkl", 6), 4);  // what fits
    EXPECT_EQ(dos_last_error(), dos_disk_full);
    EXPECT_EQ(dos_write(h, "m", 1), 0);
    // The limit is per process, over all files.
    int other = dos_create(dir.file("other").c_str());
    EXPECT_EQ(dos_write(other, "n", 1), 0);
    dos_close(other);
    dos_close(h);
    EXPECT_EQ(read_file(dir.file("out")).size(), 10u);
}

TEST(PlatformFaults, WriteAfterLeavesStandardOutputAlone) {
    SKIP_WITHOUT_FAULTS();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Handle 1 is pointed at a pipe to catch what is written to standard output, and has to be put
    // back before any EXPECT, whose messages go there too.
    int saved = dup(1);
    dup2(fds[1], 1);
    long written;
    {
        // Even with a limit of 0 bytes, writes to standard output must go through in full.
        Fault fault("HOARDEX_FAULT_WRITE_AFTER", "0");
        written = dos_write(kStdOut, "visible", 7);
    }
    dup2(saved, 1);
    close(saved);
    // With handle 1 restored this was the last write end. Once it is closed, the read below sees
    // the end of the pipe instead of hanging if nothing was written.
    close(fds[1]);
    char buf[16];
    ssize_t got = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(got, 7);
}

TEST(PlatformFaults, ReadAfterFailsOnceTheBytesAreRead) {
    SKIP_WITHOUT_FAULTS();
    ScratchDir dir;
    write_text(dir.file("in"), "0123456789");
    Fault fault("HOARDEX_FAULT_READ_AFTER", "5");
    int h = dos_open(dir.file("in").c_str(), kOpenRead);
    ASSERT_GT(h, 2);
    char buf[16];
    // 3 of the 5 allowed bytes are read here, so the next request for 10 gets 2. The one after
    // that must fail with -1, since 0 would look like the end of the file although five more bytes
    // exist.
    EXPECT_EQ(dos_read(h, buf, 3), 3);
    EXPECT_EQ(dos_read(h, buf, 10), 2);
    EXPECT_EQ(dos_read(h, buf, 10), -1);
    dos_close(h);
}

TEST(PlatformFaults, OpenFailsForMatchingNamesOnly) {
    SKIP_WITHOUT_FAULTS();
    ScratchDir dir;
    write_text(dir.file("b.bin"), "x");
    write_text(dir.file("c.txt"), "x");
    Fault fault("HOARDEX_FAULT_OPEN", "B.BIN");
    EXPECT_EQ(dos_open(dir.file("B.BIN").c_str(), kOpenRead), -1);
    int h = dos_open(dir.file("C.TXT").c_str(), kOpenRead);
    EXPECT_GT(h, 2);
    dos_close(h);
}

TEST(PlatformFaults, RenameFails) {
    SKIP_WITHOUT_FAULTS();
    ScratchDir dir;
    write_text(dir.file("a"), "a");
    write_text(dir.file("b"), "bb");
    // The target already exists, so the test can see that a failed rename leaves both files as
    // they were.
    Fault fault("HOARDEX_FAULT_RENAME", "1");
    EXPECT_FALSE(dos_rename(dir.file("a").c_str(), dir.file("b").c_str()));
    EXPECT_TRUE(file_exists(dir.file("a")));
    EXPECT_EQ(read_file(dir.file("b")).size(), 2u);
}

TEST(PlatformFaults, DeleteFailsForMatchingNamesOnly) {
    SKIP_WITHOUT_FAULTS();
    ScratchDir dir;
    // The directory itself also fits *.TMP, so a pattern compared with any other part of the path
    // would wrongly stop the deletion of keep.dat.
    std::filesystem::create_directory(dir.file("sub.tmp"));
    write_text(dir.file("sub.tmp/work.tmp"), "x");
    write_text(dir.file("sub.tmp/keep.dat"), "x");
    Fault fault("HOARDEX_FAULT_DELETE", "*.TMP");
    EXPECT_FALSE(dos_delete(dir.file("sub.tmp/WORK.TMP").c_str()));
    EXPECT_EQ(dos_last_error(), dos_access_denied);
    EXPECT_TRUE(file_exists(dir.file("sub.tmp/work.tmp")));
    // Only the last component is matched.
    EXPECT_TRUE(dos_delete(dir.file("sub.tmp/keep.dat").c_str()));
}

TEST(PlatformFaults, CreateUniqueFails) {
    SKIP_WITHOUT_FAULTS();
    ScratchDir dir;
    Fault fault("HOARDEX_FAULT_CREATE_UNIQUE", "1");
    char path[4096];
    // The buffer goes in holding the directory with its final slash; the new name would be added
    // behind it.
    std::snprintf(path, sizeof path, "%s/", dir.path.c_str());
    EXPECT_EQ(dos_create_unique(path, sizeof path), -1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// Runs in both kinds of build. The counts are reset first so that bytes from earlier tests play no
// part.
TEST(PlatformFaults, NothingFailsWithoutASetting) {
    ScratchDir dir;
    fault_reset_counts();
    int h = dos_create(dir.file("out").c_str());
    EXPECT_EQ(dos_write(h, "abcdef", 6), 6);
    dos_close(h);
    EXPECT_TRUE(dos_rename(dir.file("out").c_str(), dir.file("out.tmp").c_str()));
    EXPECT_TRUE(dos_delete(dir.file("out.tmp").c_str()));
}

}  // namespace
