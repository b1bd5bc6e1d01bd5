// Files through handles: creation modes, unique temporary files, work
// files without a name, rename,
// the truncating zero-length write, seeking, the standard handles, and the
// version and switch character.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// These tests use the dos_ functions on real files in a scratch directory and check the outcome
// with direct system calls, so the layer is not judged by its own answers alone. Several of them
// change state that belongs to the whole process, such as the umask, environment, current
// directory or standard handles; small scope objects or explicit restores undo it before the next
// test. Creation functions that choose a name take a buffer holding a directory prefix and add the
// name in place, which is why the tests compare the buffer before and after. Work files are also
// watched through inotify, as a name may exist too briefly to be seen by listing the directory.
QUICK_TESTS();

namespace {

// Uses lstat, so a symbolic link is reported as a link and not as the file it points to.
struct stat stat_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The umask belongs to the whole process. Setting a new one returns the old, which is kept here
// and put back when the test leaves, even through a failed ASSERT.
struct ScopedUmask {
    mode_t old;
    explicit ScopedUmask(mode_t mask) : old(umask(mask)) {}
    ~ScopedUmask() { umask(old); }
};

// Sets a variable for one scope. The destructor unsets it and does not bring back an earlier
// value, so use it for names that are not otherwise set.
struct ScopedEnv {
    std::string name;
    explicit ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

TEST(PlatformCreate, NewFilesGetMode0666LessTheUmask) {
    ScratchDir dir;
    // 0666 with the bits of 027 taken away leaves 0640. The value is octal.
    ScopedUmask mask(027);
    int h = dos_create(dir.file("made").c_str());
    ASSERT_GT(h, 2);
    dos_close(h);
    EXPECT_EQ(stat_of(dir.file("made")).st_mode & 0777, 0640u);
}

// A copy of an archive being written is nobody else's to open, whatever the
// umask; it gets its final mode when it is complete.
TEST(PlatformCreate, ExclusiveCopiesArePrivateUntilGivenTheirMode) {
    ScratchDir dir;
    // With nothing masked, the 0600 seen below can only come from the creating call itself.
    ScopedUmask mask(0);
    int h = dos_create_new(dir.file("fresh").c_str());
    ASSERT_GT(h, 2);
    EXPECT_EQ(stat_of(dir.file("fresh")).st_mode & 0777, 0600u);
    // The step from private to final mode: with no file given as second argument and a umask of 0,
    // 0600 becomes 0666.
    dos_give_owner(h, nullptr);
    dos_close(h);
    EXPECT_EQ(stat_of(dir.file("fresh")).st_mode & 0777, 0666u);
}

TEST(PlatformCreateUnique, MakesAPrivateFileWithAnEightCharacterName) {
    ScratchDir dir;
    ScopedUmask mask(0);
    char path[4096];
    std::string prefix = dir.path + "/";
    // The buffer is both input and output: it goes in as the directory with its slash and comes
    // back with the name appended.
    std::snprintf(path, sizeof path, "%s", prefix.c_str());
    int h = dos_create_unique(path, sizeof path);
    ASSERT_GT(h, 2);
    std::string name = std::string(path).substr(prefix.size());
    EXPECT_EQ(std::string(path).compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(name.size(), 8u);
    for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << name;
    struct stat st = stat_of(path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(dos_write(h, "abc", 3), 3);
    dos_close(h);
    EXPECT_EQ(read_file(path).size(), 3u);
}

TEST(PlatformCreateUnique, NeverReusesAnExistingFileOrLink) {
    ScratchDir dir;
    std::string prefix = dir.path + "/";
    // Learn the first two names the generator gives for a seed.
    char first[4096], second[4096];
    std::snprintf(first, sizeof first, "%s", prefix.c_str());
    std::snprintf(second, sizeof second, "%s", prefix.c_str());
    // The same seed gives the same sequence of names, which lets the test run the generator twice
    // and know what it will try first.
    layer_seed_unique_names(42);
    int h = dos_create_unique(first, sizeof first);
    ASSERT_GT(h, 2);
    dos_close(h);
    h = dos_create_unique(second, sizeof second);
    ASSERT_GT(h, 2);
    dos_close(h);
    // The names have to be free again before something else can be planted under them.
    unlink(first);
    unlink(second);
    // Plant a symbolic link under the first name and a file under the second.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), first), 0);
    write_text(second, "keep me");
    char path[4096];
    std::snprintf(path, sizeof path, "%s", prefix.c_str());
    // The sequence starts over, so the first two names tried are now taken by the link and the
    // file, and the call has to go on to a further one.
    layer_seed_unique_names(42);
    h = dos_create_unique(path, sizeof path);
    ASSERT_GT(h, 2);
    EXPECT_STRNE(path, first);
    EXPECT_STRNE(path, second);
    EXPECT_EQ(dos_write(h, "new", 3), 3);
    dos_close(h);
    EXPECT_FALSE(file_exists(dir.file("victim")));  // nothing written through the link
    EXPECT_EQ(read_file(second), (Bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(read_file(path).size(), 3u);
}

TEST(PlatformCreateUnique, EmptyDirectoryMeansTheCurrentOne) {
    ScratchDir dir;
    std::string old = std::filesystem::current_path();
    // The current directory is shared by the whole process. It is put back right after the call,
    // before the first ASSERT, so that a failure can't leave later tests inside a directory that
    // is about to be removed.
    std::filesystem::current_path(dir.path);
    char path[64] = "";
    int h = dos_create_unique(path, sizeof path);
    std::filesystem::current_path(old);
    ASSERT_GT(h, 2);
    dos_close(h);
    EXPECT_EQ(std::strlen(path), 8u);
    EXPECT_TRUE(file_exists(dir.file(path)));
}

TEST(PlatformCreateUnique, FailsWhenTheNameDoesNotFitOrTheDirectoryIsMissing) {
    ScratchDir dir;
    std::string prefix = dir.path + "/";
    std::vector<char> tight(prefix.begin(), prefix.end());
    // The 8 characters of the name would fit but not the NUL behind them: the call needs the
    // prefix length plus 9.
    tight.resize(prefix.size() + 8, '\0');  // no room for the terminating NUL
    EXPECT_EQ(dos_create_unique(tight.data(), tight.size()), -1);
    // A failed call must leave the caller's prefix as it was.
    EXPECT_EQ(std::string(tight.data()), prefix);
    char path[4096];
    std::snprintf(path, sizeof path, "%s/NOWHERE/", dir.path.c_str());
    EXPECT_EQ(dos_create_unique(path, sizeof path), -1);
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
}

// The names made and removed in a directory, as inotify saw them: "+NAME"
// for a file made, "-NAME" for one removed.
struct DirectoryWatch {
    // Non-blocking, so that reading an empty queue fails at once; that is what ends the loop in
    // seen.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Events are recorded from here on, so the watch has to exist before the calls it is meant to
    // observe.
    explicit DirectoryWatch(const std::string& dir) { inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_DELETE); }
    ~DirectoryWatch() { close(fd); }
    // Takes the waiting events off the queue in the order they happened. A second call returns
    // only what came later.
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        // The records are read in place through an inotify_event pointer, so the bytes need that
        // type's alignment.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                if (e->len > 0) out.push_back(std::string(e->mask & IN_CREATE ? "+" : "-") + e->name);
                // Records differ in length: the header is followed by len bytes of padded name,
                // and len is 0 for an event without a name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }
};

// A scratch directory on tmpfs (/dev/shm), or none where there is no such
// place.
struct ShmDir {
    // Stays empty when the directory can't be made; callers test for that and leave the tmpfs
    // cases out.
    std::string path;
    ShmDir() {
        // An array and not a pointer to a literal, because mkdtemp replaces the X characters in
        // place.
        char tmpl[] = "/dev/shm/hoardex-test-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~ShmDir() {
        // Takes the error as a value, so that a failed removal can't throw out of the destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Work files: private, distinct, readable and writable through the handle,
// and never a name left in the directory, on the disk's file system and on
// tmpfs, with O_TMPFILE and with the fallback of a file system that can't
// make a file without a name (which makes a name and removes it at once).
TEST(PlatformCreateUnnamed, LeavesNoNameAndIsGoneWhenClosed) {
    ScratchDir disk;
    ShmDir shm;
    struct Case {
        const char* name;
        std::string dir;
        bool fallback;
    };
    std::vector<Case> cases = {{"disk", disk.path, false}, {"disk, fallback", disk.path, true}};
    if (!shm.path.empty()) {
        cases.push_back({"tmpfs", shm.path, false});
        cases.push_back({"tmpfs, fallback", shm.path, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef HOARDEX_FAULTS
        // Only a build with fault injection can force the fallback.
        if (c.fallback) continue;
#endif
        // Holds the setting just for the fallback cases and drops it at the end of each round, so
        // the order of the cases doesn't matter.
        std::unique_ptr<ScopedEnv> fault;
        if (c.fallback) fault = std::make_unique<ScopedEnv>("HOARDEX_FAULT_NO_TMPFILE", "1");
        ScopedUmask mask(0);
        DirectoryWatch watch(c.dir);
        std::string prefix = c.dir + "/";
        char first[4096], second[4096];
        std::snprintf(first, sizeof first, "%s", prefix.c_str());
        std::snprintf(second, sizeof second, "%s", prefix.c_str());
        // Both files are open at the same time. That makes the comparison of inode numbers below
        // valid, since a closed file's number could be used again.
        int a = dos_create_unnamed(first, sizeof first);
        int b = dos_create_unnamed(second, sizeof second);
        ASSERT_GT(a, 2);
        ASSERT_GT(b, 2);
        EXPECT_EQ(std::string(first), prefix) << "the file kept a name";
        EXPECT_EQ(std::string(second), prefix) << "the file kept a name";
        EXPECT_TRUE(std::filesystem::is_empty(c.dir));
        std::vector<std::string> names = watch.seen();
        if (c.fallback) {
            // Each name was made and removed again before the call returned.
            ASSERT_EQ(names.size(), 4u);
            // The two calls give the events +N1, -N1, +N2, -N2. The second must remove the very
            // name the first made, and a length of 9 is the sign plus 8 characters.
            EXPECT_EQ(names[0][0], '+');
            EXPECT_EQ(names[1], "-" + names[0].substr(1));
            EXPECT_EQ(names[0].size(), 9u) << names[0];
        } else {
            EXPECT_EQ(names, std::vector<std::string>{}) << "a name was made";
        }
        struct stat sa, sb;
        ASSERT_EQ(fstat(a, &sa), 0);
        ASSERT_EQ(fstat(b, &sb), 0);
        EXPECT_TRUE(S_ISREG(sa.st_mode));
        EXPECT_EQ(sa.st_mode & 0777, 0600u);
        // No directory entry refers to the file, so it lives only as long as the handle and its
        // space is freed by the close.
        EXPECT_EQ(sa.st_nlink, 0u);
        EXPECT_NE(sa.st_ino, sb.st_ino);
        EXPECT_EQ(dos_write(a, "spool", 5), 5);
        // Writing left the position at 5; without going back, the read would meet the end of the
        // file.
        EXPECT_EQ(dos_seek(a, 0, kSeekStart), 0);
        // Zeroed and longer than the 5 bytes read, so the text is terminated for the string
        // comparison.
        char back[8] = {};
        EXPECT_EQ(dos_read(a, back, sizeof back), 5);
        EXPECT_STREQ(back, "spool");
        EXPECT_TRUE(dos_close(a));
        EXPECT_TRUE(dos_close(b));
        EXPECT_TRUE(std::filesystem::is_empty(c.dir));
    }
}

TEST(PlatformCreateUnnamed, FailsAsTheDirectoryDoesAndKeepsANameItCannotRemove) {
    ScratchDir dir;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/NOWHERE/", dir.path.c_str());
    EXPECT_EQ(dos_create_unnamed(path, sizeof path), -1);
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
    // As with unique names, failure leaves the buffer untouched.
    EXPECT_EQ(std::string(path), dir.path + "/NOWHERE/");
#ifdef HOARDEX_FAULTS
    // The fallback's name can't be removed: the caller gets it, to delete the
    // file by it later.
    ScopedEnv no_tmpfile("HOARDEX_FAULT_NO_TMPFILE", "1");
    // The pattern fits every name, so the removal inside the fallback fails while the creation
    // still works.
    ScopedEnv no_delete("HOARDEX_FAULT_DELETE", "*");
    std::string prefix = dir.path + "/";
    std::snprintf(path, sizeof path, "%s", prefix.c_str());
    int h = dos_create_unnamed(path, sizeof path);
    ASSERT_GT(h, 2);
    // The 8 added characters tell the caller that a name was left behind. After success without
    // one, the buffer is still just the prefix.
    EXPECT_EQ(std::string(path).size(), prefix.size() + 8);
    EXPECT_TRUE(file_exists(path));
    dos_close(h);
#endif
}

TEST(PlatformRename, ReplacesAnExistingTarget) {
    ScratchDir dir;
    write_text(dir.file("NEW.$$$"), "the new archive");
    write_text(dir.file("STORE.ZIP"), "the old one");
    ASSERT_TRUE(dos_rename(dir.file("NEW.$$$").c_str(), dir.file("STORE.ZIP").c_str()));
    EXPECT_FALSE(file_exists(dir.file("NEW.$$$")));
    // The new text has 15 characters and the old one 11, so the size shows which contents
    // survived.
    EXPECT_EQ(read_file(dir.file("STORE.ZIP")).size(), 15u);
    EXPECT_FALSE(dos_rename(dir.file("NEW.$$$").c_str(), dir.file("OTHER").c_str()));
    EXPECT_EQ(dos_last_error(), dos_file_not_found);
}

TEST(PlatformWrite, ZeroBytesCutTheFileAtThePosition) {
    ScratchDir dir;
    write_text(dir.file("cut"), "0123456789");
    int h = dos_open(dir.file("CUT").c_str(), kOpenReadWrite);
    ASSERT_GT(h, 2);
    EXPECT_EQ(dos_seek(h, 4, 0), 4);
    // A write of no bytes is not a no-op in this layer: it makes the current position, here 4, the
    // end of the file. Code that may have nothing to write has to leave the call out.
    EXPECT_EQ(dos_write(h, nullptr, 0), 0);
    // Seeking 0 from the end returns the file's length.
    EXPECT_EQ(dos_seek(h, 0, 2), 4);
    dos_close(h);
    EXPECT_EQ(read_file(dir.file("cut")), (Bytes{'0', '1', '2', '3'}));
}

TEST(PlatformSeek, FromStartCurrentAndEnd) {
    ScratchDir dir;
    write_text(dir.file("f"), "0123456789");
    int h = dos_open(dir.file("f").c_str(), kOpenRead);
    ASSERT_GT(h, 2);
    EXPECT_EQ(dos_seek(h, 3, 0), 3);
    // From position 3 two further is 5, and reading '5' moves it to 6. Two before the end is 8.
    EXPECT_EQ(dos_seek(h, 2, 1), 5);
    char c = 0;
    EXPECT_EQ(dos_read(h, &c, 1), 1);
    EXPECT_EQ(c, '5');
    EXPECT_EQ(dos_seek(h, -2, 2), 8);
    // An unknown origin and a target before the start must both fail without moving the position,
    // so the next read still gets '8'.
    EXPECT_EQ(dos_seek(h, 0, 3), -1);
    EXPECT_EQ(dos_seek(h, -20, 1), -1);
    EXPECT_EQ(dos_read(h, &c, 1), 1);
    EXPECT_EQ(c, '8');
    EXPECT_TRUE(dos_commit(h));
    dos_close(h);
    EXPECT_EQ(dos_read(h, &c, 1), -1);
    EXPECT_EQ(dos_last_error(), dos_invalid_handle);
}

TEST(PlatformHandles, NeverHandsOutAStandardHandle) {
    ScratchDir dir;
    write_text(dir.file("f"), "data");
    // The system gives out the lowest free descriptor, so with 0 and 1 closed a plain open would
    // return one of them, and later console output would land in the file. Copies are kept to
    // restore them.
    int saved_in = dup(0);
    int saved_out = dup(1);
    close(0);
    close(1);
    int a = dos_open(dir.file("f").c_str(), kOpenRead);
    int b = dos_create(dir.file("g").c_str());
    char path[4096];
    std::snprintf(path, sizeof path, "%s/", dir.path.c_str());
    int c = dos_create_unique(path, sizeof path);
    // The freed standard handles now lead nowhere rather than into a file.
    struct stat in_st, out_st;
    // The state is only noted here. It is judged after the handles are back, since a failing
    // EXPECT prints to standard output.
    bool in_open = fstat(0, &in_st) == 0;
    bool out_open = fstat(1, &out_st) == 0;
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    EXPECT_GT(a, 2);
    EXPECT_GT(b, 2);
    EXPECT_GT(c, 2);
    // A character device, as the null device is, must have taken the freed place, not one of the
    // files just opened.
    EXPECT_TRUE(in_open && S_ISCHR(in_st.st_mode));
    EXPECT_TRUE(out_open && S_ISCHR(out_st.st_mode));
    char buf[8];
    EXPECT_EQ(dos_read(a, buf, sizeof buf), 4);
    dos_close(a);
    dos_close(b);
    dos_close(c);
}

// A work file (with O_TMPFILE or by the fallback) never gets a standard
// handle either, and the freed handle then leads nowhere.
TEST(PlatformHandles, WorkFilesNeverGetAStandardHandle) {
    ScratchDir dir;
    for (bool fallback : {false, true}) {
#ifndef HOARDEX_FAULTS
        if (fallback) continue;
#endif
        SCOPED_TRACE(fallback ? "fallback" : "O_TMPFILE");
        std::unique_ptr<ScopedEnv> fault;
        // Lives until the end of the round, so it covers the creation below.
        if (fallback) fault = std::make_unique<ScopedEnv>("HOARDEX_FAULT_NO_TMPFILE", "1");
        char path[4096];
        std::snprintf(path, sizeof path, "%s/", dir.path.c_str());
        int saved_in = dup(0);
        close(0);
        // With handle 0 free, the system's first choice for the file would be 0, and the layer has
        // to move it up.
        int h = dos_create_unnamed(path, sizeof path);
        struct stat in_st;
        bool in_open = fstat(0, &in_st) == 0;
        dup2(saved_in, 0);
        close(saved_in);
        EXPECT_GT(h, 2);
        EXPECT_TRUE(in_open && S_ISCHR(in_st.st_mode));
        EXPECT_EQ(dos_write(h, "x", 1), 1);
        dos_close(h);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
}

TEST(PlatformHandles, DevicesAreToldFromFilesAndPipes) {
    ScratchDir dir;
    write_text(dir.file("f"), "x");
    int h = dos_open(dir.file("f").c_str(), kOpenRead);
    EXPECT_FALSE(dos_is_device(h));
    dos_close(h);
    // The null device is a character device, which is what separates it from the regular file
    // above and the pipe below.
    int null = dos_open("/dev/null", kOpenWrite);
    EXPECT_TRUE(dos_is_device(null));
    dos_close(null);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(dos_is_device(fds[0]));
    close(fds[0]);
    close(fds[1]);
}

TEST(PlatformSystem, VersionComesFromTheEnvironmentSetting) {
    // The major number is in the high byte and the minor in the low one, as plain binary: "2.11"
    // gives 2 << 8 | 11 = 0x020B and "3.30" gives 0x031E. A setting that is not a usable version,
    // such as "2." or "0", counts as no setting and gives 5.0.
    struct Case {
        const char* setting;
        unsigned version;
    } cases[] = {
        {nullptr, 0x0500}, {"2", 0x0200}, {"2.11", 0x020B}, {"3.30", 0x031E},
        {"", 0x0500},      {"x", 0x0500}, {"2.", 0x0500},   {"0", 0x0500},
    };
    for (const Case& c : cases) {
        // A null setting stands for the variable being absent, which is different from its being
        // set to nothing.
        if (c.setting)
            setenv("HOARDEX_DOS_VERSION", c.setting, 1);
        else
            unsetenv("HOARDEX_DOS_VERSION");
        EXPECT_EQ(dos_version(), c.version) << (c.setting ? c.setting : "(unset)");
    }
    unsetenv("HOARDEX_DOS_VERSION");
}

TEST(PlatformSystem, SwitchCharacterLetsAbsolutePathsBeNames) {
    // Since options start with a dash, an argument such as /tmp/x is a path and not a switch.
    EXPECT_EQ(dos_switch_char(), '-');
    ScopedEnv env("HOARDEX_PLATFORM_TEST_VALUE", "C:\\TEMP");
    // The value comes back as it was set, with its backslashes; a variable that isn't set gives a
    // null pointer.
    EXPECT_STREQ(dos_getenv("HOARDEX_PLATFORM_TEST_VALUE"), "C:\\TEMP");
    EXPECT_EQ(dos_getenv("HOARDEX_PLATFORM_TEST_UNSET"), nullptr);
}

}  // namespace
