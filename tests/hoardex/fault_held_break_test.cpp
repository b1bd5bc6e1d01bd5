// Breaks (SIGINT, SIGTERM, SIGHUP) at the moments around the commit of a
// -m (also with -b) or -i run of many files: before the new archive takes its name, just
// as it takes it, before the directory is committed, and before each of
// the deletions.  The test build stops itself at the moment
// (HOARDEX_FAULT_STOP_AT_OPEN, _AT_RENAME, _AT_COMMIT_DIR, _AT_DELETE); the
// test sends the signal and lets it go on.  Every run must either end by the
// signal with the old archive and every file as they were, or end with
// exit 0, the complete new archive in place, exactly the stored files
// deleted (or marked), and a line saying that the break came after the
// archive was put in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

namespace fs = std::filesystem;

constexpr long kOld = 1600000000;  // the files in the old archive
constexpr long kNew = 1700000000;  // newer: replaced

const char kHeldLine[] = "interrupted after the archive was put in place: the run is completed first";

struct Ended {
    int status = 0;
    bool stopped = false;  // the run reached the moment
    std::string output;
};

// Runs the fault build in `dir` with `env` set and standard input from
// `input`; at its first stop `signal` is sent, then the run goes on (as
// often as it stops).  Killed after a minute.
Ended run_signalled(const std::string& dir, const std::string& temp_dir, const std::string& env,
                    const std::vector<std::string>& args, int signal_number, const std::string& input = "/dev/null") {
    ScratchDir out_dir;
    std::string out_path = out_dir.file("out");
    pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(99);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(input.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("TMPDIR", (temp_dir + "/").c_str(), 1);
        putenv(strdup(env.c_str()));
        std::vector<char*> argv{const_cast<char*>(HOARDEX_FAULTY_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(HOARDEX_FAULTY_BIN, argv.data());
        _exit(98);
    }
    Ended e;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(status)) {
            if (!e.stopped) kill(pid, signal_number);
            e.stopped = true;
            kill(pid, SIGCONT);
            continue;
        }
        if (got == pid) {
            e.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            e.status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Bytes out = read_file(out_path);
    e.output.assign(out.begin(), out.end());
    return e;
}

// The files of the run: four that the old archive holds (newer now, so
// replaced), 24 new ones, and one that no specification names.
struct Tree {
    Workspace w;
    ScratchDir temp;
    Bytes old_archive;
    std::vector<std::string> stored;  // the names -m deletes
    const std::string kept = "KEEP.DAT";

    Bytes content(const std::string& name) const {
        return text_bytes(900 + name.size() * 37 + static_cast<size_t>(name[1]) * 11, static_cast<uint32_t>(name[2]));
    }
    void put_files() {
        for (const std::string& name : stored) {
            w.put(name, content(name));
            set_mtime(w.path(name), kNew);
        }
        w.put(kept, random_bytes(500, 9));
    }
    Tree() {
        for (int i = 1; i <= 4; ++i) stored.push_back("K0" + std::to_string(i) + ".TXT");
        for (int i = 1; i <= 24; ++i) stored.push_back((i < 10 ? "N0" : "N") + std::to_string(i) + ".TXT");
        for (const std::string& name : stored) {
            if (name[0] != 'K') continue;
            w.put(name, text_bytes(700, 3));
            set_mtime(w.path(name), kOld);
        }
        RunResult r = w.run("ARC K01.TXT K02.TXT K03.TXT K04.TXT");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        old_archive = read_file(w.path("ARC.ZIP"));
    }
    // Back to the state before the run.
    void reset() {
        for (const std::string& name : w.files()) fs::remove(w.path(name));
        for (const std::string& name : names_in(temp.path)) fs::remove_all(temp.file(name));
        w.put("ARC.ZIP", old_archive);
        put_files();
    }
};

std::string describe(int status) {
    if (status == -1) return "killed after a minute";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

bool has(const std::string& output, const char* part) { return output.find(part) != std::string::npos; }

struct Figures {
    int runs = 0, by_signal = 0, completed = 0, bad = 0;
};

// The problems with what one run left.  `after_commit`: the moment came
// after the new archive took its name, so the run must have completed.
std::vector<std::string> check_run(const Tree& t, const Ended& e, const Bytes& new_archive, bool move,
                                   bool after_commit, int signal_number, Figures& f) {
    std::vector<std::string> problems;
    ++f.runs;
    if (!e.stopped) problems.push_back("the run never reached the moment");
    Bytes now = read_file(t.w.path("ARC.ZIP"));
    std::vector<std::string> on_disk = t.w.files();
    auto present = [&](const std::string& name) {
        return std::find(on_disk.begin(), on_disk.end(), name) != on_disk.end();
    };
    bool ended_by_signal = e.status != -1 && WIFSIGNALED(e.status) && WTERMSIG(e.status) == signal_number;
    bool ended_ok = e.status != -1 && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0;
    if (ended_by_signal) {
        ++f.by_signal;
        if (now != t.old_archive) problems.push_back("ended by the signal, but the archive is not the old one");
        for (const std::string& name : t.stored)
            if (!present(name) || read_file(t.w.path(name)) != t.content(name))
                problems.push_back("ended by the signal, but " + name + " is gone or changed");
        if (after_commit) problems.push_back("the archive had been put in place, yet the run ended by the signal");
    } else if (ended_ok) {
        ++f.completed;
        if (now != new_archive) problems.push_back("exit 0, but the archive is not the complete new one");
        if (move)
            for (const std::string& name : t.stored)
                if (present(name)) problems.push_back("exit 0, but the stored file " + name + " was not deleted");
        if (!has(e.output, kHeldLine)) problems.push_back("no line says that the break came after the commit");
    } else {
        problems.push_back(describe(e.status));
    }
    if (!present(t.kept)) problems.push_back("a file that no specification names was deleted");
    for (const std::string& name : on_disk)
        if (name != "ARC.ZIP" && name != t.kept && std::find(t.stored.begin(), t.stored.end(), name) == t.stored.end())
            problems.push_back("a file was left beside the archive: " + name);
    for (const std::string& name : names_in(t.temp.path)) problems.push_back("a work file was left in TMPDIR: " + name);
    if (!problems.empty()) ++f.bad;
    return problems;
}

struct Moment {
    std::string what;
    std::string env;
    bool after_commit;
};

// The moments of a run on the tree: the first input opened (before the
// commit), the rename, the directory commit, and (with -m) each deletion.
std::vector<Moment> moments_of(const Tree& t, bool move) {
    std::vector<Moment> m = {
        {"at the first input's opening", "HOARDEX_FAULT_STOP_AT_OPEN=K01.TXT", false},
        {"as the new archive takes its name", "HOARDEX_FAULT_STOP_AT_RENAME=1", true},
        {"before the directory commit", "HOARDEX_FAULT_STOP_AT_COMMIT_DIR=1", true},
    };
    if (move)
        for (const std::string& name : t.stored)
            m.push_back({"before " + name + " is deleted", "HOARDEX_FAULT_STOP_AT_DELETE=" + name, true});
    return m;
}

// `mode` holds the options; "-b" gets a directory of its own.
void signal_every_moment(const std::string& mode, bool move) {
    SCOPED_TRACE(mode);
    Tree t;
    t.reset();
    ScratchDir elsewhere;
    std::vector<std::string> args = {mode, "ARC", "*.TXT"};
    if (mode.find('b') != std::string::npos) args[0] += elsewhere.path + "/";
    RunResult clean = run_faulty("TMPDIR=" + shell_quote(t.temp.path + "/"), args[0] + " ARC *.TXT", t.w.dir.path);
    ASSERT_EQ(clean.exit_code, 0) << clean.output;
    Bytes new_archive = read_file(t.w.path("ARC.ZIP"));
    EXPECT_ARCHIVE_SOUND(t.w.path("ARC.ZIP"));
    ASSERT_EQ(t.w.zip("ARC.ZIP").entries.size(), t.stored.size());
    Figures f;
    for (const Moment& m : moments_of(t, move)) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(m.what + ", signal " + std::to_string(signal_number));
            t.reset();
            Ended e = run_signalled(t.w.dir.path, t.temp.path, m.env, args, signal_number);
            std::vector<std::string> problems = check_run(t, e, new_archive, move, m.after_commit, signal_number, f);
            if (!move && e.status != -1 && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) {
                // Every stored file lost its archive attribute: a second -i finds nothing.
                RunResult again = t.w.run("-i NEXT *.TXT");
                if (again.exit_code != 12) problems.push_back("-i left files marked: " + again.output);
            }
            for (const std::string& name : names_in(elsewhere.path))
                problems.push_back("a file was left in the -b directory: " + name);
            EXPECT_TRUE(problems.empty()) << join_problems(problems) << e.output.substr(0, 2000);
        }
    }
    std::cout << "[ figures  ] breaks around the commit, " << mode << ": " << f.runs << " runs, " << f.by_signal
              << " ended by the signal, " << f.completed << " completed, " << f.bad << " wrong\n";
}

TEST(BreakAroundTheCommit, MoveEitherKeepsEverythingOrCompletes) { signal_every_moment("-m", true); }

TEST(BreakAroundTheCommit, ArchiveBitEitherKeepsEverythingOrCompletes) { signal_every_moment("-i", false); }

// Built in another directory, copied back beside the archive and renamed.
TEST(BreakAroundTheCommit, MoveBuiltElsewhereEitherKeepsEverythingOrCompletes) { signal_every_moment("-mb", true); }

// -m with nothing new to store: the archive is not rewritten, and the
// deletions of the files it already holds go to their end.
TEST(BreakAroundTheCommit, MoveWithNothingToStoreDeletesEveryFileOrNone) {
    Workspace w;
    ScratchDir temp;
    const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};
    for (const std::string& n : names) {
        w.put(n, text_bytes(400 + n[0], n[0]));
        set_mtime(w.path(n), kOld);
    }
    ASSERT_EQ(w.run("ARC *.TXT").exit_code, 0);
    Bytes archive = read_file(w.path("ARC.ZIP"));
    int runs = 0;
    for (const std::string& at : names) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(at + ", signal " + std::to_string(signal_number));
            for (const std::string& n : names) {
                w.put(n, text_bytes(400 + n[0], n[0]));
                set_mtime(w.path(n), kOld);
            }
            Ended e = run_signalled(w.dir.path, temp.path, "HOARDEX_FAULT_STOP_AT_DELETE=" + at,
                                    {"-mu", "ARC", "*.TXT"}, signal_number);
            ++runs;
            EXPECT_TRUE(e.stopped);
            EXPECT_TRUE(e.status != -1 && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << describe(e.status);
            EXPECT_TRUE(has(e.output, kHeldLine)) << e.output;
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), archive);
            EXPECT_EQ(w.files(), std::vector<std::string>{"ARC.ZIP"});
        }
    }
    std::cout << "[ figures  ] breaks during -m's deletions with nothing to store: " << runs << " runs\n";
}

// A comment written into the archive itself (a tmpfs too small for a copy):
// a break after the first of its writes.  Once the archive is being changed
// in place the run completes it; ended there it would leave the archive
// neither the old one nor the new one.
TEST(BreakAroundTheCommit, CommentWrittenInPlaceIsCompleted) {
    ScratchDir disk;
    if (mount("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no permission to mount a small tmpfs here";
    ScratchDir outside, temp;
    write_file(outside.file("a.bin"), random_bytes(70000, 51));
    RunResult made = run_hoardex("-z ARC " + outside.file("A.BIN"), disk.path, std::string(17, 'o') + "\r\n");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    Bytes before = read_file(disk.file("ARC.ZIP"));
    const std::string comment(35, 'n');
    write_text(outside.file("comment"), comment + "\r\n");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        write_file(disk.file("ARC.ZIP"), before);
        Ended e = run_signalled(disk.path, temp.path, "HOARDEX_FAULT_STOP_AFTER_WRITE=1", {"-z", "ARC"}, signal_number,
                                outside.file("comment"));
        EXPECT_TRUE(e.stopped);
        EXPECT_TRUE(e.status != -1 && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << describe(e.status);
        EXPECT_TRUE(has(e.output, kHeldLine)) << e.output;
        ZipArchive z = read_zip_file(disk.file("ARC.ZIP"));
        ASSERT_TRUE(z.ok) << z.error;
        EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), comment);
        EXPECT_EQ(read_file(disk.file("ARC.ZIP")).size(), before.size() + comment.size() - 17);
        EXPECT_EQ(names_in(disk.path), std::vector<std::string>{"ARC.ZIP"});
    }
    umount2(disk.path.c_str(), MNT_DETACH);
}

}  // namespace
