// The file system moving underneath a run: files that vanish, grow, shrink
// or turn into something else between the scan and their compression, a
// file written to while it is compressed, a directory that goes away, a
// temporary directory that can't be used, and an archive beside which
// nothing can be created.  The changes are made while the run is stopped
// (SIGSTOP) at the moment it opens its first input, which comes after the
// scan and before any later file is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHangSeconds = 60;
// The first file, compressed while the changes are made: large enough that
// the run is still on it when it is stopped.
constexpr size_t kFirstFile = kSanitized ? 1500000 : 6000000;

struct PausedRun {
    int exit_code = -1;  // 128 + signal when killed; -2 when it hung
    std::string output;
    bool late = false;  // the run had opened another file before it was stopped
};

// Runs hoardex in `dir`; when it opens the file `first` (on-disk name), it
// is stopped, `change` runs, and it goes on.  A run that takes longer than
// kHangSeconds is killed and reported as hung.
PausedRun run_paused(const std::string& dir, const std::string& env, const std::vector<std::string>& args,
                     const std::string& first, const std::function<void()>& change) {
    ScratchDir out_dir;
    std::string out_path = out_dir.file("out");
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, dir.c_str(), IN_OPEN);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<std::string> words;
        std::string word;
        for (char c : env + " ") {
            if (c == ' ') {
                if (!word.empty()) putenv(strdup(word.c_str()));
                word.clear();
            } else {
                word += c;
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(HOARDEX_FAULTY_BIN));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(HOARDEX_FAULTY_BIN, argv.data());
        _exit(98);
    }
    PausedRun r;
    int status = 0;
    bool ended = false, paused = false;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(kHangSeconds);
    while (!ended) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.exit_code = -2;
            break;
        }
        pollfd p{watch, POLLIN, 0};
        if (paused || poll(&p, 1, 5) <= 0) {
            if (paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        alignas(inotify_event) char buf[4096];
        ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n && !paused;) {
            auto* e = reinterpret_cast<inotify_event*>(buf + at);
            if (e->len > 0 && first == e->name) {
                kill(pid, SIGSTOP);
                // An open of another file already queued means the stop
                // came too late (a very busy machine): the caller tries again.
                for (;;) {
                    ssize_t more = read(watch, buf, sizeof buf);
                    if (more <= 0) break;
                    for (ssize_t k = 0; k < more;) {
                        auto* m = reinterpret_cast<inotify_event*>(buf + k);
                        if (m->len > 0 && first != m->name) r.late = true;
                        k += static_cast<ssize_t>(sizeof(inotify_event) + m->len);
                    }
                }
                for (ssize_t k = at + static_cast<ssize_t>(sizeof(inotify_event) + e->len); k < n && !r.late;) {
                    auto* m = reinterpret_cast<inotify_event*>(buf + k);
                    if (m->len > 0 && first != m->name) r.late = true;
                    k += static_cast<ssize_t>(sizeof(inotify_event) + m->len);
                }
                change();
                paused = true;
                kill(pid, SIGCONT);
                break;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    if (r.exit_code != -2) r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = std::string(reinterpret_cast<const char*>(read_file(out_path).data()), read_file(out_path).size());
    if (!paused) r.output += "\n(the run never opened " + first + ")";
    return r;
}

// run_paused, tried again (from a fresh start made by `prepare`) when the
// stop came too late.
PausedRun run_paused_retrying(const std::function<void()>& prepare, const std::string& dir, const std::string& env,
                              const std::vector<std::string>& args, const std::string& first,
                              const std::function<void()>& change) {
    PausedRun r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) prepare();
        r = run_paused(dir, env, args, first, change);
        if (!r.late) break;
    }
    return r;
}

// An archive holding a large first entry (the moment of the change) and
// the entry whose file is changed; plus a new file changed the same way.
struct Stage {
    Workspace w;
    ScratchDir temp;
    ZipArchive old;
    std::string env() const { return "TMPDIR=" + temp.path + "/"; }
};

void make_stage(Stage& s) {
    s.w.put("a.txt", text_bytes(kFirstFile, 81));
    s.w.put("b.bin", random_bytes(30000, 82));
    ASSERT_EQ(s.w.run("ARC A.TXT B.BIN").exit_code, 0);
    s.old = s.w.zip("ARC.ZIP");
    ASSERT_TRUE(s.old.ok);
    // The new files, and B.BIN changed on disk so that it replaces its entry.
    s.w.put("b.bin", random_bytes(30000, 83));
    s.w.put("n.bin", random_bytes(20000, 84));
}

struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
    const char* warning;  // the warning that names the file
};

std::vector<Change> changes() {
    return {
        {"vanished", [](const std::string& p) { fs::remove(p); }, "cannot open"},
        {"grew",
         [](const std::string& p) {
             Bytes more = read_file(p);
             more.resize(more.size() + 5000, 'x');
             write_file(p, more);
         },
         "changed while it was read, left out:"},
        {"shrank", [](const std::string& p) { fs::resize_file(p, 1000); }, "changed while it was read, left out:"},
        {"became empty", [](const std::string& p) { fs::resize_file(p, 0); }, "changed while it was read, left out:"},
        {"became a directory",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "cannot open"},
        {"became a named pipe",
         [](const std::string& p) {
             fs::remove(p);
             mkfifo(p.c_str(), 0644);
         },
         "changed while it was read, left out:"},
        {"became an endless device",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_symlink("/dev/zero", p);
         },
         "changed while it was read, left out:"},
        {"became a link to a larger file",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_symlink("/proc/self/exe", p);
         },
         "changed while it was read, left out:"},
    };
}

SLOW_TESTS("MovingFiles.*");
TEST(MovingFiles, FileChangedAfterTheScanKeepsItsOldEntryAndIsNotMoved) {
    int runs = 0;
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        Stage s;
        make_stage(s);
        if (HasFatalFailure()) return;
        auto prepare = [&] {
            for (const auto& e : fs::directory_iterator(s.w.dir.path)) fs::remove_all(e.path());
            make_stage(s);
        };
        // The change lands while the large first file is read, before the
        // others are opened: a moment that only one file compressed at a
        // time gives (helpers open the three files together).
        PausedRun r = run_paused_retrying(prepare, s.w.dir.path, s.env() + " HOARDEX_JOBS=1",
                                          {"-m", "ARC", "A.TXT", "B.BIN", "N.BIN"}, "a.txt", [&] {
                                              change.apply(s.w.path("b.bin"));
                                              change.apply(s.w.path("n.bin"));
                                          });
        EXPECT_FALSE(r.late) << "the run could not be stopped in time";
        ++runs;
        ASSERT_EQ(r.exit_code, 0) << r.output;
        if (*change.warning) {
            EXPECT_NE(r.output.find(std::string(change.warning) + " B.BIN"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(std::string(change.warning) + " N.BIN"), std::string::npos) << r.output;
        }
        ZipArchive z = s.w.zip("ARC.ZIP");
        ASSERT_TRUE(z.ok) << z.error;
        // B.BIN's old entry is kept whole; N.BIN is left out; A.TXT was stored.
        EXPECT_EQ(entry_names(z), (std::vector<std::string>{"A.TXT", "B.BIN"}));
        const ZipEntry* b = find_zip_entry(z, "B.BIN");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->data, find_zip_entry(s.old, "B.BIN")->data);
        EXPECT_EQ(b->crc, find_zip_entry(s.old, "B.BIN")->crc);
        EXPECT_ARCHIVE_SOUND(s.w.path("ARC.ZIP"));
        // -m moved A.TXT only: the files that were not stored stay.
        EXPECT_FALSE(file_exists(s.w.path("a.txt")));
        EXPECT_TRUE(file_exists(s.w.path("b.bin")) || std::string(change.name) == "vanished");
        EXPECT_TRUE(file_exists(s.w.path("n.bin")) || std::string(change.name) == "vanished");
        EXPECT_TRUE(names_in(s.temp.path).empty());
    }
    std::cout << "[ figures  ] moving files: " << runs << " changes made after the scan\n";
}

// A writer appends to the file while it is being compressed.
TEST(MovingFiles, FileWrittenToWhileItIsCompressedKeepsItsOldEntry) {
    Stage s;
    make_stage(s);
    s.w.put("a.txt", text_bytes(kFirstFile, 85));
    std::atomic<bool> stop{false};
    std::thread writer;
    PausedRun r = run_paused(s.w.dir.path, s.env(), {"-m", "ARC", "A.TXT"}, "a.txt", [&] {
        writer = std::thread([&] {
            int fd = open(s.w.path("a.txt").c_str(), O_WRONLY | O_APPEND);
            std::string line = "appended while the archiver reads\r\n";
            while (!stop) {
                if (write(fd, line.data(), line.size()) < 0) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            close(fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    stop = true;
    if (writer.joinable()) writer.join();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("changed while it was read"), std::string::npos) << r.output;
    ZipArchive z = s.w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_EQ(find_zip_entry(z, "A.TXT")->data, find_zip_entry(s.old, "A.TXT")->data);
    EXPECT_TRUE(file_exists(s.w.path("a.txt")));
    EXPECT_ARCHIVE_SOUND(s.w.path("ARC.ZIP"));
}

// A directory of the scan is gone when its files' turn comes.
TEST(MovingFiles, DirectoryGoneAfterTheScanLeavesItsFilesOut) {
    Workspace w;
    ScratchDir temp;
    w.put("a.txt", text_bytes(kFirstFile, 86));
    fs::create_directories(w.path("sub/deeper"));
    w.put("sub/one.txt", text_bytes(3000, 87));
    w.put("sub/deeper/two.txt", text_bytes(3000, 88));
    // The move lands while the large first file is read, before the others
    // are opened: one file at a time (helpers open them together).
    PausedRun r = run_paused(w.dir.path, "TMPDIR=" + temp.path + "/ HOARDEX_JOBS=1", {"-rp", "-m", "ARC"}, "a.txt",
                             [&] { fs::rename(w.path("sub"), w.path("moved")); });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("cannot open SUB/ONE.TXT"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("cannot open SUB/DEEPER/TWO.TXT"), std::string::npos) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_EQ(entry_names(z), (std::vector<std::string>{"A.TXT"}));
    EXPECT_TRUE(file_exists(w.path("moved/one.txt")));
    EXPECT_TRUE(file_exists(w.path("moved/deeper/two.txt")));
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

// Names of a lower-case and a mixed-case tree changed after the scan, once
// the layer keeps settled listings of their directories: a file renamed in
// case and a directory renamed in case are still stored and moved.  A file
// of the exact DOS name made beside a scanned one is what an open of that
// name finds: not the file the scan saw, so it is left out as changed, and
// both files stay.
TEST(MovingFiles, NamesRenamedInCaseAfterTheScanAreStoredAndMoved) {
    Workspace w;
    ScratchDir temp;
    Bytes one, two, two_upper = text_bytes(2500, 96);
    auto prepare = [&] {
        for (const auto& e : fs::directory_iterator(w.dir.path)) fs::remove_all(e.path());
        w.put("a.txt", text_bytes(kFirstFile, 90));
        fs::create_directories(w.path("sub"));
        fs::create_directories(w.path("Mixed"));
        one = text_bytes(3000, 91);
        two = text_bytes(2000, 92);
        w.put("sub/one.txt", one);
        w.put("sub/two.txt", two);
        w.put("sub/three.txt", text_bytes(1000, 93));
        w.put("Mixed/Four.Txt", text_bytes(1500, 94));
        w.put("Mixed/five.TXT", random_bytes(700, 95));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    prepare();
    Bytes four = read_file(w.path("Mixed/Four.Txt"));
    Bytes five = read_file(w.path("Mixed/five.TXT"));
    // One file at a time: the changes land before any file of the trees is
    // opened (helpers open several together).
    PausedRun r = run_paused_retrying(prepare, w.dir.path, "TMPDIR=" + temp.path + "/ HOARDEX_JOBS=1",
                                      {"-rp", "-m", "ARC"}, "a.txt", [&] {
                                          fs::rename(w.path("sub/one.txt"), w.path("sub/One.TXT"));
                                          fs::rename(w.path("Mixed"), w.path("mixed"));
                                          w.put("sub/TWO.TXT", two_upper);
                                      });
    EXPECT_FALSE(r.late) << "the run could not be stopped in time";
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("warning"), r.output.rfind("warning")) << r.output;  // one only
    EXPECT_NE(r.output.find("changed while it was read, left out: SUB/TWO.TXT"), std::string::npos) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    std::vector<std::string> names = entry_names(z);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"A.TXT", "MIXED/FIVE.TXT", "MIXED/FOUR.TXT", "SUB/ONE.TXT", "SUB/THREE.TXT"}));
    auto content = [&](const std::string& name) {
        const ZipEntry* e = find_zip_entry(z, name);
        return e ? decode_entry(*e).content : Bytes{};
    };
    EXPECT_EQ(content("SUB/ONE.TXT"), one);
    EXPECT_EQ(content("MIXED/FOUR.TXT"), four);
    EXPECT_EQ(content("MIXED/FIVE.TXT"), five);
    for (const char* gone : {"a.txt", "sub/One.TXT", "sub/three.txt", "mixed/Four.Txt", "mixed/five.TXT"})
        EXPECT_FALSE(file_exists(w.path(gone))) << gone;
    EXPECT_EQ(read_file(w.path("sub/two.txt")), two);
    EXPECT_EQ(read_file(w.path("sub/TWO.TXT")), two_upper);
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

// A symbolic link that leads back up the tree is not followed by -r.
TEST(MovingFiles, LinkLoopInTheTreeIsNotFollowed) {
    Workspace w;
    fs::create_directories(w.path("sub"));
    w.put("sub/one.txt", text_bytes(500, 89));
    fs::create_directory_symlink("..", w.path("sub/loop"));
    RunResult r = run_command("timeout 60 " + shell_quote(HOARDEX_BIN) + " -rp ARC", w.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"SUB/ONE.TXT"}));
}

// The temporary directory can't be used: exit code 1 naming it, the old
// archive as it was, nothing left behind.
TEST(MovingFiles, UnusableTemporaryDirectoryEndsWithCode1AndLosesNothing) {
    ScratchDir base;
    write_text(base.file("plain"), "a file, not a directory\n");
    struct Case {
        const char* name;
        std::string dir;
        const char* dos_version;
    };
    for (const Case& c : {Case{"missing", base.file("missing/dir"), "5"}, Case{"a file", base.file("plain"), "5"},
                          Case{"not writable", "/proc/self", "5"}, Case{"read-only file system", "/sys", "5"},
                          Case{"missing, DOS 2", base.file("missing"), "2"}}) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.put("a.txt", text_bytes(20000, 91));
        ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
        Bytes before = read_file(w.path("ARC.ZIP"));
        w.put("b.txt", text_bytes(40000, 92));  // shrinks to more than the 2 KB spool
        RunResult r = run_faulty(
            "TMPDIR=" + shell_quote(c.dir) + " HOARDEX_IO_PARAGRAPHS=384 HOARDEX_DOS_VERSION=" + c.dos_version,
            "-m ARC B.TXT", w.dir.path);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot create " + c.dir), std::string::npos) << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.txt"}));
    }
}

// Nothing can be created beside the archive: the temporary name is taken
// and no unique name can be made.  The file under the taken name is not
// touched.
TEST(MovingFiles, ArchiveBesideWhichNothingCanBeCreatedIsKept) {
    Workspace w;
    w.put("a.txt", text_bytes(20000, 93));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    Bytes before = read_file(w.path("ARC.ZIP"));
    w.put_text("ARC.$$$", "somebody else's file\n");
    w.put("b.txt", text_bytes(3000, 94));
    for (const char* args : {"ARC B.TXT", "-d ARC A.TXT", "-z ARC"}) {
        SCOPED_TRACE(args);
        RunResult r = run_faulty("HOARDEX_FAULT_CREATE_UNIQUE=1", args, w.dir.path, "comment\r\n");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot create"), std::string::npos) << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        Bytes taken = read_file(w.path("ARC.$$$"));
        EXPECT_EQ(std::string(taken.begin(), taken.end()), "somebody else's file\n");
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.$$$", "ARC.ZIP", "a.txt", "b.txt"}));
    }
}

// The archive and the -b directory on a file system that turns read-only.
TEST(MovingFiles, ReadOnlyFileSystemEndsWithAClearErrorAndLosesNothing) {
    ScratchDir mount_point;
    if (mount("tmpfs", mount_point.path.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no permission to mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point.path};
    write_file(mount_point.file("a.txt"), text_bytes(20000, 95));
    ASSERT_EQ(run_hoardex("ARC A.TXT", mount_point.path).exit_code, 0);
    Bytes before = read_file(mount_point.file("ARC.ZIP"));
    fs::create_directory(mount_point.file("elsewhere"));
    ASSERT_EQ(mount(nullptr, mount_point.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    Workspace w;
    w.put("b.txt", text_bytes(3000, 96));
    // The archive can't be opened for the update: code 15.
    RunResult r = run_hoardex(mount_point.file("ARC") + " B.TXT", w.dir.path);
    EXPECT_EQ(r.exit_code, 15) << r.output;
    // An archive elsewhere built in the read-only -b directory: code 1.
    ASSERT_EQ(w.run("ARC B.TXT").exit_code, 0);
    Bytes mine = read_file(w.path("ARC.ZIP"));
    w.put("c.txt", text_bytes(3000, 97));
    r = w.run("-b" + mount_point.file("elsewhere") + "/ ARC C.TXT");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    std::string named = mount_point.file("elsewhere");
    EXPECT_NE(r.output.find("cannot create " + named), std::string::npos) << r.output;
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), mine);
    EXPECT_EQ(read_file(mount_point.file("ARC.ZIP")), before);
    // A -b directory that does not exist: code 1 too.
    r = w.run("-b" + w.path("nowhere") + "/ ARC C.TXT");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), mine);
    EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "b.txt", "c.txt"}));
}

}  // namespace
