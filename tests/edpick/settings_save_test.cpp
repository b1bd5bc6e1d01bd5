// Saving the settings record when the write fails, and what a saved file
// keeps of the old one: a failure leaves the old file whole (the bytes of
// Dialwise in it), a success keeps its mode, owner and group and a symbolic
// link.  The write is made to fail by a file size limit of 0 with SIGXFSZ
// ignored, which turns every write that would grow a file into EFBIG, as a
// full disk does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "edpick/settings_file.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;

const Bytes kOldRecord = {7, 6, 5, 4, 1, 3, 2, 1, 0xcd, 0xab, 0x01, 0x80};

struct InDirectory {
    std::string previous;
    explicit InDirectory(const std::string& dir) {
        char buf[4096];
        previous = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

// No file may grow while the object lives.
struct NoFileGrowth {
    struct rlimit saved {};
    void (*old_handler)(int);
    NoFileGrowth() {
        old_handler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit none = saved;
        none.rlim_cur = 0;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    ~NoFileGrowth() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);
    }
};

struct Umask {
    mode_t saved;
    explicit Umask(mode_t m) : saved(umask(m)) {}
    ~Umask() { umask(saved); }
};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(SettingsSave, AFailingWriteKeepsTheOldFileWhole) {
    ScratchDir dir;
    InDirectory in(dir.path);
    write_file(dir.file(kSettingsFileName), kOldRecord);
    load_settings();
    edition_settings.edition = kPersonalEdition;
    {
        NoFileGrowth limit;
        save_settings();
    }
    EXPECT_EQ(read_file(dir.file(kSettingsFileName)), kOldRecord);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
        << "a file of the failed save was left behind";
}

TEST(SettingsSave, AFailingWriteOfANewFileLeavesNoEmptyFile) {
    ScratchDir dir;
    InDirectory in(dir.path);
    load_settings();  // creates the file, empty
    {
        NoFileGrowth limit;
        save_settings();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
}

SLOW_TESTS("SettingsSave.AFileSizeLimit*");
// The program as a shell runs it under `ulimit -f 0`, SIGXFSZ at its default:
// the limit makes the save fail like a full disk, and the program neither
// dies of the signal (leaving its new file behind and the terminal as it had
// set it) nor loses the old file.
TEST(SettingsSave, AFileSizeLimitFailsTheSaveAndTheProgramEndsNormally) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an old file" : "no file yet");
        ScratchDir dir;
        if (existing) write_file(dir.file(kSettingsFileName), kOldRecord);
        RunResult r = run_command("ulimit -f 0; exec " + shell_quote(EDPICK_BIN), dir.path, "1");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, existing ? std::vector<std::string>{kSettingsFileName} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(read_file(dir.file(kSettingsFileName)), kOldRecord);
        }
    }
}

TEST(SettingsSave, TheSavedFileKeepsTheOldModeAndOwner) {
    Umask mask(022);
    for (mode_t mode : {0600u, 0640u, 0664u, 02755u}) {
        ScratchDir dir;
        InDirectory in(dir.path);
        std::string path = dir.file(kSettingsFileName);
        write_file(path, kOldRecord);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);  // chown cleared the set-group-ID bit
        }
        load_settings();
        edition_settings.edition = kPersonalEdition;
        save_settings();
        Bytes expected = kOldRecord;
        expected[4] = kPersonalEdition;
        EXPECT_EQ(read_file(path), expected);
        EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
        if (root) {
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 8765u);
        }
    }
}

TEST(SettingsSave, ASymbolicLinkStaysALinkToTheSavedFile) {
    ScratchDir dir;
    ScratchDir elsewhere;
    InDirectory in(dir.path);
    write_file(elsewhere.file("real.996"), kOldRecord);
    fs::create_symlink(elsewhere.file("real.996"), dir.file(kSettingsFileName));
    load_settings();
    edition_settings.edition = kPersonalEdition;
    save_settings();
    EXPECT_TRUE(fs::is_symlink(dir.file(kSettingsFileName)));
    Bytes expected = kOldRecord;
    expected[4] = kPersonalEdition;
    EXPECT_EQ(read_file(elsewhere.file("real.996")), expected);
}

}  // namespace
