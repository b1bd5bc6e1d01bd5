// File attributes and file dates: how the DOS bits map onto permissions,
// names and the stored archive/system bits, and how dates are packed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// The attribute tests set up a file with plain system calls, change or query it through the dos_
// functions, and then compare both the returned bits and the real permissions. Archive and system
// bits depend on extended attributes, so those tests first probe the scratch directory and skip or
// expect less where it has none. The date tests do the same with modification times: they set a
// time on one side and read it on the other, with local_seconds turning local calendar fields into
// the seconds the file system keeps.
QUICK_TESTS();

namespace {

// Keeps the nine permission bits and drops the file type, so the result compares directly with an
// octal mode.
mode_t mode_of(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Support depends on the file system under the scratch directory, so it is found out by really
// setting an attribute on a throwaway file. The file is removed again, which leaves the directory
// as it was.
bool xattrs_supported(const ScratchDir& dir) {
    std::string probe = dir.file("xattr-probe");
    write_text(probe, "");
    bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
}

int attributes(const std::string& path) { return dos_get_attributes(path.c_str()); }

long local_seconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime work out whether daylight saving time applies on that date; a fixed 0 would be
    // an hour off for summer dates in many time zones.
    t.tm_isdst = -1;
    return static_cast<long>(mktime(&t));
}

TEST(PlatformAttributes, ReadOnlyFollowsTheOwnersWritePermission) {
    ScratchDir dir;
    std::string f = dir.file("file");
    write_text(f, "x");
    // Group write is on at the start so that the steps below can show it is not restored: 0664
    // becomes 0444, then 0644.
    chmod(f.c_str(), 0664);
    EXPECT_EQ(attributes(f) & kAttrReadOnly, 0);
    // Setting it takes every write permission away.
    ASSERT_TRUE(dos_set_attributes(f.c_str(), kAttrReadOnly | kAttrArchive));
    EXPECT_EQ(mode_of(f), 0444u);
    EXPECT_EQ(attributes(f) & kAttrReadOnly, kAttrReadOnly);
    // Clearing it gives the owner's back, and only the owner's.
    ASSERT_TRUE(dos_set_attributes(f.c_str(), kAttrArchive));
    EXPECT_EQ(mode_of(f), 0644u);
    EXPECT_EQ(attributes(f) & kAttrReadOnly, 0);
    // Another case reaches the same file.
    ASSERT_TRUE(dos_set_attributes(dir.file("FILE").c_str(), kAttrReadOnly));
    EXPECT_EQ(mode_of(f), 0444u);
}

TEST(PlatformAttributes, HiddenAndDirectoryComeFromNameAndType) {
    ScratchDir dir;
    write_text(dir.file(".profile"), "x");
    std::filesystem::create_directory(dir.file("sub"));
    // The leading dot makes the file hidden, and a file nobody has cleared counts as changed,
    // hence the archive bit.
    EXPECT_EQ(attributes(dir.file(".profile")), kAttrHidden | kAttrArchive);
    // Equality, not a bit test: a directory has no archive bit. The name is also found in the
    // other case.
    EXPECT_EQ(attributes(dir.file("SUB")), kAttrDirectory);
    // Failure is -1 because 0 is a valid answer, a plain file with no bits set.
    EXPECT_EQ(attributes(dir.file("missing")), -1);
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
    EXPECT_FALSE(dos_set_attributes(dir.file("missing").c_str(), 0));
}

TEST(PlatformAttributes, ArchiveBitClearsAndComesBackWhenTheFileChanges) {
    ScratchDir dir;
    std::string f = dir.file("data.txt");
    write_text(f, "first");
    EXPECT_EQ(attributes(f), kAttrArchive);  // a new file
    ASSERT_TRUE(dos_set_attributes(dir.file("DATA.TXT").c_str(), 0));
    // The clearing call above must succeed on either kind of file system; only what is read back
    // afterwards differs.
    if (!xattrs_supported(dir)) {
        // Nowhere to keep the bit: it stays set, and that is no error.
        EXPECT_EQ(attributes(f), kAttrArchive);
        return;
    }
    EXPECT_EQ(attributes(f), 0);
    // Read back by another call later on: the bit is stored with the file.
    EXPECT_EQ(attributes(dir.file("Data.Txt")), 0);

    // Written by some other program: a new size.
    write_text(f, "second, longer");
    EXPECT_EQ(attributes(f), kAttrArchive);

    // Cleared again, then only its time changes (same size).
    ASSERT_TRUE(dos_set_attributes(f.c_str(), 0));
    EXPECT_EQ(attributes(f), 0);
    // The contents stay at 14 bytes, so the time alone has to bring the bit back.
    set_mtime(f, local_seconds(2015, 3, 4, 5, 6, 8));
    EXPECT_EQ(attributes(f), kAttrArchive);

    // Written through this layer.
    ASSERT_TRUE(dos_set_attributes(f.c_str(), 0));
    int h = dos_open(f.c_str(), kOpenReadWrite);
    ASSERT_GT(h, 2);
    // Overwrites the first byte, so the size stays the same.
    EXPECT_EQ(dos_write(h, "S", 1), 1);
    dos_close(h);
    EXPECT_EQ(attributes(f), kAttrArchive);
}

TEST(PlatformAttributes, SystemBitSurvivesChangesAndCreateClearsIt) {
    ScratchDir dir;
    if (!xattrs_supported(dir)) GTEST_SKIP() << "no extended attributes on this file system";
    std::string f = dir.file("io.sys");
    write_text(f, "boot");
    // The attributes are replaced as a set: asking for system alone also clears the archive bit.
    ASSERT_TRUE(dos_set_attributes(f.c_str(), kAttrSystem));
    EXPECT_EQ(attributes(f), kAttrSystem);
    // A change from outside adds the archive bit and must leave the stored system bit alone.
    write_text(f, "changed boot");
    EXPECT_EQ(attributes(f), kAttrSystem | kAttrArchive);
    // Create with attribute 0 starts afresh.
    int h = dos_create(dir.file("IO.SYS").c_str());
    ASSERT_GT(h, 2);
    dos_close(h);
    EXPECT_EQ(attributes(f), kAttrArchive);
}

TEST(PlatformAttributes, ReadOnlyFileCanHaveItsArchiveBitCleared) {
    ScratchDir dir;
    if (!xattrs_supported(dir)) GTEST_SKIP() << "no extended attributes on this file system";
    std::string f = dir.file("locked");
    write_text(f, "x");
    chmod(f.c_str(), 0444);
    // The stored bits need a write permission for a moment; the file ends
    // as read-only as it was.
    ASSERT_TRUE(dos_set_attributes(f.c_str(), kAttrReadOnly));
    EXPECT_EQ(attributes(f), kAttrReadOnly);
    EXPECT_EQ(mode_of(f), 0444u);
    ASSERT_TRUE(dos_set_attributes(f.c_str(), kAttrReadOnly | kAttrArchive | kAttrSystem));
    EXPECT_EQ(attributes(f), kAttrReadOnly | kAttrArchive | kAttrSystem);
    EXPECT_EQ(mode_of(f), 0444u);
}

// A modification time in seconds and the two DOS words it must give. The date word is (year -
// 1980) << 9 | month << 5 | day, the time word hour << 11 | minute << 5 | second / 2.
struct DateCase {
    long seconds;
    uint16_t date;
    uint16_t time;
};

TEST(PlatformFileTime, PacksLocalTimeAndClampsToTheDosRange) {
    // The first row gives date 9 << 9 | 7 << 5 | 14 = 0x12EE and time 18 << 11 | 30 << 5 | 22 =
    // 0x93D6. The odd second 45 is rounded down to 22 pairs, and likewise 00:00:01 packs to 0.
    // Times outside the range give its first or last moment, with date and time clamped together.
    const DateCase cases[] = {
        {local_seconds(1989, 7, 14, 18, 30, 45), ((1989 - 1980) << 9) | (7 << 5) | 14, (18 << 11) | (30 << 5) | 22},
        {local_seconds(2024, 2, 29, 0, 0, 1), ((2024 - 1980) << 9) | (2 << 5) | 29, 0},
        {local_seconds(1980, 1, 1, 0, 0, 0), (1 << 5) | 1, 0},
        {local_seconds(2107, 12, 31, 23, 59, 59), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        // Before 1980 and after 2107.
        {local_seconds(1979, 12, 31, 23, 59, 59), (1 << 5) | 1, 0},
        {0, (1 << 5) | 1, 0},
        {local_seconds(2108, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {local_seconds(2200, 6, 1, 12, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    ScratchDir dir;
    std::string f = dir.file("dated");
    write_text(f, "x");
    // The handle stays open while set_mtime changes the file by name, so each query must fetch the
    // current time and not one remembered from the open.
    int h = dos_open(f.c_str(), kOpenRead);
    ASSERT_GT(h, 2);
    for (const DateCase& c : cases) {
        set_mtime(f, c.seconds);
        uint16_t date = 0, time = 0;
        ASSERT_TRUE(dos_get_file_time(h, &date, &time));
        EXPECT_EQ(date, c.date) << c.seconds;
        EXPECT_EQ(time, c.time) << c.seconds;
    }
    dos_close(h);
}

TEST(PlatformFileTime, SetsTheModificationTimeInLocalTime) {
    ScratchDir dir;
    std::string f = dir.file("stamped");
    write_text(f, "x");
    int h = dos_open(f.c_str(), kOpenReadWrite);
    ASSERT_GT(h, 2);
    uint16_t date = ((1995 - 1980) << 9) | (11 << 5) | 23;
    // Seconds are stored halved: 5 stands for 10. An even value is needed for an exact comparison
    // with the file's time below.
    uint16_t time = (7 << 11) | (8 << 5) | 5;  // 07:08:10
    ASSERT_TRUE(dos_set_file_time(h, date, time));
    uint16_t got_date = 0, got_time = 0;
    ASSERT_TRUE(dos_get_file_time(h, &got_date, &got_time));
    dos_close(h);
    EXPECT_EQ(got_date, date);
    EXPECT_EQ(got_time, time);
    // Checks the real file time as well. Without this, the same mistake in setting and getting
    // would cancel out and go unnoticed.
    struct stat st;
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mtime, local_seconds(1995, 11, 23, 7, 8, 10));
    EXPECT_FALSE(dos_set_file_time(-1, date, time));
    EXPECT_EQ(dos_last_error(), dos_invalid_handle);
}

TEST(PlatformFileTime, FieldsOutOfRangeAreClampedNotCarried) {
    // Each field is limited by itself. 30 February 2023 becomes the 28th, where carrying over
    // would give 2 March; in the leap year 2024 the limit is 29. Month 15 becomes 12. The time
    // 0xFFFF holds hour 31, minute 63 and second 62, and becomes 23:59:58.
    struct Case {
        uint16_t date, time;          // set
        uint16_t got_date, got_time;  // read back
    } cases[] = {
        {0, 0, (1 << 5) | 1, 0},  // the date word 0 is 1980-01-01
        {((2023 - 1980) << 9) | (2 << 5) | 30, 0, ((2023 - 1980) << 9) | (2 << 5) | 28, 0},
        {((2024 - 1980) << 9) | (2 << 5) | 31, 0, ((2024 - 1980) << 9) | (2 << 5) | 29, 0},
        {((2000 - 1980) << 9) | (15 << 5) | 31, 0, ((2000 - 1980) << 9) | (12 << 5) | 31, 0},
        {(1 << 5) | 1, 0xFFFF, (1 << 5) | 1, (23 << 11) | (59 << 5) | 29},
    };
    ScratchDir dir;
    std::string f = dir.file("stamped");
    write_text(f, "x");
    int h = dos_open(f.c_str(), kOpenReadWrite);
    ASSERT_GT(h, 2);
    for (const Case& c : cases) {
        ASSERT_TRUE(dos_set_file_time(h, c.date, c.time));
        uint16_t date = 0, time = 0;
        ASSERT_TRUE(dos_get_file_time(h, &date, &time));
        EXPECT_EQ(date, c.got_date) << std::hex << c.date << " " << c.time;
        EXPECT_EQ(time, c.got_time) << std::hex << c.date << " " << c.time;
    }
    dos_close(h);
}

}  // namespace
