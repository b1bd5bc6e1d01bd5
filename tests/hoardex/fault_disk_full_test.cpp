// A full disk at every point of a run: for each kind of run the test build
// is made to write short once N bytes have gone out, for N spread over all
// the bytes a clean run writes.  Every failed run must end with exit code 14,
// leave the old archive byte for byte (or, for a new archive, none at all),
// leave no temporary file beside the archive, in the -b directory or in
// TMPDIR, and delete no input file.  A small real file system (tmpfs) gives
// the same faults without injection, and the -z in-place branch that only a
// nearly full disk reaches.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;

// Fault points per kind of run: fewer in the sanitizer build, where every
// run costs many times more.
constexpr int kPoints = kSanitized ? 12 : 70;

constexpr long kOldTime = 1600000000;  // the files as first archived
constexpr long kNewTime = 1600086400;  // a day later: newer than their entries

long mtime_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

void empty_dir(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

// The files of a directory with their contents and times, so that every run
// starts from the same state.
struct Snapshot {
    std::map<std::string, std::pair<Bytes, long>> files;
};

Snapshot take_snapshot(const std::string& dir) {
    Snapshot s;
    for (const std::string& name : names_in(dir)) {
        std::string path = dir + "/" + name;
        s.files[name] = {read_file(path), mtime_of(path)};
    }
    return s;
}

void restore(const std::string& dir, const Snapshot& s) {
    empty_dir(dir);
    for (const auto& [name, file] : s.files) {
        write_file(dir + "/" + name, file.first);
        set_mtime(dir + "/" + name, file.second);
    }
}

// The starting files shared by the kinds of run: text, incompressible data
// and a text file large enough for the best-of-both trial, all older than
// what an update brings.
void put_inputs(Workspace& w) {
    w.put("a.txt", text_bytes(30000, 11));
    w.put("b.bin", random_bytes(9000, 12));
    w.put("c.txt", text_bytes(12000, 13));
    for (const char* name : {"a.txt", "b.bin", "c.txt"}) set_mtime(w.path(name), kOldTime);
}

void make_old_archive(Workspace& w) {
    put_inputs(w);
    RunResult r = w.run("ARC A.TXT B.BIN C.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    set_mtime(w.path("ARC.ZIP"), kOldTime);
}

struct RunKind {
    const char* name;
    std::function<void(Workspace&)> prepare;
    std::string args;     // "{B}" stands for the -b directory
    std::string input;    // standard input (the -z comment)
    std::string archive;  // the archive's file name
    bool archive_is_new;
    std::string extra_env;  // beyond TMPDIR and the small buffers
};

std::vector<RunKind> run_kinds() {
    return {
        {"add to a new archive", [](Workspace& w) { put_inputs(w); }, "NEW A.TXT B.BIN C.TXT", "", "NEW.ZIP", true, ""},
        {"add to an existing archive",
         [](Workspace& w) {
             make_old_archive(w);
             w.put("d.txt", text_bytes(20000, 14));
         },
         "ARC D.TXT", "", "ARC.ZIP", false, ""},
        {"update replacing and adding",
         [](Workspace& w) {
             make_old_archive(w);
             w.put("a.txt", text_bytes(31000, 15));
             set_mtime(w.path("a.txt"), kNewTime);
             w.put("e.bin", random_bytes(5000, 16));
         },
         "-u ARC", "", "ARC.ZIP", false, ""},
        {"reduce with the best-of-both trial",
         [](Workspace& w) {
             make_old_archive(w);
             w.put("d.txt", text_bytes(40000, 17));
         },
         "-ex ARC D.TXT C.TXT", "", "ARC.ZIP", false, ""},
        {"delete", [](Workspace& w) { make_old_archive(w); }, "-d ARC B.BIN", "", "ARC.ZIP", false, ""},
        {"comment in place", [](Workspace& w) { make_old_archive(w); }, "-z ARC", "a new comment\r\n", "ARC.ZIP", false,
         ""},
        {"build elsewhere and copy back",
         [](Workspace& w) {
             make_old_archive(w);
             w.put("d.txt", text_bytes(20000, 18));
         },
         "-b{B} ARC D.TXT", "", "ARC.ZIP", false, ""},
        {"move",
         [](Workspace& w) {
             make_old_archive(w);
             w.put("d.txt", text_bytes(20000, 19));
             w.put("e.bin", random_bytes(4000, 20));
         },
         "-m ARC D.TXT E.BIN A.TXT", "", "ARC.ZIP", false, ""},
        {"add with the full-size buffers",
         [](Workspace& w) {
             make_old_archive(w);
             w.put("d.txt", text_bytes(300000, 21));
         },
         "ARC D.TXT", "", "ARC.ZIP", false, "HOARDEX_IO_PARAGRAPHS=11904"},
    };
}

struct Stage {
    Workspace w;
    ScratchDir temp;       // TMPDIR of the runs
    ScratchDir elsewhere;  // the -b directory
    Snapshot start;
    std::string args;
    std::string env;

    RunResult run(const RunKind& kind, const std::string& fault) {
        restore(w.dir.path, start);
        empty_dir(temp.path);
        empty_dir(elsewhere.path);
        return run_faulty(env + " " + fault, args, w.dir.path, kind.input);
    }
};

// The smallest write limit under which the run succeeds: the bytes a clean
// run writes.
size_t bytes_written_by(Stage& s, const RunKind& kind) {
    size_t high = 4096;
    while (s.run(kind, "HOARDEX_FAULT_WRITE_AFTER=" + std::to_string(high)).exit_code != 0) {
        high *= 2;
        if (high > (size_t{1} << 30)) return 0;
    }
    size_t low = 0;  // fails at low, succeeds at high
    while (high - low > 1) {
        size_t mid = low + (high - low) / 2;
        if (s.run(kind, "HOARDEX_FAULT_WRITE_AFTER=" + std::to_string(mid)).exit_code == 0)
            high = mid;
        else
            low = mid;
    }
    return high;
}

// What a failed run must leave: the old archive, the inputs, nothing else.
// Returns the problems found.
std::vector<std::string> check_failed_run(const Stage& s, const RunKind& kind, const RunResult& r) {
    std::vector<std::string> problems;
    bool copy_back_failed = r.output.find("copying the new archive back failed") != std::string::npos;
    if (r.exit_code != 14) problems.push_back("exit code " + std::to_string(r.exit_code));
    if (r.output.find("write failed") == std::string::npos && !copy_back_failed)
        problems.push_back("no write-failed message");
    std::vector<std::string> expected_names;
    for (const auto& [name, file] : s.start.files) expected_names.push_back(name);
    if (names_in(s.w.dir.path) != expected_names) problems.push_back("files beside the archive changed");
    auto old = s.start.files.find(kind.archive);
    if (kind.archive_is_new) {
        if (file_exists(s.w.path(kind.archive))) problems.push_back("a partly written new archive was left");
    } else if (old == s.start.files.end() || read_file(s.w.path(kind.archive)) != old->second.first) {
        problems.push_back("the old archive changed");
    }
    for (const auto& [name, file] : s.start.files)
        if (name != kind.archive && read_file(s.w.path(name)) != file.first) problems.push_back(name + " changed");
    if (!names_in(s.temp.path).empty()) problems.push_back("a work file was left in TMPDIR");
    std::vector<std::string> kept = names_in(s.elsewhere.path);
    if (copy_back_failed) {
        // The copy beside the old archive failed: the complete temporary
        // archive is kept in the -b directory and named.
        if (kept.size() != 1) {
            problems.push_back("the copy-back failed but no temporary archive was kept");
        } else {
            if (r.output.find(kept[0]) == std::string::npos) problems.push_back("the kept archive is not named");
            std::vector<std::string> bad = check_archive(s.elsewhere.file(kept[0]), false);
            if (!bad.empty()) problems.push_back("the kept archive is not sound: " + join_problems(bad));
        }
    } else if (!kept.empty()) {
        problems.push_back("a temporary archive was left in the -b directory");
    }
    return problems;
}

SLOW_TESTS("FullDisk.*");
TEST(FullDisk, EveryFailedWriteLeavesTheOldArchiveAndNoFiles) {
    int runs = 0, faults = 0, lost = 0;
    for (const RunKind& kind : run_kinds()) {
        SCOPED_TRACE(kind.name);
        Stage s;
        kind.prepare(s.w);
        if (::testing::Test::HasFatalFailure()) return;
        s.start = take_snapshot(s.w.dir.path);
        s.args = kind.args;
        size_t at = s.args.find("{B}");
        if (at != std::string::npos) s.args.replace(at, 3, s.elsewhere.path + "/");
        s.env = "TMPDIR=" + shell_quote(s.temp.path + "/") + " HOARDEX_IO_PARAGRAPHS=384 " + kind.extra_env;

        // The clean run, checked whole, and the bytes it writes.
        RunResult clean = s.run(kind, "");
        ASSERT_EQ(clean.exit_code, 0) << clean.output;
        EXPECT_ARCHIVE_SOUND(s.w.path(kind.archive));
        EXPECT_TRUE(names_in(s.temp.path).empty());
        size_t total = bytes_written_by(s, kind);
        ASSERT_GT(total, 0u);
        runs += 1;

        std::vector<size_t> points = {0, 1, total - 1};
        for (int i = 1; i < kPoints; ++i) points.push_back(total * static_cast<size_t>(i) / kPoints);
        for (size_t limit : points) {
            RunResult r = s.run(kind, "HOARDEX_FAULT_WRITE_AFTER=" + std::to_string(limit));
            ++runs;
            ++faults;
            std::vector<std::string> problems = check_failed_run(s, kind, r);
            if (!problems.empty()) {
                ++lost;
                ADD_FAILURE() << "write limit " << limit << " of " << total << ": " << join_problems(problems)
                              << r.output;
            }
        }
        std::cout << "[ figures  ] full disk, " << kind.name << ": " << total << " bytes written by a clean run, "
                  << points.size() << " faults injected\n";
    }
    std::cout << "[ figures  ] full disk: " << runs << " runs, " << faults << " faults, " << lost
              << " left anything lost or behind\n";
}

// A real small file system: a tmpfs of a few hundred kilobytes mounted for
// the test (skipped where mounting is not allowed).
struct SmallDisk {
    ScratchDir dir;
    bool mounted = false;
    explicit SmallDisk(const std::string& size) {
        mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

#define REQUIRE_SMALL_DISK(disk)                                                          \
    do {                                                                                  \
        if (!(disk).mounted) GTEST_SKIP() << "no permission to mount a small tmpfs here"; \
    } while (0)

TEST(FullDisk, RealFullFileSystemEndsWithCode14AndKeepsTheArchive) {
    SmallDisk disk("256k");
    REQUIRE_SMALL_DISK(disk);
    ScratchDir temp;
    write_file(disk.file("a.txt"), text_bytes(60000, 31));
    RunResult r = run_hoardex("ARC A.TXT", disk.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Bytes before = read_file(disk.file("ARC.ZIP"));
    // Incompressible data: the new archive can't fit beside the old one.
    write_file(disk.file("b.bin"), random_bytes(90000, 32));
    r = run_command("TMPDIR=" + shell_quote(temp.path + "/") + " " + shell_quote(HOARDEX_BIN) + " ARC B.BIN",
                    disk.dir.path);
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_NE(r.output.find("write failed"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(disk.file("ARC.ZIP")), before);
    EXPECT_EQ(names_in(disk.dir.path), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.bin"}));
    EXPECT_TRUE(names_in(temp.path).empty());

    // A new archive that does not fit is removed.
    r = run_hoardex("NEW B.BIN A.TXT", disk.dir.path);
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_FALSE(file_exists(disk.file("NEW.ZIP")));

    // TMPDIR on the full disk: the spool file can't be written.
    write_file(disk.file("fill"), random_bytes(60000, 33));
    r = run_command("TMPDIR=" + shell_quote(disk.dir.path + "/") + " HOARDEX_IO_PARAGRAPHS=384 " +
                        shell_quote(HOARDEX_FAULTY_BIN) + " ARC B.BIN",
                    disk.dir.path);
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_EQ(read_file(disk.file("ARC.ZIP")), before);
    EXPECT_EQ(names_in(disk.dir.path), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.bin", "fill"}));
}

TEST(FullDisk, CopyBackThatDoesNotFitIsRefusedBeforeTheOldArchiveIsTouched) {
    SmallDisk disk("160k");
    REQUIRE_SMALL_DISK(disk);
    ScratchDir elsewhere;
    write_file(disk.file("a.bin"), random_bytes(50000, 41));
    ASSERT_EQ(run_hoardex("ARC A.BIN", disk.dir.path).exit_code, 0);
    Bytes before = read_file(disk.file("ARC.ZIP"));
    // Built elsewhere, the new archive is larger than the old one and all
    // the free space together.
    write_file(elsewhere.file("b.bin"), random_bytes(120000, 42));
    RunResult r = run_hoardex("-b" + elsewhere.path + "/ ARC " + elsewhere.file("B.BIN"), disk.dir.path);
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_NE(r.output.find("not enough free space"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(disk.file("ARC.ZIP")), before);
    EXPECT_EQ(names_in(disk.dir.path), (std::vector<std::string>{"ARC.ZIP", "a.bin"}));
    EXPECT_EQ(names_in(elsewhere.path), (std::vector<std::string>{"b.bin"}));
}

TEST(FullDisk, CopyBackOverTheDeletedArchiveOnANearlyFullDiskCompletes) {
    SmallDisk disk("192k");
    REQUIRE_SMALL_DISK(disk);
    ScratchDir elsewhere;
    write_file(elsewhere.file("a.bin"), random_bytes(100000, 43));
    ASSERT_EQ(run_hoardex("ARC " + elsewhere.file("A.BIN"), disk.dir.path).exit_code, 0);
    fs::remove(elsewhere.file("a.bin"));
    // No room for a second copy beside the old archive, room enough once it
    // is deleted: the copy goes over it.
    write_file(elsewhere.file("c.txt"), text_bytes(30000, 44));
    RunResult r = run_hoardex("-b" + elsewhere.path + "/ ARC " + elsewhere.file("C.TXT"), disk.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(names_in(disk.dir.path), (std::vector<std::string>{"ARC.ZIP"}));
    EXPECT_EQ(names_in(elsewhere.path), (std::vector<std::string>{"c.txt"}));
    ZipArchive z = read_zip_file(disk.file("ARC.ZIP"));
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_EQ(entry_names(z), (std::vector<std::string>{"A.BIN", "C.TXT"}));
    EXPECT_ARCHIVE_SOUND(disk.file("ARC.ZIP"));
}

// Too little room for a copy of the archive: the comment is rewritten in
// the archive itself.  Whatever write fails, the archive still loads and its
// entries stay whole: a comment that grows, one whose length crosses 256
// either way (the length's two bytes both change), and one that shrinks.
TEST(FullDisk, CommentRewrittenInPlaceKeepsEveryEntryWhenAWriteFails) {
    struct Case {
        size_t old_length, new_length;
    };
    int faults = 0;
    for (Case c : {Case{17, 35}, Case{250, 300}, Case{300, 10}, Case{40, 0}}) {
        SCOPED_TRACE(std::to_string(c.old_length) + " -> " + std::to_string(c.new_length));
        SmallDisk disk("128k");
        REQUIRE_SMALL_DISK(disk);
        ScratchDir outside;
        write_file(outside.file("a.bin"), random_bytes(70000, 51));
        std::string first(c.old_length, 'o');
        ASSERT_EQ(run_hoardex("-z ARC " + outside.file("A.BIN"), disk.dir.path, first + "\r\n").exit_code, 0);
        Bytes before = read_file(disk.file("ARC.ZIP"));
        ZipArchive old = read_zip(before);
        ASSERT_TRUE(old.ok) << old.error;
        std::string comment = std::string(c.new_length, 'n') + "\r\n";
        RunResult clean = run_hoardex("-z ARC", disk.dir.path, comment);
        ASSERT_EQ(clean.exit_code, 0) << clean.output;
        ZipArchive now = read_zip_file(disk.file("ARC.ZIP"));
        ASSERT_TRUE(now.ok) << now.error;
        EXPECT_EQ(now.comment.size(), c.new_length);

        // Every limit near the record's fixed part and its end, a stride between.
        size_t record = 22 + c.new_length;
        std::vector<size_t> limits;
        for (size_t limit = 0; limit < record; ++limit)
            if (limit < 8 || (limit + 30 > c.new_length && limit < c.new_length + 30) || limit + 8 > record ||
                limit % 37 == 0)
                limits.push_back(limit);
        for (size_t limit : limits) {
            write_file(disk.file("ARC.ZIP"), before);
            RunResult r =
                run_faulty("HOARDEX_FAULT_WRITE_AFTER=" + std::to_string(limit), "-z ARC", disk.dir.path, comment);
            ++faults;
            EXPECT_EQ(r.exit_code, 14) << limit << r.output;
            EXPECT_EQ(names_in(disk.dir.path), (std::vector<std::string>{"ARC.ZIP"})) << limit;
            // The archive may carry the old comment, part of the new one, or
            // bytes after its comment, but it loads and its entries are whole.
            RunResult list = run_hoardex("-v ARC", disk.dir.path);
            EXPECT_EQ(list.exit_code, 0) << limit << list.output;
            EXPECT_NE(list.output.find("A.BIN"), std::string::npos) << limit << list.output;
            Bytes after = read_file(disk.file("ARC.ZIP"));
            ASSERT_GE(after.size(), old.end_offset + 20) << limit;
            EXPECT_TRUE(
                std::equal(before.begin(), before.begin() + static_cast<long>(old.end_offset) + 20, after.begin()))
                << limit;
            for (const char* tool : {"unzip", "7zz"}) {
                if (!have_tool(tool)) continue;
                std::string test = std::string(tool) == "unzip" ? "unzip -tqq ARC.ZIP" : "7zz t -bd -bso0 ARC.ZIP";
                RunResult t = run_command(test, disk.dir.path);
                EXPECT_EQ(t.exit_code, 0) << tool << " at limit " << limit << ": " << t.output;
            }
        }
    }
    std::cout << "[ figures  ] comment rewritten in place: " << faults << " write faults injected\n";
}

}  // namespace
