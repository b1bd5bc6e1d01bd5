// Runs that share an archive.  Two and four runs started at the same moment
// add their own files to one archive, or create the same new archive, with
// and without -m: afterwards the archive holds every file of every run, each
// decoded to its exact bytes, no file is deleted that is not in it, and
// nothing else is left.  A run that finds the archive taken waits with a
// one-line message, or past its bounded wait refuses with exit code 15,
// leaving everything as it was.  A run killed with SIGKILL at any moment
// leaves the old archive or the complete new one, never a damaged one, and
// the next run is not hindered by what it left.  A new archive is never put
// over one that another program made meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = kSanitized ? 2 : 8;

// Whether `env` holds a setting that only the fault build reads (TMPDIR and
// HOARDEX_JOBS are every build's).
bool needs_fault_build(const std::vector<std::string>& env) {
    for (const std::string& e : env)
        if (e.rfind("TMPDIR=", 0) != 0 && e.rfind("HOARDEX_JOBS=", 0) != 0) return true;
    return false;
}

// Starts hoardex (or the fault build with fault settings in `env`,
// "NAME=VALUE" items) in `dir` with its output going to `log`; every run
// waits on `gate` until the caller closes the pipe's other end, so that all
// start at once.
pid_t start_run(const std::string& dir, const std::vector<std::string>& args, const std::string& log, int gate,
                int gate_write = -1, const std::vector<std::string>& env = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (gate_write >= 0) close(gate_write);
    if (chdir(dir.c_str()) != 0) _exit(99);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (gate >= 0) {
        char c;
        while (read(gate, &c, 1) > 0) {
        }
        close(gate);
    }
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    std::string program = needs_fault_build(env) ? HOARDEX_FAULTY_BIN : HOARDEX_BIN;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(98);
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string read_text(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Each run's files: name -> content.
using Files = std::map<std::string, Bytes>;

Files files_of_run(int run, int round) {
    Files files;
    for (int j = 0; j < 3; ++j) {
        std::string name = "R" + std::to_string(run) + "F" + std::to_string(j) + ".TXT";
        uint32_t seed = static_cast<uint32_t>(round * 100 + run * 10 + j);
        files[name] = j == 2 ? random_bytes(3000 + 500 * run, seed) : text_bytes(4000 + 3000 * j + 700 * run, seed);
    }
    return files;
}

// The archive's entries decoded by the test decoders: name -> content.
Files contents_of(const std::string& path, std::string* problem) {
    Files out;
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

struct Race {
    int runs;
    bool move;
    bool new_archive;
};

std::string race_name(const Race& r) {
    return std::to_string(r.runs) + " runs" + (r.move ? " with -m" : "") + (r.new_archive ? ", new archive" : "");
}

// One round: `runs` runs at once, each adding its files; the outcome checked.
void race_round(const Race& race, int round, int* waits) {
    Workspace w;
    Files expected;
    if (!race.new_archive) {
        w.put("BASE.TXT", text_bytes(5000, static_cast<uint32_t>(round)));
        ASSERT_EQ(w.run("ARC BASE.TXT").exit_code, 0);
        expected["BASE.TXT"] = read_file(w.path("BASE.TXT"));
        fs::remove(w.path("BASE.TXT"));
    }
    std::vector<Files> per_run;
    for (int k = 0; k < race.runs; ++k) {
        per_run.push_back(files_of_run(k, round));
        for (const auto& [name, data] : per_run.back()) {
            w.put(name, data);
            expected[name] = data;
        }
    }
    ScratchDir logs;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int k = 0; k < race.runs; ++k) {
        std::vector<std::string> args;
        if (race.move) args.push_back("-m");
        args.push_back("ARC");
        args.push_back("R" + std::to_string(k) + "F*.TXT");
        pids.push_back(start_run(w.dir.path, args, logs.file("run" + std::to_string(k)), gate[0], gate[1]));
    }
    close(gate[0]);
    close(gate[1]);
    for (int k = 0; k < race.runs; ++k) {
        int status = 0;
        waitpid(pids[k], &status, 0);
        std::string log = read_text(logs.file("run" + std::to_string(k)));
        EXPECT_EQ(exit_code_of(status), 0) << race_name(race) << ", round " << round << ", run " << k << ":\n" << log;
        if (log.find("waiting for another run") != std::string::npos) ++*waits;
    }
    std::string problem;
    Files in_archive = contents_of(w.path("ARC.ZIP"), &problem);
    EXPECT_EQ(problem, "") << race_name(race) << ", round " << round;
    // Nothing lost: every file of every run is in the archive, byte for byte.
    for (const auto& [name, data] : expected) {
        auto it = in_archive.find(name);
        if (it == in_archive.end()) {
            ADD_FAILURE() << race_name(race) << ", round " << round << ": " << name << " is not in the archive"
                          << (file_exists(w.path(name)) ? "" : " and was deleted");
            continue;
        }
        EXPECT_TRUE(it->second == data) << name << " has other bytes";
    }
    EXPECT_EQ(in_archive.size(), expected.size());
    // Nothing left: the archive, and the files unless they were moved.
    std::vector<std::string> left = w.files();
    std::vector<std::string> wanted = {"ARC.ZIP"};
    if (!race.move)
        for (const auto& files : per_run)
            for (const auto& [name, data] : files) wanted.push_back(name);
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(left, wanted) << race_name(race) << ", round " << round;
    if (round == 0 && race.runs == 4) {
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    }
}

class Sharing : public ::testing::TestWithParam<Race> {};

TEST_P(Sharing, RunsStartedTogetherLoseNothing) {
    int waits = 0;
    for (int round = 0; round < kRounds; ++round) {
        race_round(GetParam(), round, &waits);
        if (HasFailure()) break;
    }
    std::cout << "[ figures  ] " << race_name(GetParam()) << ": " << kRounds << " rounds, " << waits
              << " runs waited for another\n";
}

const Race kRaces[] = {
    {2, false, false}, {2, true, false}, {4, false, false}, {4, true, false},
    {2, false, true},  {2, true, true},  {4, false, true},  {4, true, true},
};

INSTANTIATE_TEST_SUITE_P(Races, Sharing, ::testing::ValuesIn(kRaces), [](const auto& info) {
    const Race& r = info.param;
    return std::to_string(r.runs) + "Runs" + (r.move ? "Moving" : "Adding") + (r.new_archive ? "ToANewArchive" : "");
});

// Another run's hold on the archive, as hoardex takes it.
struct HeldArchive {
    int fd;
    explicit HeldArchive(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~HeldArchive() { release(); }
    void release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

TEST(SharingWait, ARunWaitsForTheArchiveWithAOneLineMessage) {
    Workspace w;
    w.put("A.TXT", text_bytes(3000, 1));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    w.put("B.TXT", text_bytes(3000, 2));
    auto holder = std::make_unique<HeldArchive>(w.path("ARC.ZIP"));
    ScratchDir logs;
    pid_t pid = start_run(w.dir.path, {"ARC", "B.TXT"}, logs.file("log"), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run did not wait";
    holder.reset();
    waitpid(pid, &status, 0);
    std::string log = read_text(logs.file("log"));
    EXPECT_EQ(exit_code_of(status), 0) << log;
    EXPECT_NE(log.find("hoardex: waiting for another run to finish with ARC.ZIP\n"), std::string::npos) << log;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

SLOW_TESTS("SharingWait.PastTheBoundedWait*");
TEST(SharingWait, PastTheBoundedWaitTheRunRefusesWithCode15) {
    Workspace w;
    w.put("A.TXT", text_bytes(3000, 1));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    Bytes before = read_file(w.path("ARC.ZIP"));
    w.put("B.TXT", text_bytes(3000, 2));
    HeldArchive holder(w.path("ARC.ZIP"));
    for (const char* options : {"", "-m ", "-d ", "-z "}) {
        SCOPED_TRACE(options);
        std::string args = std::string(options) + "ARC " + (std::string(options) == "-d " ? "A.TXT" : "B.TXT");
        RunResult r = run_faulty("HOARDEX_FAULT_LOCK_WAIT=1", args, w.dir.path, "new comment\n");
        EXPECT_EQ(r.exit_code, 15) << r.output;
        EXPECT_NE(r.output.find("waiting for another run to finish with ARC.ZIP"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("cannot open ARC.ZIP (in use by another run for too long)"), std::string::npos)
            << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"A.TXT", "ARC.ZIP", "B.TXT"}));
    }
    // A listing reads the archive whole at any moment: it does not wait.
    RunResult r = w.run("-v ARC");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("waiting"), std::string::npos) << r.output;
}

// Whether the run `pid` is writing a file without a name in the directory
// `dir`: the temporary archive it builds, which has no name until the
// commit.
bool building_unnamed(pid_t pid, const std::string& dir) {
    std::error_code ec;
    std::string prefix = fs::canonical(dir, ec).string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code rc;
        std::string target = fs::read_symlink(e.path(), rc).string();
        struct stat st;
        if (!rc && target.rfind(prefix, 0) == 0 && target.find(" (deleted)") != std::string::npos &&
            stat(e.path().c_str(), &st) == 0 && st.st_size > 0)
            return true;
    }
    return false;
}

// The two forms of the temporary archive: without a name until the commit,
// and (where the file system can't make such a file) named from the start.
struct BuildForm {
    const char* name;
    std::vector<std::string> env;
    bool named;
};
const BuildForm kBuildForms[] = {{"unnamed", {}, false}, {"named", {"HOARDEX_FAULT_NAMED_ARCHIVE=1"}, true}};

// Waits until the run `pid` in `w` is building its new archive ARC.ZIP in
// the form `form`; false when it was not seen doing so.
bool seen_building(pid_t pid, const Workspace& w, const BuildForm& form, int tries) {
    for (int i = 0; i < tries; ++i) {
        bool named = file_exists(w.path("ARC.$$$"));
        if (form.named ? named : building_unnamed(pid, w.dir.path)) {
            EXPECT_EQ(named, form.named) << "ARC.$$$";
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// A run creating a new archive keeps other runs from making the same one:
// the second waits, then adds to what the first made.
TEST(SharingWait, TheSecondRunOnANewArchiveAddsToWhatTheFirstMade) {
    for (const BuildForm& form : kBuildForms) {
        SCOPED_TRACE(form.name);
        Workspace w;
        w.put("BIG.BIN", random_bytes(kSanitized ? 2000000 : 12000000, 5));
        w.put("SMALL.TXT", text_bytes(2000, 6));
        ScratchDir logs;
        pid_t first = start_run(w.dir.path, {"ARC", "BIG.BIN"}, logs.file("first"), -1, -1, form.env);
        // The second starts while the first is building its archive.
        EXPECT_TRUE(seen_building(first, w, form, 10000)) << "the new archive was not seen being built";
        RunResult second = w.run("ARC SMALL.TXT");
        int status = 0;
        waitpid(first, &status, 0);
        EXPECT_EQ(exit_code_of(status), 0) << read_text(logs.file("first"));
        EXPECT_EQ(second.exit_code, 0) << second.output;
        EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"BIG.BIN", "SMALL.TXT"}));
    }
}

// Another program (not a run of hoardex, so it takes no turn) makes the
// archive while a new one is built: the run does not replace it.
TEST(NewArchive, OneThatAnotherProgramMadeMeanwhileIsNeverReplaced) {
    for (const BuildForm& form : kBuildForms) {
        SCOPED_TRACE(form.name);
        Workspace w;
        w.put("BIG.BIN", random_bytes(kSanitized ? 2000000 : 12000000, 7));
        ScratchDir logs;
        pid_t pid = start_run(w.dir.path, {"ARC", "BIG.BIN"}, logs.file("log"), -1, -1, form.env);
        ASSERT_TRUE(seen_building(pid, w, form, 5000)) << "the new archive was not seen being built";
        Bytes theirs = text_bytes(100, 8);
        w.put("ARC.ZIP", theirs);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string log = read_text(logs.file("log"));
        EXPECT_EQ(exit_code_of(status), 1) << log;
        EXPECT_NE(log.find("cannot create ARC.ZIP (another program made it meanwhile; nothing was changed)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), theirs);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "BIG.BIN"}));
    }
}

// Under -m the stored files are deleted only once the new archive's name is
// on the disk: a directory that cannot be committed ends the run with exit
// code 14 and every file kept.
TEST(Replacing, StoredFilesAreDeletedOnlyOnceTheRenameIsOnTheDisk) {
    for (const char* args : {"-m ARC B.TXT", "-m NEW B.TXT", "-m -bELSE/ ARC B.TXT"}) {
        SCOPED_TRACE(args);
        Workspace w;
        fs::create_directory(w.path("ELSE"));
        w.put("A.TXT", text_bytes(3000, 1));
        ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
        w.put("B.TXT", text_bytes(3000, 2));
        RunResult r = run_faulty("HOARDEX_FAULT_COMMIT_DIR=1", args, w.dir.path);
        EXPECT_EQ(r.exit_code, 14) << r.output;
        EXPECT_NE(r.output.find("write failed (disk full?) on "), std::string::npos) << r.output;
        EXPECT_TRUE(file_exists(w.path("B.TXT")));
        for (const std::string& f : w.files()) EXPECT_EQ(f.find('$'), std::string::npos) << f << " left";
        EXPECT_EQ(names_in(w.path("ELSE")), std::vector<std::string>{});
    }
}

// SIGKILL at moments spread over a run: the archive is the old one or the
// complete new one (a new archive: none, or the complete one), and the same
// run done again succeeds.  Each killed run has a TMPDIR of its own, which it
// leaves empty: its work files have no name there.  The temporary archive
// has no name either until the commit, where it takes its temporary name
// right before the rename: beside the archive (and in the -b directory)
// a kill leaves nothing, or in that instant one temporary archive that is
// complete, the new archive or the old one that it just replaced.  Where
// the file system makes no file without a name (a fault build's switch),
// the temporary archive is named from the start and a kill may leave it
// partial, beside the archive or in the -b directory.  Also with four helpers
// compressing beside the main thread and TMPDIR on tmpfs, and with the fault
// build taking the file system for one that can't make a file without a name
// (each work file's name is removed as soon as it is open, before anything
// is written to it: a kill in that instant, which a loaded machine stretches,
// may leave the name of an empty file, never one with data).
struct KillCase {
    const char* name;
    bool new_archive;
    const char* args;
    std::vector<std::string> env = {};
    bool temp_on_tmpfs = false;
    bool named_for_a_moment = false;
    bool named_archive = false;
};

// The killed run's TMPDIR: a scratch directory, on tmpfs (/dev/shm) when
// asked and there is one.
struct KillTempDir {
    ScratchDir disk;
    std::string shm;
    explicit KillTempDir(bool on_tmpfs) {
        char tmpl[] = "/dev/shm/hoardex-test-XXXXXX";
        if (on_tmpfs && mkdtemp(tmpl)) shm = tmpl;
    }
    ~KillTempDir() {
        std::error_code ec;
        if (!shm.empty()) fs::remove_all(shm, ec);
    }
    const std::string& path() const { return shm.empty() ? disk.path : shm; }
};

SLOW_TESTS("KilledRun.*");
TEST(KilledRun, LeavesTheOldArchiveOrTheNewOneAndDoesNotHinderTheNext) {
    const KillCase cases[] = {
        {"new archive", true, "ARC *.DAT"},
        {"update", false, "ARC *.DAT"},
        {"update with -m", false, "-m ARC *.DAT"},
        {"update with -b", false, "-bTMPB/ ARC *.DAT"},
        {"update with four helpers, TMPDIR on tmpfs", false, "ARC *.DAT", {"HOARDEX_JOBS=4"}, true},
        {"-m with four helpers, no unnamed files",
         false,
         "-m ARC *.DAT",
         {"HOARDEX_JOBS=4", "HOARDEX_FAULT_NO_TMPFILE=1"},
         false,
         true},
        {"update with -b, the temporary archive named",
         false,
         "-bTMPB/ ARC *.DAT",
         {"HOARDEX_FAULT_NAMED_ARCHIVE=1"},
         false,
         false,
         true},
    };
    const int moments = kSanitized ? 4 : 12;
    int runs = 0, kept = 0, completed = 0, left_temp = 0, left_in_tmpdir = 0, empty_names = 0, left_complete = 0;
    for (const KillCase& c : cases) {
        // A clean run's duration gives the moments.
        auto make = [&](Workspace& w) {
            fs::create_directory(w.path("TMPB"));
            for (int i = 0; i < 3; ++i)
                w.put("F" + std::to_string(i) + ".DAT", i == 1 ? random_bytes(kSanitized ? 300000 : 1500000, 9)
                                                               : text_bytes(kSanitized ? 200000 : 900000, 10 + i));
            if (!c.new_archive) {
                w.put("OLD.TXT", text_bytes(20000, 3));
                EXPECT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
            }
        };
        std::vector<std::string> args;
        std::string a = c.args;
        for (size_t p = 0; p < a.size();) {
            size_t q = a.find(' ', p);
            if (q == std::string::npos) q = a.size();
            args.push_back(a.substr(p, q - p));
            p = q + 1;
        }
        // The run in `w` with its own TMPDIR and the case's settings.
        auto start = [&](Workspace& w, const KillTempDir& temp, const std::string& log) {
            std::vector<std::string> env = c.env;
            env.push_back("TMPDIR=" + temp.path() + "/");
            return start_run(w.dir.path, args, log, -1, -1, env);
        };
        double clean_seconds;
        {
            Workspace w;
            make(w);
            KillTempDir temp(c.temp_on_tmpfs);
            ScratchDir logs;
            auto t0 = std::chrono::steady_clock::now();
            pid_t pid = start(w, temp, logs.file("log"));
            int status = 0;
            waitpid(pid, &status, 0);
            clean_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ASSERT_EQ(exit_code_of(status), 0) << read_text(logs.file("log"));
            if (c.temp_on_tmpfs && temp.shm.empty()) std::cout << "[ note     ] no /dev/shm: TMPDIR on the disk\n";
        }
        for (int m = 0; m < moments; ++m) {
            SCOPED_TRACE(std::string(c.name) + ", moment " + std::to_string(m));
            Workspace w;
            make(w);
            Bytes before = c.new_archive ? Bytes() : read_file(w.path("ARC.ZIP"));
            KillTempDir temp(c.temp_on_tmpfs);
            ScratchDir logs;
            pid_t pid = start(w, temp, logs.file("log"));
            std::this_thread::sleep_for(std::chrono::duration<double>(clean_seconds * 1.2 * m / moments));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ++runs;
            // Nothing of the run in its TMPDIR, at whatever moment it died.
            std::vector<std::string> in_tmpdir = names_in(temp.path());
            if (c.named_for_a_moment) {
                for (const std::string& name : in_tmpdir)
                    EXPECT_TRUE(read_file(temp.path() + "/" + name).empty()) << name << ": a work file kept its name";
                empty_names += static_cast<int>(in_tmpdir.size());
            } else {
                left_in_tmpdir += static_cast<int>(in_tmpdir.size());
                EXPECT_EQ(in_tmpdir, std::vector<std::string>{}) << "work files left in TMPDIR";
            }
            if (file_exists(w.path("ARC.ZIP"))) {
                Bytes now = read_file(w.path("ARC.ZIP"));
                if (!c.new_archive && now == before) {
                    ++kept;
                } else {
                    std::string problem;
                    Files in = contents_of(w.path("ARC.ZIP"), &problem);
                    EXPECT_EQ(problem, "");
                    // The complete new archive: every file in it.
                    EXPECT_EQ(in.size(), c.new_archive ? 3u : 4u) << "a damaged or partial archive";
                    for (const auto& [name, data] : in) {
                        if (file_exists(w.path(name))) {
                            EXPECT_TRUE(read_file(w.path(name)) == data) << name;
                        }
                    }
                    ++completed;
                }
            } else {
                EXPECT_TRUE(c.new_archive) << "the archive is gone";
                ++kept;
            }
            // Every file is either on the disk or in the archive.
            for (int i = 0; i < 3; ++i) {
                std::string name = "F" + std::to_string(i) + ".DAT";
                if (file_exists(w.path(name))) continue;
                ZipArchive z = w.zip("ARC.ZIP");
                EXPECT_NE(find_zip_entry(z, name), nullptr) << name << " deleted and not in the archive";
            }
            // What the run left beside the archive and in the -b directory.
            std::vector<std::string> left;
            for (const std::string& f : w.files())
                if (f.find('$') != std::string::npos) left.push_back(f);
            for (const std::string& f : names_in(w.path("TMPB"))) left.push_back("TMPB/" + f);
            left_temp += static_cast<int>(left.size());
            if (!c.named_archive) {
                EXPECT_LE(left.size(), 1u) << "more than one temporary archive left";
                for (const std::string& f : left) {
                    EXPECT_EQ(f.find('/'), std::string::npos) << f << ": left in the -b directory";
                    std::string problem;
                    Files in = contents_of(w.path(f), &problem);
                    bool old_one = !c.new_archive && read_file(w.path(f)) == before;
                    EXPECT_TRUE(old_one || (problem.empty() && in.size() == (c.new_archive ? 3u : 4u)))
                        << f << ": a partial temporary archive left (" << problem << ")";
                    ++left_complete;
                }
            }
            // What the killed run left does not stop the next one.
            RunResult again = w.run(c.args);
            EXPECT_TRUE(again.exit_code == 0 ||
                        (again.exit_code == 12 && std::string(c.args).find("-m") == std::string::npos))
                << again.output;
            std::string problem;
            Files in = contents_of(w.path("ARC.ZIP"), &problem);
            EXPECT_EQ(problem, "");
            for (int i = 0; i < 3; ++i) EXPECT_EQ(in.count("F" + std::to_string(i) + ".DAT"), 1u);
            if (HasFailure()) return;
        }
    }
    std::cout << "[ figures  ] SIGKILL: " << runs << " runs killed, " << kept << " left the old state, " << completed
              << " the complete new archive, " << left_temp << " temporary archives left (" << left_complete
              << " complete ones, killed at the commit; the rest where they were named from the start), "
              << left_in_tmpdir << " files left in TMPDIR (without unnamed files: " << empty_names
              << " empty names killed before their removal), 0 damaged\n";
}

// SIGKILL while the temporary archive is being written (the fault build
// stops itself once part of it is written, and is killed there): nothing is
// left beside the archive or in the -b directory, the archive is the old
// one.  Where the temporary archive is named from the start, it is what
// such a kill leaves, under its temporary name.
TEST(KilledWhileBuilding, NothingIsLeftBesideTheArchiveOrInTheBDirectory) {
    struct Case {
        const char* name;
        bool new_archive;
        std::vector<std::string> args;
        const char* left_named;  // what the named form leaves
    };
    const Case cases[] = {
        {"new archive", true, {"ARC", "BIG.BIN"}, "ARC.$$$"},
        {"update", false, {"ARC", "BIG.BIN"}, "ARC.$$$"},
        {"-m", false, {"-m", "ARC", "BIG.BIN"}, "ARC.$$$"},
        {"-d", false, {"-d", "ARC", "OLD.TXT"}, "ARC.$$$"},
        {"-b", false, {"-bTMPB/", "ARC", "BIG.BIN"}, "TMPB/ARC.$$$"},
    };
    for (const BuildForm& form : kBuildForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form.name) + ", " + c.name);
            Workspace w;
            fs::create_directory(w.path("TMPB"));
            w.put("BIG.BIN", random_bytes(400000, 21));
            w.put("OLD.TXT", text_bytes(3000, 22));
            w.put("KEEP.BIN", random_bytes(300000, 23));
            if (!c.new_archive) {
                ASSERT_EQ(w.run("ARC OLD.TXT KEEP.BIN").exit_code, 0);
            }
            Bytes before = c.new_archive ? Bytes() : read_file(w.path("ARC.ZIP"));
            std::vector<std::string> start = w.files();
            std::vector<std::string> env = form.env;
            // Past the lock, the probe and the loaded archive: the temporary
            // archive is being written.
            env.push_back("HOARDEX_FAULT_STOP_AFTER_WRITE=20000");
            env.push_back("HOARDEX_FAULT_KERNEL_COPY=0");  // entries kept are copied by writes
            ScratchDir logs;
            pid_t pid = start_run(w.dir.path, c.args, logs.file("log"), -1, -1, env);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << read_text(logs.file("log"));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (!c.new_archive) {
                EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
            } else {
                EXPECT_FALSE(file_exists(w.path("ARC.ZIP")));
            }
            std::vector<std::string> left;
            for (const std::string& f : w.files())
                if (std::find(start.begin(), start.end(), f) == start.end()) left.push_back(f);
            for (const std::string& f : names_in(w.path("TMPB"))) left.push_back("TMPB/" + f);
            if (form.named) {
                EXPECT_EQ(left, std::vector<std::string>{c.left_named});
            } else {
                EXPECT_EQ(left, std::vector<std::string>{}) << "files left by the killed run";
            }
            // The next run is not hindered by what was left.
            std::vector<std::string> again = c.args;
            RunResult r =
                w.run(std::accumulate(std::next(again.begin()), again.end(), again[0],
                                      [](const std::string& a, const std::string& b) { return a + " " + b; }));
            EXPECT_EQ(r.exit_code, 0) << r.output;
        }
    }
}

}  // namespace
