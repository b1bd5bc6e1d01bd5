// The commit replaces only the archive the run loaded.  A symbolic link
// re-pointed while a run waits for the lock: the waiting run works on the
// archive the link leads to once its turn comes, and writes that one.  Runs
// that the lock does not hold back (a lock that does nothing, two views of
// one directory through a FUSE mirror): a run whose archive was replaced or
// changed meanwhile ends with exit code 15 and deletes nothing, so that over
// many rounds of two -m runs at once no file is lost.  A lock that cannot
// be taken gives one warning line.  A link count that a FUSE mount still
// reports after the run's own link and unlink is no hard link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;

// Starts hoardex (the fault build when `env` has items) in `dir`, its
// output to `log` and its standard input from `input` (a file; empty:
// /dev/null).  With `gate`, it waits until the gate's writing end closes.
pid_t start(const std::string& dir, const std::vector<std::string>& args, const std::string& log,
            const std::vector<std::string>& env = {}, const int* gate = nullptr, const std::string& input = "") {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(99);
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    dup2(in, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (gate) {
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) > 0) {
        }
        close(gate[0]);
    }
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::string program = env.empty() ? HOARDEX_BIN : HOARDEX_FAULTY_BIN;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(98);
}

int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string text_of(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Waits (at most a minute: a state to reach, not a time to measure) until
// the process has stopped itself.
bool stopped(pid_t pid) {
    for (int i = 0; i < 60000; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (r == pid && WIFSTOPPED(status)) return true;
        if (r == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool log_says(const std::string& log, const std::string& text) {
    for (int i = 0; i < 60000; ++i) {
        if (text_of(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The archive's entries decoded by the test decoders: name -> content.
std::map<std::string, Bytes> contents_of(const std::string& path, std::string* problem) {
    std::map<std::string, Bytes> out;
    ZipArchive z = read_zip_file(path);
    if (!z.ok) {
        *problem = "archive unreadable: " + z.error;
        return out;
    }
    for (const ZipEntry& e : z.entries) {
        DecodedEntry d = decode_entry(e);
        if (!d.ok) *problem = e.name + ": " + d.error;
        out[e.name] = d.content;
    }
    return out;
}

std::vector<std::string> sorted_names(const ZipArchive& z) {
    std::vector<std::string> names = entry_names(z);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporary_files(const std::string& dir) {
    std::vector<std::string> left;
    for (const std::string& f : names_in(dir))
        if (f.find('$') != std::string::npos) left.push_back(f);
    return left;
}

// ARC.ZIP -> X1.ZIP; run A (-m) holds the lock, stopped; run B waits for
// it; the link is then pointed at X2.ZIP.  B's turn comes on X2, and X1
// keeps its own entry and A's.
struct Repoint {
    const char* name;
    std::vector<std::string> b_args;
    std::vector<std::string> x2_entries;  // X2.ZIP's entries afterwards
    const char* x2_comment;
};

TEST(RepointedLink, TheWaitingRunWorksOnTheArchiveTheLinkLeadsToThen) {
    const Repoint cases[] = {
        {"add", {"ARC", "B.TXT"}, {"B.TXT", "X2A.TXT", "X2B.TXT"}, ""},
        {"-d", {"-d", "ARC", "X2B.TXT"}, {"X2A.TXT"}, ""},
        {"-z", {"-z", "ARC"}, {"X2A.TXT", "X2B.TXT"}, "the new comment"},
    };
    for (const Repoint& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.put("X1A.TXT", text_bytes(3000, 1));
        w.put("X2A.TXT", text_bytes(3000, 2));
        w.put("X2B.TXT", text_bytes(3000, 3));
        ASSERT_EQ(w.run("X1 X1A.TXT").exit_code, 0);
        ASSERT_EQ(w.run("X2 X2A.TXT X2B.TXT").exit_code, 0);
        for (const char* f : {"X1A.TXT", "X2A.TXT", "X2B.TXT"}) fs::remove(w.path(f));
        fs::create_symlink("X1.ZIP", w.path("ARC.ZIP"));
        w.put("A.TXT", text_bytes(4000, 4));
        w.put("B.TXT", text_bytes(4000, 5));
        w.put_text("COMMENT", "the new comment\n");
        ScratchDir logs;
        pid_t a = start(w.dir.path, {"-m", "ARC", "A.TXT"}, logs.file("a"), {"HOARDEX_FAULT_STOP_AT_OPEN=A.TXT"});
        ASSERT_TRUE(stopped(a)) << text_of(logs.file("a"));
        pid_t b = start(w.dir.path, c.b_args, logs.file("b"), {}, nullptr, w.path("COMMENT"));
        EXPECT_TRUE(log_says(logs.file("b"), "waiting for another run to finish with ARC.ZIP"))
            << text_of(logs.file("b"));
        fs::create_symlink("X2.ZIP", w.path("ARC.NEW"));
        fs::rename(w.path("ARC.NEW"), w.path("ARC.ZIP"));
        kill(a, SIGCONT);
        EXPECT_EQ(finish(a), 0) << text_of(logs.file("a"));
        EXPECT_EQ(finish(b), 0) << text_of(logs.file("b"));
        EXPECT_FALSE(file_exists(w.path("A.TXT")));
        EXPECT_EQ(sorted_names(w.zip("X1.ZIP")), (std::vector<std::string>{"A.TXT", "X1A.TXT"}));
        EXPECT_ARCHIVE_SOUND(w.path("X1.ZIP"));
        ZipArchive x2 = w.zip("X2.ZIP");
        EXPECT_EQ(sorted_names(x2), c.x2_entries);
        EXPECT_EQ(std::string(x2.comment.begin(), x2.comment.end()), c.x2_comment);
        EXPECT_ARCHIVE_SOUND(w.path("X2.ZIP"));
        EXPECT_TRUE(fs::is_symlink(w.path("ARC.ZIP")));
        EXPECT_EQ(fs::read_symlink(w.path("ARC.ZIP")), "X2.ZIP");
        EXPECT_EQ(temporary_files(w.dir.path), std::vector<std::string>{});
    }
}

// While a run (-m, its lock a no-op) works, the test does what another run
// that the lock did not hold back would do to the archive.  The run then
// ends with exit code 15, the archive left as the other made it, and its
// file not deleted.
struct Meanwhile {
    const char* name;
    const char* env;
    const char* args;
    bool replace;       // another archive renamed into place; else the archive appended to in place
    bool stop_in_copy;  // stopped while copying the kept entry, not at the open of A.TXT (-d, -z)
};

TEST(CommitCheck, AnArchiveReplacedOrChangedMeanwhileIsNotReplaced) {
    const Meanwhile cases[] = {
        {"replaced", "", "-m ARC A.TXT", true, false},
        {"changed in place", "", "-m ARC A.TXT", false, false},
        {"replaced, no RENAME_EXCHANGE", "HOARDEX_FAULT_NO_RENAME2=1", "-m ARC A.TXT", true, false},
        {"changed, no RENAME_EXCHANGE", "HOARDEX_FAULT_NO_RENAME2=1", "-m ARC A.TXT", false, false},
        {"replaced, -b", "", "-m -bTMPB/ ARC A.TXT", true, false},
        {"changed, -b", "", "-m -bTMPB/ ARC A.TXT", false, false},
        {"replaced, -d", "", "-d ARC DEL.TXT", true, true},
        {"changed, -z", "", "-z ARC", false, true},
        {"replaced, -z, no RENAME_EXCHANGE", "HOARDEX_FAULT_NO_RENAME2=1", "-z ARC", true, true},
    };
    for (const Meanwhile& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        fs::create_directory(w.path("TMPB"));
        w.put("OLD.TXT", random_bytes(20000, 1));
        w.put("DEL.TXT", text_bytes(3000, 4));
        w.put("OTHER.TXT", text_bytes(3000, 2));
        ASSERT_EQ(w.run("ARC OLD.TXT DEL.TXT").exit_code, 0);
        ASSERT_EQ(w.run("OTHER OLD.TXT OTHER.TXT").exit_code, 0);
        for (const char* f : {"OLD.TXT", "DEL.TXT", "OTHER.TXT"}) fs::remove(w.path(f));
        w.put("A.TXT", text_bytes(4000, 3));
        // Stopped after loading: at the open of the file to add, or half way
        // through the copy of the 20,000 bytes of OLD.TXT (read, not copied
        // by the kernel).
        std::vector<std::string> env = {"HOARDEX_FAULT_LOCK=noop"};
        if (c.stop_in_copy) {
            env.push_back("HOARDEX_FAULT_STOP_AFTER_READ=10000");
            env.push_back("HOARDEX_FAULT_KERNEL_COPY=0");
        } else {
            env.push_back("HOARDEX_FAULT_STOP_AT_OPEN=A.TXT");
        }
        if (*c.env) env.push_back(c.env);
        std::vector<std::string> args;
        for (std::string a = c.args; !a.empty();) {
            size_t sp = a.find(' ');
            args.push_back(a.substr(0, sp));
            a = sp == std::string::npos ? "" : a.substr(sp + 1);
        }
        ScratchDir logs;
        write_text(logs.file("comment"), "the new comment\n");
        pid_t run = start(w.dir.path, args, logs.file("log"), env, nullptr, logs.file("comment"));
        ASSERT_TRUE(stopped(run)) << text_of(logs.file("log"));
        if (c.replace) {
            fs::rename(w.path("OTHER.ZIP"), w.path("ARC.ZIP"));
        } else {
            fs::remove(w.path("OTHER.ZIP"));
            std::ofstream(w.path("ARC.ZIP"), std::ios::app) << "appended";
        }
        Bytes theirs = read_file(w.path("ARC.ZIP"));
        kill(run, SIGCONT);
        std::string log;
        EXPECT_EQ(finish(run), 15) << (log = text_of(logs.file("log")));
        log = text_of(logs.file("log"));
        EXPECT_NE(log.find("hoardex: cannot update ARC.ZIP (another run replaced or changed it meanwhile; nothing was "
                           "changed)\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), theirs);
        EXPECT_TRUE(file_exists(w.path("A.TXT")));
        EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP", "TMPB"}));
        EXPECT_EQ(names_in(w.path("TMPB")), std::vector<std::string>{});
    }
}

// -m with nothing to add deletes the files that the loaded archive holds:
// not when another archive has taken its place meanwhile.
TEST(CommitCheck, MoveWithNothingToAddDeletesNothingWhenTheArchiveWasReplaced) {
    Workspace w;
    w.put("A.TXT", text_bytes(3000, 1));
    w.put("OTHER.TXT", text_bytes(3000, 2));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    ASSERT_EQ(w.run("OTHER OTHER.TXT").exit_code, 0);
    fs::remove(w.path("OTHER.TXT"));
    ScratchDir logs;
    // Stopped at the first read of the archive, once it is open.
    pid_t run = start(w.dir.path, {"-mu", "ARC", "A.TXT"}, logs.file("log"),
                      {"HOARDEX_FAULT_LOCK=noop", "HOARDEX_FAULT_STOP_AFTER_READ=1"});
    ASSERT_TRUE(stopped(run)) << text_of(logs.file("log"));
    fs::rename(w.path("OTHER.ZIP"), w.path("ARC.ZIP"));
    Bytes theirs = read_file(w.path("ARC.ZIP"));
    kill(run, SIGCONT);
    int code = finish(run);
    std::string log = text_of(logs.file("log"));
    EXPECT_EQ(code, 15) << log;
    EXPECT_NE(log.find("hoardex: cannot update ARC.ZIP (another run replaced or changed it meanwhile; nothing was "
                       "changed)\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(file_exists(w.path("A.TXT")));
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), theirs);
    EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP"}));
}

// A new archive takes only a name that no file has, with RENAME_NOREPLACE or,
// where that is refused, with link().
TEST(CommitCheck, ANewArchiveNeverReplacesAFileMadeMeanwhile) {
    for (const char* env : {"HOARDEX_FAULT_LOCK=noop", "HOARDEX_FAULT_NO_RENAME2=1"}) {
        SCOPED_TRACE(env);
        Workspace w;
        w.put("A.TXT", text_bytes(4000, 1));
        ScratchDir logs;
        pid_t run =
            start(w.dir.path, {"-m", "ARC", "A.TXT"}, logs.file("log"), {env, "HOARDEX_FAULT_STOP_AT_OPEN=A.TXT"});
        ASSERT_TRUE(stopped(run)) << text_of(logs.file("log"));
        Bytes theirs = text_bytes(100, 2);
        w.put("ARC.ZIP", theirs);
        kill(run, SIGCONT);
        int code = finish(run);
        std::string log = text_of(logs.file("log"));
        EXPECT_EQ(code, 1) << log;
        EXPECT_NE(log.find("cannot create ARC.ZIP (another program made it meanwhile; nothing was changed)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), theirs);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP"}));
    }
}

// Two -m runs at once on one archive that the lock cannot join.  Through
// `views` the second run reaches the directory by another path (a FUSE
// mirror); else both use it directly with `env` (their locks no-ops).
struct Pair {
    std::vector<std::string> env[2];
    std::string dir[2];  // where each run works; the archive's directory by default
    // A FUSE mirror that looks files up by path may show a run that opens the
    // archive in the instant another view renames a new one over it the old
    // file's bytes with the new one's size: the run then ends as on a
    // damaged archive (exit 3 or 51), deleting nothing.
    bool torn_reads = false;
};

struct Tally {
    int rounds = 0, runs = 0, refused = 0, torn = 0, files = 0;
};

void pair_round(const Pair& p, const std::string& home, int round, Tally* t) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& f : names_in(home)) fs::remove_all(home + "/" + f);
    write_file(home + "/BASE.TXT", text_bytes(5000, static_cast<uint32_t>(round)));
    ASSERT_EQ(run_hoardex("-m ARC BASE.TXT", home).exit_code, 0);
    std::map<std::string, Bytes> files[2];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j) {
            // New names every round: a FUSE mount keeps the attributes of a name
            // for a while, and would show a new file as the last round's one.
            std::string name = "R" + std::to_string(k) + "F" + std::to_string(j) + "N" + std::to_string(round) + ".TXT";
            uint32_t seed = static_cast<uint32_t>(round * 100 + k * 10 + j);
            files[k][name] = j == 2 ? random_bytes(20000 + 5000 * k, seed) : text_bytes(30000 + 7000 * j, seed);
            write_file(home + "/" + name, files[k][name]);
        }
    ScratchDir logs;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        std::string dir = p.dir[k].empty() ? home : p.dir[k];
        pids[k] =
            start(dir, {"-m", "ARC", "R" + std::to_string(k) + "F*.TXT"}, logs.file(std::to_string(k)), p.env[k], gate);
    }
    close(gate[0]);
    close(gate[1]);
    int codes[2];
    for (int k = 0; k < 2; ++k) codes[k] = finish(pids[k]);
    std::string problem;
    std::map<std::string, Bytes> in = contents_of(home + "/ARC.ZIP", &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(in.count("BASE.TXT"), 1u);
    for (int k = 0; k < 2; ++k) {
        std::string log = text_of(logs.file(std::to_string(k)));
        ++t->runs;
        if (codes[k] == 15) {
            ++t->refused;
            EXPECT_NE(log.find("(another run replaced or changed it meanwhile; nothing was changed)"),
                      std::string::npos)
                << log;
        } else if (p.torn_reads && (codes[k] == 3 || codes[k] == 51)) {
            ++t->torn;
        } else {
            EXPECT_EQ(codes[k], 0) << log;
        }
        for (const auto& [name, data] : files[k]) {
            ++t->files;
            bool deleted = !file_exists(home + "/" + name);
            if (codes[k] != 0) {
                EXPECT_FALSE(deleted) << name << ": deleted by a run that failed";
            } else {
                EXPECT_TRUE(deleted) << name << ": not moved by a run that succeeded\n" << log;
            }
            if (deleted) {
                auto it = in.find(name);
                if (it == in.end()) {
                    ADD_FAILURE() << name << " was deleted and is in no archive\n" << log;
                } else {
                    EXPECT_TRUE(it->second == data) << name << " has other bytes";
                }
            }
        }
    }
    EXPECT_EQ(temporary_files(home), std::vector<std::string>{});
    ++t->rounds;
}

void run_pairs(const char* what, const Pair& p, const std::string& home, int rounds) {
    Tally t;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) pair_round(p, home, round, &t);
    std::cout << "[ figures  ] " << what << ": " << t.rounds << " rounds, " << t.runs << " runs, " << t.refused
              << " refused with 15, " << t.torn << " read a torn archive, " << t.files << " files, 0 lost\n";
}

constexpr int kPairRounds = kSanitized ? 6 : 40;

SLOW_TESTS("UnjoinedRuns.TwoMoving*");
TEST(UnjoinedRuns, TwoMovingRunsThatTheLockDoesNotJoinLoseNothing) {
    const struct {
        const char* name;
        std::vector<std::string> env[2];
    } cases[] = {
        {"locks that do nothing", {{"HOARDEX_FAULT_LOCK=noop"}, {"HOARDEX_FAULT_LOCK=noop"}}},
        {"locks that do nothing, no RENAME_EXCHANGE",
         {{"HOARDEX_FAULT_LOCK=noop", "HOARDEX_FAULT_NO_RENAME2=1"},
          {"HOARDEX_FAULT_LOCK=noop", "HOARDEX_FAULT_NO_RENAME2=1"}}},
        {"locks that do nothing, one run without RENAME_EXCHANGE",
         {{"HOARDEX_FAULT_LOCK=noop"}, {"HOARDEX_FAULT_LOCK=noop", "HOARDEX_FAULT_NO_RENAME2=1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir home;
        Pair p;
        p.env[0] = c.env[0];
        p.env[1] = c.env[1];
        run_pairs(c.name, p, home.path, kPairRounds);
    }
}

// A FUSE mirror of a directory (bindfs), for as long as the object lives.
struct Mirror {
    ScratchDir real, view;
    bool mounted = false;
    std::string why;
    Mirror() {
        if (!have_tool("bindfs")) {
            why = "bindfs is not installed";
        } else if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "no /dev/fuse";
        } else {
            RunResult r = run_command("bindfs " + shell_quote(real.path) + " " + shell_quote(view.path) + " 2>&1");
            mounted = r.exit_code == 0;
            if (!mounted) why = "bindfs cannot mount here: " + r.output;
        }
    }
    ~Mirror() {
        if (mounted) umount2(view.path.c_str(), MNT_DETACH);
    }
};

TEST(UnjoinedRuns, TwoMovingRunsThroughTwoViewsOfOneDirectoryLoseNothing) {
    Mirror m;
    if (!m.mounted) GTEST_SKIP() << m.why;
    Pair p;
    p.dir[1] = m.view.path;  // one run through the directory, the other through its mirror
    p.torn_reads = true;
    run_pairs("through a FUSE mirror", p, m.real.path, kPairRounds);
}

// Where the lock cannot be taken at all, the run says so in one line and
// goes on.
TEST(UnjoinedRuns, ALockThatCannotBeTakenIsOneWarningLine) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing archive" : "new archive");
        Workspace w;
        w.put("A.TXT", text_bytes(3000, 1));
        if (existing) {
            ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
        }
        w.put("B.TXT", text_bytes(3000, 2));
        RunResult r = run_faulty("HOARDEX_FAULT_LOCK=fail", "ARC B.TXT", w.dir.path);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string line =
            "hoardex: warning: cannot lock ARC.ZIP (the file system does not lock files); it is checked again "
            "before it is replaced\n";
        size_t at = r.output.find(line);
        EXPECT_NE(at, std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << r.output;
        EXPECT_EQ(entry_names(w.zip("ARC.ZIP")),
                  existing ? (std::vector<std::string>{"A.TXT", "B.TXT"}) : (std::vector<std::string>{"B.TXT"}));
    }
}

// A FUSE mount still reports two links for a while after the link() and
// unlink() that gave a new archive its name.  That is no hard link: the
// count is asked for afresh before the run refuses.
TEST(HardLinkCheck, AStaleLinkCountIsNotTakenForAHardLink) {
    Workspace w;
    w.put("A.TXT", text_bytes(3000, 1));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    w.put("B.TXT", text_bytes(3000, 2));
    RunResult r = run_faulty("HOARDEX_FAULT_LINK_COUNT=2", "ARC B.TXT", w.dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // A real second name is refused all the same.
    fs::create_hard_link(w.path("ARC.ZIP"), w.path("SECOND.ZIP"));
    Bytes before = read_file(w.path("ARC.ZIP"));
    w.put("C.TXT", text_bytes(3000, 3));
    r = run_faulty("HOARDEX_FAULT_LINK_COUNT=2", "ARC C.TXT", w.dir.path);
    EXPECT_EQ(r.exit_code, 15) << r.output;
    EXPECT_NE(r.output.find("(it has other names, hard links"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
}

TEST(HardLinkCheck, AnUpdateRightAfterANewArchiveOnAFuseMountIsNotRefused) {
    Mirror m;
    if (!m.mounted) GTEST_SKIP() << m.why;
    write_file(m.view.file("A.TXT"), text_bytes(3000, 1));
    write_file(m.view.file("B.TXT"), text_bytes(3000, 2));
    RunResult r = run_hoardex("ARC A.TXT", m.view.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = run_hoardex("ARC B.TXT", m.view.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(entry_names(read_zip_file(m.real.file("ARC.ZIP"))), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_ARCHIVE_SOUND(m.real.file("ARC.ZIP"));
}

}  // namespace
