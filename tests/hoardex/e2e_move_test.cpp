// -m deletes and -i marks archived only a file whose exact bytes are in the
// archive: files changed after or while they were read, matched entries that
// were not newer, and several files that give one stored name.  Changes in
// the middle of a run are made while the fault build has stopped itself
// (HOARDEX_FAULT_STOP_AT_OPEN / HOARDEX_FAULT_STOP_AFTER_READ).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

namespace fs = std::filesystem;

constexpr long kOld = 1600000000;  // even seconds: DOS times have 2-second steps
constexpr long kNew = 1700000000;
constexpr long k2107 = 4336000000;  // June 2107, near the end of DOS dates
constexpr long k1975 = 157766400;   // before 1980: clamped to 1980-01-01

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes decoded(const ZipArchive& z, const std::string& name) {
    const ZipEntry* e = find_zip_entry(z, name);
    if (!e) return {};
    return decode_entry(*e).content;
}

bool has(const std::string& output, const std::string& part) { return output.find(part) != std::string::npos; }

// Runs the fault build in `dir` with `env` (NAME=value words) set.  The
// first time the run stops itself, `change` runs; then the run goes on (as
// often as it stops again).  A run that takes more than a minute is killed.
RunResult run_stopping(const std::string& dir, const std::vector<std::string>& env,
                       const std::vector<std::string>& args, const std::function<void()>& change) {
    ScratchDir out_dir;
    std::string out_path = out_dir.file("out");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(HOARDEX_FAULTY_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(HOARDEX_FAULTY_BIN, argv.data());
        _exit(98);
    }
    RunResult r{-1, ""};
    bool changed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(status)) {
            if (!changed) change();
            changed = true;
            kill(pid, SIGCONT);
            continue;
        }
        if (got == pid) {
            r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.exit_code = -2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.output = text(read_file(out_path));
    if (!changed) r.output += "\n(the run never stopped)";
    return r;
}

// Ways to change a file after it was read; each leaves other bytes under
// the file's name.
struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
};

const std::vector<Change>& changes_after_reading() {
    static const std::vector<Change> changes = {
        {"appended to",
         [](const std::string& p) {
             Bytes b = read_file(p);
             b.push_back('+');
             write_file(p, b);
         }},
        {"rewritten in place, same size",
         [](const std::string& p) {
             Bytes b = read_file(p);
             b[0] = 'X';
             int fd = open(p.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
             close(fd);
         }},
        {"replaced by another file of the same size and time",
         [](const std::string& p) {
             struct stat st;
             ASSERT_EQ(stat(p.c_str(), &st), 0);
             Bytes b = read_file(p);
             b[0] = 'X';
             write_file(p + ".new", b);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, (p + ".new").c_str(), times, 0);
             fs::rename(p + ".new", p);
         }},
    };
    return changes;
}

// The opening of Z.TXT comes after B.TXT was stored when one file is
// compressed at a time, and also with helper threads when Z.TXT comes more
// files after B.TXT than the helpers may run ahead of the entry being
// written (eight files per helper): the filler files between them make it
// so for 4 helpers.
const char* const kJobSettings[] = {"HOARDEX_JOBS=1", "HOARDEX_JOBS=4"};

void put_fillers(Workspace& w) {
    for (int i = 10; i < 50; ++i) w.put_text("y" + std::to_string(i) + ".txt", "filler\n");
}

// b.txt (old, read first), the fillers, then z.txt, at whose open the run
// is stopped.
void put_b_fillers_z(Workspace& w) {
    w.put_text("b.txt", "b as it was read\n");
    put_fillers(w);
    w.put_text("z.txt", "z, read after b\n");
    set_mtime(w.path("b.txt"), kOld);
}

TEST(MoveProof, FileChangedAfterItWasStoredIsNotDeleted) {
    for (const char* jobs : kJobSettings)
        for (const Change& c : changes_after_reading()) {
            SCOPED_TRACE(jobs);
            Workspace w;
            put_b_fillers_z(w);
            Bytes changed;
            RunResult r =
                run_stopping(w.dir.path, {"HOARDEX_FAULT_STOP_AT_OPEN=Z.TXT", jobs}, {"-m", "ARC", "*.TXT"}, [&] {
                    c.apply(w.path("b.txt"));
                    changed = read_file(w.path("b.txt"));
                });
            ASSERT_EQ(r.exit_code, 0) << c.name << r.output;
            EXPECT_TRUE(has(r.output, "file changed after it was stored, not deleted: B.TXT")) << c.name << r.output;
            EXPECT_TRUE(file_exists(w.path("b.txt"))) << c.name;
            EXPECT_EQ(read_file(w.path("b.txt")), changed) << c.name;
            EXPECT_FALSE(file_exists(w.path("z.txt"))) << c.name;
            ZipArchive z = w.zip("ARC.ZIP");
            EXPECT_EQ(text(decoded(z, "B.TXT")), "b as it was read\n") << c.name;
            EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        }
}

TEST(ArchiveBitProof, FileChangedAfterItWasStoredStaysMarked) {
    for (const char* jobs : kJobSettings)
        for (const Change& c : changes_after_reading()) {
            SCOPED_TRACE(jobs);
            Workspace w;
            put_b_fillers_z(w);
            RunResult r = run_stopping(w.dir.path, {"HOARDEX_FAULT_STOP_AT_OPEN=Z.TXT", jobs}, {"-i", "ARC", "*.TXT"},
                                       [&] { c.apply(w.path("b.txt")); });
            ASSERT_EQ(r.exit_code, 0) << c.name << r.output;
            EXPECT_TRUE(has(r.output, "file changed after it was stored, its archive attribute is kept: B.TXT"))
                << c.name << r.output;
            EXPECT_EQ(text(decoded(w.zip("ARC.ZIP"), "B.TXT")), "b as it was read\n") << c.name;
            // The next -i run stores the changed file, and only it.
            RunResult again = w.run("-i NEXT *.TXT");
            EXPECT_EQ(again.exit_code, 0) << c.name << again.output;
            ZipArchive next = w.zip("NEXT.ZIP");
            EXPECT_EQ(entry_names(next), std::vector<std::string>{"B.TXT"}) << c.name;
            EXPECT_EQ(decoded(next, "B.TXT"), read_file(w.path("b.txt"))) << c.name;
            EXPECT_ARCHIVE_SOUND(w.path("NEXT.ZIP"));
        }
}

TEST(MoveProof, FileChangedWhileItIsReadIsLeftOutAndKept) {
    // Compressible, so that the data is not read a second time to be stored,
    // and larger than the input buffer, so that the change lands between
    // two reads.
    const size_t size = kSanitized ? 1500000 : 3000000;
    Workspace w;
    w.put("big.txt", text_bytes(size, 1));
    w.put_text("small.txt", "small\n");
    Bytes rewritten = text_bytes(size, 2);
    // The first read of the run is BIG.TXT's only when one file is read at
    // a time.
    RunResult r = run_stopping(w.dir.path, {"HOARDEX_FAULT_STOP_AFTER_READ=1", "HOARDEX_JOBS=1"},
                               {"-m", "ARC", "BIG.TXT", "SMALL.TXT"}, [&] {
                                   int fd = open(w.path("big.txt").c_str(), O_WRONLY);
                                   ASSERT_EQ(pwrite(fd, rewritten.data(), size, 0), static_cast<ssize_t>(size));
                                   close(fd);
                               });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "file changed while it was read, left out: BIG.TXT")) << r.output;
    EXPECT_EQ(read_file(w.path("big.txt")), rewritten);
    EXPECT_FALSE(file_exists(w.path("small.txt")));
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), std::vector<std::string>{"SMALL.TXT"});
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

TEST(MoveProof, MatchedEntryThatWasNotNewerIsDeletedOnlyWithItsBytes) {
    struct Case {
        const char* what;
        long stored_time;  // R.TXT when it went into the archive
        long disk_time;    // R.TXT on the disk at the -m run: never later
        bool same_bytes;   // the disk file still holds the entry's bytes
        const char* options;
        bool with_new_file;  // another file is added, so the archive is rewritten
    } cases[] = {
        {"edit within the same 2-second slot", kOld, kOld + 1, false, "-mu", false},
        {"edit within the same 2-second slot, -f", kOld, kOld + 1, false, "-mf", false},
        {"edit within the same 2-second slot, archive rewritten", kOld, kOld + 1, false, "-mu", true},
        {"entry dated 2107", k2107, kNew, false, "-mu", false},
        {"entry dated 2107, archive rewritten", k2107, kNew, false, "-mu", true},
        {"file from before 1980", k1975, k1975 + 86400 * 365, false, "-mu", false},
        {"unchanged file, same time", kOld, kOld, true, "-mu", false},
        {"unchanged file, same time, archive rewritten", kOld, kOld, true, "-mu", true},
        {"same bytes, entry dated 2107", k2107, kNew, true, "-mf", false},
    };
    for (const Case& c : cases) {
        Workspace w;
        w.put_text("r.txt", "the bytes in the archive\n");
        set_mtime(w.path("r.txt"), c.stored_time);
        ASSERT_EQ(w.run("ARC R.TXT").exit_code, 0) << c.what;
        Bytes before = read_file(w.path("ARC.ZIP"));
        std::string disk = c.same_bytes ? "the bytes in the archive\n" : "other bytes, on the disk only\n";
        w.put_text("r.txt", disk);
        set_mtime(w.path("r.txt"), c.disk_time);
        std::string args = std::string(c.options) + " ARC R.TXT";
        if (c.with_new_file) {
            w.put_text("n.txt", "new\n");
            args += " N.TXT";
        }
        RunResult r = w.run(args);
        ASSERT_EQ(r.exit_code, 0) << c.what << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        EXPECT_EQ(text(decoded(z, "R.TXT")), "the bytes in the archive\n") << c.what;
        if (!c.with_new_file) {
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before) << c.what;
        }
        if (c.same_bytes) {
            EXPECT_FALSE(file_exists(w.path("r.txt"))) << c.what << r.output;
            EXPECT_FALSE(has(r.output, "warning")) << c.what << r.output;
        } else {
            EXPECT_TRUE(file_exists(w.path("r.txt"))) << c.what << r.output;
            EXPECT_EQ(text(read_file(w.path("r.txt"))), disk) << c.what;
            EXPECT_TRUE(has(r.output, "file differs from its entry in the archive, not deleted: R.TXT"))
                << c.what << r.output;
        }
        if (c.with_new_file) {
            EXPECT_FALSE(file_exists(w.path("n.txt"))) << c.what;
        }
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    }
}

TEST(NameCollisions, SecondFileOfATakenNameIsLeftOutWithAWarningAndKept) {
    struct Case {
        const char* options;
        bool move;
    } cases[] = {{"-r", false}, {"-mr", true}};
    for (const Case& c : cases) {
        Workspace w;
        fs::create_directories(w.path("a"));
        fs::create_directories(w.path("b"));
        w.put_text("a/r.txt", "r of a\n");
        w.put_text("b/r.txt", "r of b, older\n");
        RunResult r = w.run(std::string(c.options) + " ARC *.TXT");
        ASSERT_EQ(r.exit_code, 0) << c.options << r.output;
        EXPECT_TRUE(has(r.output, "warning: B/R.TXT left out: its name in the archive is taken by A/R.TXT"))
            << c.options << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        EXPECT_EQ(entry_names(z), std::vector<std::string>{"R.TXT"});
        EXPECT_EQ(text(decoded(z, "R.TXT")), "r of a\n");
        EXPECT_EQ(file_exists(w.path("a/r.txt")), !c.move) << c.options;
        EXPECT_EQ(text(read_file(w.path("b/r.txt"))), "r of b, older\n") << c.options;
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    }
}

size_t count_of(const std::string& output, const std::string& part) {
    size_t n = 0;
    for (size_t at = output.find(part); at != std::string::npos; at = output.find(part, at + 1)) ++n;
    return n;
}

TEST(NameCollisions, NamesThatDifferOnlyInCaseGiveOneEntryAndLoseNothing) {
    for (const char* specs : {"*.TXT", "*.TXT NOTES.TXT notes.txt"}) {
        Workspace w;
        w.put_text("NOTES.TXT", "upper\n");
        w.put_text("Notes.Txt", "mixed\n");
        w.put_text("notes.txt", "lower\n");
        RunResult r = w.run(std::string("-m ARC ") + specs);
        ASSERT_EQ(r.exit_code, 0) << specs << r.output;
        EXPECT_EQ(count_of(r.output, "warning: Notes.Txt left out: its name in the archive is taken by NOTES.TXT"), 1u)
            << specs << r.output;
        EXPECT_EQ(count_of(r.output, "warning: notes.txt left out: its name in the archive is taken by NOTES.TXT"), 1u)
            << specs << r.output;
        EXPECT_EQ(count_of(r.output, "warning"), 2u) << specs << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        EXPECT_EQ(entry_names(z), std::vector<std::string>{"NOTES.TXT"});
        EXPECT_EQ(text(decoded(z, "NOTES.TXT")), "upper\n");
        EXPECT_FALSE(file_exists(w.path("NOTES.TXT")));
        EXPECT_EQ(text(read_file(w.path("Notes.Txt"))), "mixed\n");
        EXPECT_EQ(text(read_file(w.path("notes.txt"))), "lower\n");
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    }
}

// Two files of one name under -mu, moved in two runs, the newer one found
// first: the older one's data went in under the newer one's date, and the
// second run then deleted the newer file, whose data was in no archive.
TEST(NameCollisions, TwoRunsOfMoveLoseNeitherFile) {
    Workspace w;
    w.put_text("r.txt", "r in the archive\n");
    set_mtime(w.path("r.txt"), kOld);
    ASSERT_EQ(w.run("ARC R.TXT").exit_code, 0);
    fs::remove(w.path("r.txt"));
    fs::create_directories(w.path("a"));
    fs::create_directories(w.path("b"));
    w.put_text("a/r.txt", "r of a, newer\n");
    w.put_text("b/r.txt", "r of b, older\n");
    set_mtime(w.path("a/r.txt"), kNew + 100);
    set_mtime(w.path("b/r.txt"), kNew);
    for (int run = 0; run < 2; ++run) {
        RunResult r = w.run("-mur ARC *.TXT");
        ASSERT_EQ(r.exit_code, 0) << "run " << run << r.output;
    }
    ZipArchive z = w.zip("ARC.ZIP");
    EXPECT_EQ(text(decoded(z, "R.TXT")), "r of a, newer\n");
    EXPECT_FALSE(file_exists(w.path("a/r.txt")));
    ASSERT_TRUE(file_exists(w.path("b/r.txt")));
    EXPECT_EQ(text(read_file(w.path("b/r.txt"))), "r of b, older\n");
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

TEST(NameCollisions, OneFileFoundTwiceIsNoCollision) {
    Workspace w;
    fs::create_directories(w.path("sub"));
    w.put_text("r.txt", "r\n");
    w.put_text("sub/s.txt", "s\n");
    RunResult r = w.run("-m ARC R.TXT *.TXT ./R.TXT SUB/*.TXT sub/S.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r.output, "warning")) << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"R.TXT", "S.TXT"}));
    EXPECT_FALSE(file_exists(w.path("r.txt")));
    EXPECT_FALSE(file_exists(w.path("sub/s.txt")));
}

}  // namespace

// Trees whose names on disk are in lower case, in mixed case and in upper
// case, all read as files of upper-case names: every file is found, stored
// with its own bytes under its DOS name and, under -m, deleted from the
// disk once stored; nothing else is touched.  Run once at once after the
// tree is made and once when its directories have settled (the layer then
// trusts its kept listings of them), with helpers and one file at a time.
TEST(CaseOfNames, LowerAndMixedCaseTreesAreStoredAndMovedWhole) {
    struct Tree {
        const char* dir;
        const char* file_format;  // printf format of a file name, given its number
    };
    const std::vector<Tree> trees = {
        {"low", "file%02d.txt"}, {"Mixed", "File%02d.Txt"}, {"UP", "FILE%02d.TXT"}, {"UP/deeper", "f%02d.Bin"}};
    constexpr int kPer = 10;
    for (const char* jobs : {"", "HOARDEX_JOBS=1 "}) {
        for (bool settled : {false, true}) {
            SCOPED_TRACE(std::string(jobs) + (settled ? "settled" : "at once"));
            Workspace w;
            std::map<std::string, Bytes> expected;  // DOS name -> bytes
            std::vector<std::string> disk_paths;
            int seed = 0;
            for (const Tree& t : trees) {
                for (int i = 0; i < kPer; ++i) {
                    char name[32];
                    std::snprintf(name, sizeof name, t.file_format, i);
                    std::string path = std::string(t.dir) + "/" + name;
                    fs::create_directories(w.path(t.dir));
                    Bytes b = i % 4 == 3 ? random_bytes(300 + 97 * i, ++seed) : text_bytes(200 + 253 * i, ++seed);
                    w.put(path, b);
                    std::string dos = path;
                    for (char& c : dos)
                        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                    expected[dos] = b;
                    disk_paths.push_back(path);
                }
            }
            w.put("top.txt", text_bytes(900, ++seed));
            expected["TOP.TXT"] = read_file(w.path("top.txt"));
            disk_paths.push_back("top.txt");
            if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            RunResult r = run_command(std::string(jobs) + shell_quote(HOARDEX_BIN) + " -rp -m ARC", w.dir.path);
            ASSERT_EQ(r.exit_code, 0) << r.output;
            EXPECT_EQ(count_of(r.output, "warning"), 0u) << r.output;
            ZipArchive z = w.zip("ARC.ZIP");
            ASSERT_TRUE(z.ok) << z.error;
            std::vector<std::string> names = entry_names(z);
            std::sort(names.begin(), names.end());
            std::vector<std::string> wanted;
            for (const auto& [name, bytes] : expected) wanted.push_back(name);
            EXPECT_EQ(names, wanted);
            for (const auto& [name, bytes] : expected) EXPECT_EQ(decoded(z, name), bytes) << name;
            for (const std::string& p : disk_paths) EXPECT_FALSE(file_exists(w.path(p))) << p;
            for (const Tree& t : trees) EXPECT_TRUE(fs::is_directory(w.path(t.dir))) << t.dir;
            EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        }
    }
}
