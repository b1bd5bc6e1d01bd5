// Ctrl-C (SIGINT) at many moments of long runs: adding to a new archive,
// adding to and deleting from an archive of tens of megabytes, building it
// elsewhere and copying it back, and scanning a large directory tree.  The
// signal is sent at moments spread over a clean run's duration, and at the
// moments the run creates its files (seen through inotify).  Afterwards the
// archive is either byte for byte the old one or byte for byte what the
// clean run made (which is checked whole once), and no file of the run is
// left beside it, in the -b directory or in TMPDIR.  During the -b copy-back
// Ctrl-C is ignored until the copy is complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sizes and the number of timed moments: smaller in the sanitizer build.
constexpr size_t kBigFile = kSanitized ? 3000000 : 16000000;
constexpr int kMoments = kSanitized ? 5 : 14;

// When to send SIGINT: after a delay (never, when it is negative), or as
// soon as a file whose name begins with `name` appears in `dir`; with
// `repeat`, again and again until the run ends.  `events` are the inotify
// events that count as the file's appearance: a work file without a name
// is never created in the directory, but its opening is seen there.
struct Interrupt {
    long delay_us = -1;
    std::string dir;
    std::string name;
    bool repeat = false;
    uint32_t events = IN_CREATE | IN_MOVED_TO;
};

struct Outcome {
    int status = 0;     // as from waitpid
    bool sent = false;  // a signal was sent while the run was going
    double seconds = 0;
};

pid_t start_hoardex(const std::string& dir, const std::string& temp_dir, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // A shell starts background jobs with SIGINT ignored, and hoardex keeps a
    // signal that was ignored when it started: the run must be able to get it.
    signal(SIGINT, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(99);
    setenv("TMPDIR", (temp_dir + "/").c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(HOARDEX_BIN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HOARDEX_BIN, argv.data());
    _exit(98);
}

bool child_ended(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == pid; }

Outcome run_interrupted(const std::string& dir, const std::string& temp_dir, const std::vector<std::string>& args,
                        const Interrupt& when) {
    Outcome out;
    int watch = -1;
    if (!when.dir.empty()) {
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(watch, when.dir.c_str(), when.events);
    }
    Clock::time_point start = Clock::now();
    pid_t pid = start_hoardex(dir, temp_dir, args);
    bool ended = false;
    if (watch < 0) {
        // Wait out the delay, unless the run ends first (a negative delay
        // never sends the signal: the run goes to its end).
        Clock::time_point deadline = start + std::chrono::microseconds(when.delay_us);
        while (!(ended = child_ended(pid, &out.status)) && (when.delay_us < 0 || Clock::now() < deadline))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    } else {
        // Wait for the file to appear (or the run to end without it).
        bool seen = false;
        while (!seen && !(ended = child_ended(pid, &out.status))) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            ssize_t n = read(watch, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                if (e->len > 0 && std::string(e->name).rfind(when.name, 0) == 0) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        close(watch);
    }
    if (!ended && !(ended = child_ended(pid, &out.status))) {
        kill(pid, SIGINT);
        out.sent = true;
        while (when.repeat && !(ended = child_ended(pid, &out.status))) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            kill(pid, SIGINT);
        }
        if (!ended) waitpid(pid, &out.status, 0);
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

bool ended_by_sigint(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT; }
bool ended_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

struct LongRun {
    const char* name;
    std::vector<std::string> args;  // "{B}" stands for the -b directory
    bool archive_is_new;
    // The name of the temporary archive's first letters and where it is made.
    bool built_elsewhere;
};

struct Bench {
    Workspace w;
    ScratchDir temp;
    ScratchDir elsewhere;
    std::string archive = "ARC.ZIP";
    Bytes old_archive;  // empty for a new archive
    Bytes new_archive;  // what the clean run made
    std::vector<std::string> start_names;

    void reset() {
        if (old_archive.empty())
            fs::remove(w.path(archive));
        else if (read_file(w.path(archive)) != old_archive)
            write_file(w.path(archive), old_archive);
    }
};

std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& elsewhere) {
    std::vector<std::string> out;
    for (std::string a : args) {
        size_t at = a.find("{B}");
        if (at != std::string::npos) a.replace(at, 3, elsewhere + "/");
        out.push_back(a);
    }
    return out;
}

// What an interrupted (or completed) run may leave; the problems found.
std::vector<std::string> check_after(const Bench& b, const Outcome& o, bool must_complete) {
    std::vector<std::string> problems;
    if (!ended_by_sigint(o.status) && !ended_cleanly(o.status))
        problems.push_back("ended with status " + std::to_string(o.status));
    Bytes now = read_file(b.w.path(b.archive));
    bool exists = file_exists(b.w.path(b.archive));
    bool old_kept = b.old_archive.empty() ? !exists : (exists && now == b.old_archive);
    bool new_complete = exists && now == b.new_archive;
    if (!old_kept && !new_complete) problems.push_back("the archive is neither the old one nor the complete new one");
    if (must_complete && !new_complete) problems.push_back("the copy-back did not complete");
    if (ended_cleanly(o.status) && !new_complete) problems.push_back("a run that ended with 0 left no new archive");
    std::vector<std::string> expected = b.start_names;
    if (b.old_archive.empty() && exists) {
        expected.push_back(b.archive);
        std::sort(expected.begin(), expected.end());
    }
    if (names_in(b.w.dir.path) != expected) problems.push_back("files beside the archive changed");
    for (const std::string& name : names_in(b.temp.path)) problems.push_back("a work file was left in TMPDIR: " + name);
    if (!names_in(b.elsewhere.path).empty()) problems.push_back("a file was left in the -b directory");
    return problems;
}

class CtrlC : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        big_text_ = new Bytes(text_bytes(kBigFile, 71));
        big_data_ = new Bytes(random_bytes(kBigFile / 4, 72));
    }
    static void TearDownTestSuite() {
        delete big_text_;
        delete big_data_;
    }
    static Bytes* big_text_;
    static Bytes* big_data_;

    int runs_ = 0, lost_ = 0, kept_old_ = 0, completed_ = 0;
    double clean_seconds_ = 0;

    void report(const char* what) {
        std::cout << "[ figures  ] interruption, " << what << ": clean run " << clean_seconds_ << " s, " << runs_
                  << " runs: " << kept_old_ << " kept the old state, " << completed_ << " completed, " << lost_
                  << " lost or left files\n";
    }

    // The clean run, then SIGINT at moments spread over its duration and at
    // the creation of each file the run makes.
    void interrupt_everywhere(Bench& b, const LongRun& run) {
        SCOPED_TRACE(run.name);
        std::vector<std::string> args = expand(run.args, b.elsewhere.path);
        b.old_archive = run.archive_is_new ? Bytes{} : read_file(b.w.path(b.archive));
        b.start_names = names_in(b.w.dir.path);
        Outcome clean = run_interrupted(b.w.dir.path, b.temp.path, args, Interrupt{-1, "", "", false});
        ASSERT_TRUE(ended_cleanly(clean.status)) << clean.status;
        b.new_archive = read_file(b.w.path(b.archive));
        EXPECT_ARCHIVE_SOUND(b.w.path(b.archive));
        b.reset();
        clean_seconds_ = clean.seconds;
        double total_us = clean.seconds * 1e6;

        std::vector<std::pair<std::string, Interrupt>> moments;
        for (int i = 0; i < kMoments; ++i) {
            long delay = static_cast<long>(total_us * (i + 0.5) / kMoments);
            moments.push_back({"after " + std::to_string(delay) + " us", Interrupt{delay, "", "", false}});
        }
        moments.push_back(
            {"at the temporary archive's creation", Interrupt{-1, run.built_elsewhere ? b.elsewhere.path : b.w.dir.path,
                                                              run.archive_is_new ? "ARC" : "ARC.$$$", false}});
        moments.push_back(
            {"at the spool file's creation", Interrupt{-1, b.temp.path, "", false, IN_CREATE | IN_MOVED_TO | IN_OPEN}});
        for (auto& [what, when] : moments) {
            SCOPED_TRACE(what);
            Outcome o = run_interrupted(b.w.dir.path, b.temp.path, args, when);
            ++runs_;
            std::vector<std::string> problems = check_after(b, o, false);
            if (read_file(b.w.path(b.archive)) == b.new_archive && file_exists(b.w.path(b.archive)))
                ++completed_;
            else
                ++kept_old_;
            if (!problems.empty()) {
                ++lost_;
                ADD_FAILURE() << join_problems(problems);
            }
            b.reset();
        }
    }
};

Bytes* CtrlC::big_text_ = nullptr;
Bytes* CtrlC::big_data_ = nullptr;

SLOW_TESTS("CtrlC.*");
TEST_F(CtrlC, AddingToANewArchiveLeavesNoneOrTheWholeOne) {
    Bench b;
    b.w.put("big.txt", *big_text_);
    b.w.put("data.bin", *big_data_);
    interrupt_everywhere(b, {"add to a new archive", {"-ex", "ARC", "BIG.TXT", "DATA.BIN"}, true, false});
    report("new archive");
}

TEST_F(CtrlC, UpdatingABigArchiveLeavesTheOldOrTheNewOne) {
    Bench b;
    b.w.put("big.txt", *big_text_);
    ASSERT_EQ(b.w.run("ARC BIG.TXT").exit_code, 0);
    b.w.put("data.bin", *big_data_);
    b.w.put("more.txt", Bytes(big_text_->begin(), big_text_->begin() + static_cast<long>(kBigFile / 2)));
    interrupt_everywhere(b, {"add to a big archive", {"ARC", "DATA.BIN", "MORE.TXT"}, false, false});
    report("update");
}

TEST_F(CtrlC, DeletingFromABigArchiveLeavesTheOldOrTheNewOne) {
    Bench b;
    b.w.put("big.txt", *big_text_);
    b.w.put("data.bin", *big_data_);
    b.w.put_text("small.txt", "small\n");
    ASSERT_EQ(b.w.run("ARC BIG.TXT DATA.BIN SMALL.TXT").exit_code, 0);
    interrupt_everywhere(b, {"delete", {"-d", "ARC", "SMALL.TXT"}, false, false});
    report("delete");
}

TEST_F(CtrlC, BuildingElsewhereLeavesTheOldOrTheNewOne) {
    Bench b;
    b.w.put("big.txt", *big_text_);
    b.w.put("data.bin", *big_data_);
    ASSERT_EQ(b.w.run("ARC BIG.TXT DATA.BIN").exit_code, 0);
    b.w.put_text("small.txt", "small\n");
    interrupt_everywhere(b, {"build elsewhere", {"-b{B}", "ARC", "SMALL.TXT"}, false, true});
    report("-b");
}

// Ctrl-C from the moment the copy-back starts, again and again until the
// run ends: the copy completes and the new archive is in place.
TEST_F(CtrlC, CtrlCDuringTheCopyBackIsIgnoredUntilTheCopyIsComplete) {
    Bench b;
    // A large stored entry, so that the copy-back takes a while.
    Bytes data = random_bytes(24000000, 73);
    b.w.put("ARC.ZIP", wrap_in_zip("BIG.BIN", 0, data, data));
    b.w.put_text("small.txt", "small\n");
    std::vector<std::string> args = expand({"-b{B}", "ARC", "SMALL.TXT"}, b.elsewhere.path);
    b.old_archive = read_file(b.w.path(b.archive));
    b.start_names = names_in(b.w.dir.path);
    Outcome clean = run_interrupted(b.w.dir.path, b.temp.path, args, Interrupt{-1, "", "", false});
    ASSERT_TRUE(ended_cleanly(clean.status));
    b.new_archive = read_file(b.w.path(b.archive));
    EXPECT_ARCHIVE_SOUND(b.w.path(b.archive));
    int tries = kSanitized ? 2 : 6, sent = 0;
    for (int i = 0; i < tries; ++i) {
        b.reset();
        // The copy is made beside the archive under the temporary name.
        Outcome o =
            run_interrupted(b.w.dir.path, b.temp.path, args, Interrupt{-1, b.w.dir.path, "ARC.$$$", i % 2 == 0});
        // On a very busy machine the run may end before the signal goes out.
        if (o.sent) ++sent;
        std::vector<std::string> problems = check_after(b, o, true);
        EXPECT_TRUE(problems.empty()) << join_problems(problems);
    }
    EXPECT_GT(sent, 0);
    std::cout << "[ figures  ] interruption, during the copy-back: " << tries << " runs, " << sent
              << " signalled while copying, all completed\n";
}

// Ctrl-C during the scan of a large tree: the archive this run created is
// removed (or, once the run got that far, complete).
TEST_F(CtrlC, DuringTheScanOfALargeTreeTheNewArchiveIsRemoved) {
    Bench b;
    int dirs = kSanitized ? 60 : 300;
    for (int d = 0; d < dirs; ++d) {
        std::string sub = b.w.path("d" + std::to_string(d));
        fs::create_directories(sub + "/inner");
        for (int f = 0; f < 3; ++f) write_text(sub + "/f" + std::to_string(f) + ".txt", "file " + std::to_string(f));
        write_text(sub + "/inner/g.txt", "inner");
    }
    interrupt_everywhere(b, {"scan a tree", {"-rp", "ARC"}, true, false});
    report("tree scan");
}

}  // namespace

// Ctrl-C in the instant after the run has made a file (the fault build sends
// itself SIGINT there, so the moment is hit every time): the file is removed
// with the run's others.  The first file a run on a new archive makes is the
// probe that checks that a file can be made beside its name.
TEST(CtrlCAtCreation, TheFileJustMadeIsRemoved) {
    struct Case {
        const char* name;
        bool archive_is_new;
        const char* args;
        const char* created;  // the file whose creation is interrupted
        const char* env = "";
    };
    const Case cases[] = {
        // The temporary archive has no name until the commit, and takes its
        // temporary name right before the rename.
        {"new archive, its temporary name", true, "NEW A.TXT BIG.TXT", "NEW.$$$"},
        {"update, the temporary archive's name", false, "ARC A.TXT BIG.TXT", "ARC.$$$"},
        {"-d, the temporary archive's name", false, "-d ARC OLD.TXT", "ARC.$$$"},
        // Where the file system makes no file without a name, the
        // temporary archive is named from the start.
        {"new archive, its probe", true, "NEW A.TXT BIG.TXT", "NEW.$$$", "HOARDEX_FAULT_NAMED_ARCHIVE=1"},
        {"update, the temporary archive", false, "ARC A.TXT BIG.TXT", "ARC.$$$", "HOARDEX_FAULT_NAMED_ARCHIVE=1"},
        // The spool has no name in TMPDIR (the fault build calls it so).
        {"update, the spool file", false, "ARC A.TXT BIG.TXT", "(UNNAMED)"},
        {"update, the spool file named for a moment", false, "ARC A.TXT BIG.TXT", "(UNNAMED)",
         "HOARDEX_FAULT_NO_TMPFILE=1"},
        {"-m, the temporary archive", false, "-m ARC A.TXT BIG.TXT", "ARC.$$$", "HOARDEX_FAULT_NAMED_ARCHIVE=1"},
        {"-b, the archive built elsewhere", false, "-bELSE/ ARC A.TXT BIG.TXT", "ARC.$$$",
         "HOARDEX_FAULT_NAMED_ARCHIVE=1"},
        {"-d, the temporary archive", false, "-d ARC OLD.TXT", "ARC.$$$", "HOARDEX_FAULT_NAMED_ARCHIVE=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        ScratchDir temp;
        fs::create_directory(w.path("ELSE"));
        w.put("OLD.TXT", text_bytes(20000, 1));
        if (!c.archive_is_new) {
            ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
        }
        Bytes before = c.archive_is_new ? Bytes() : read_file(w.path("ARC.ZIP"));
        w.put("A.TXT", text_bytes(3000, 2));
        w.put("BIG.TXT", text_bytes(200000, 3));
        std::vector<std::string> start = w.files();
        RunResult r = run_faulty("TMPDIR=" + shell_quote(temp.path + "/") + " HOARDEX_IO_PARAGRAPHS=384 " +
                                     "HOARDEX_FAULT_BREAK_AT_CREATE=" + shell_quote(c.created) + " " + c.env,
                                 c.args, w.dir.path);
        EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.output;
        if (!c.archive_is_new) {
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        }
        EXPECT_EQ(w.files(), start) << "a file of the run was left, or an input deleted";
        EXPECT_EQ(names_in(w.path("ELSE")), std::vector<std::string>{});
        EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
    }
}
