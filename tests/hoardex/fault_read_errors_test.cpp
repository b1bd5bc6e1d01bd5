// Read errors at every point of a run: the test build fails every read once
// N bytes have been read, for N spread over all the bytes a clean run reads.
// A failed read of an input file leaves that file out (its old entry kept);
// a failed read of the archive ends the run with the old archive as it was.
// Either way nothing of the old archive is lost and no file is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

namespace fs = std::filesystem;

// The test's loop runs from 0 through kPoints, so each kind of run gets kPoints + 1 faults: 51, or
// 11 when kSanitized is set. The search in bytes_read_by adds its own runs to these.
constexpr int kPoints = kSanitized ? 10 : 50;

void empty_dir(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

struct ReadRun {
    const char* name;
    std::string args;  // "{B}" stands for the -b directory
    std::string input;
};

struct Stage {
    Workspace w;
    ScratchDir temp;
    ScratchDir elsewhere;
    // Iterates in byte order of the names, ARC.ZIP before a.txt; check_run compares its keys with
    // names_in in that order.
    std::map<std::string, std::pair<Bytes, long>> start;  // name -> contents, time
    std::string args;
    std::string env;

    // Rebuilds all three directories first, so nothing an earlier run changed or left behind
    // reaches this one. Times are set again because writing a file makes it new, and the update
    // run depends on them. Only the input comes from `kind`: the switches come from `args`, where
    // {B} is already replaced.
    RunResult run(const ReadRun& kind, const std::string& fault) {
        empty_dir(w.dir.path);
        empty_dir(temp.path);
        empty_dir(elsewhere.path);
        for (const auto& [name, file] : start) {
            write_file(w.path(name), file.first);
            set_mtime(w.path(name), file.second);
        }
        return run_faulty(env + " " + fault, args, w.dir.path, kind.input);
    }
};

// Finds the smallest read limit at which the run is still clean, by doubling and then halving. If
// that limit is 10000, then 4096 and 8192 fail, 16384 is clean, and the search closes in on low
// 9999, high 10000. Returns 0 when even 1 GiB is not enough.
size_t bytes_read_by(Stage& s, const ReadRun& kind) {
    size_t high = 4096;
    auto clean_at = [&](size_t limit) {
        RunResult r = s.run(kind, "HOARDEX_FAULT_READ_AFTER=" + std::to_string(limit));
        // The exit code alone doesn't tell: a run that leaves out an unreadable input can still
        // end with 0.
        return r.exit_code == 0 && r.output.find("cannot read") == std::string::npos;
    };
    while (!clean_at(high)) {
        high *= 2;
        if (high > (size_t{1} << 30)) return 0;
    }
    size_t low = 0;
    // `high` is always a clean limit and `low` one taken as failing, so the loop ends with the two
    // side by side.
    while (high - low > 1) {
        size_t mid = low + (high - low) / 2;
        (clean_at(mid) ? high : low) = mid;
    }
    return high;
}

std::vector<std::string> check_run(const Stage& s, const RunResult& r, const Bytes& old_archive) {
    std::vector<std::string> problems;
    // A code other than 0 is accepted here, but then the archive must be byte for byte the old
    // one, as checked below.
    const std::set<int> codes = {0, 2, 3, 14, 51};
    if (!codes.count(r.exit_code)) problems.push_back("exit code " + std::to_string(r.exit_code));
    Bytes now = read_file(s.w.path("ARC.ZIP"));
    std::vector<std::string> kept = names_in(s.elsewhere.path);
    bool copy_back_failed = r.output.find("copying the new archive back failed") != std::string::npos;
    if (r.exit_code == 0) {
        // Every old entry is still there, whole; the archive is sound.
        ZipArchive before = read_zip(old_archive), after = read_zip(now);
        if (!after.ok) problems.push_back("the new archive is not sound: " + after.error);
        // Looked up by name only, since an update may rightly give A.TXT new data.
        for (const ZipEntry& e : before.entries)
            if (!find_zip_entry(after, e.name)) problems.push_back("entry " + e.name + " was lost");
        std::vector<std::string> bad = check_archive(s.w.path("ARC.ZIP"), false);
        if (!bad.empty()) problems.push_back(join_problems(bad));
    } else if (now != old_archive) {
        problems.push_back("a failed run changed the archive");
    }
    // No kind of run moves its inputs, so the directory must hold exactly the names it started
    // with.
    std::vector<std::string> expected;
    for (const auto& [name, file] : s.start) expected.push_back(name);
    if (names_in(s.w.dir.path) != expected) problems.push_back("files beside the archive changed");
    if (!names_in(s.temp.path).empty()) problems.push_back("a work file was left in TMPDIR");
    // One file may stay in the -b directory, and only when the run said that copying back failed.
    if (!kept.empty() && !(copy_back_failed && kept.size() == 1))
        problems.push_back("a file was left in the -b directory");
    return problems;
}

SLOW_TESTS("ReadErrors.*");
TEST(ReadErrors, EveryFailedReadKeepsTheOldArchiveWhole) {
    const ReadRun kinds[] = {
        {"update replacing and adding", "-u ARC", ""},      {"delete", "-d ARC B.BIN", ""},
        {"build elsewhere and copy back", "-b{B} ARC", ""}, {"comment", "-z ARC", "new comment\r\n"},
        {"reduce with the trial", "-ex ARC", ""},
    };
    int runs = 0, lost = 0;
    for (const ReadRun& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Stage s;
        s.w.put("a.txt", text_bytes(30000, 61));
        s.w.put("b.bin", random_bytes(9000, 62));
        s.w.put("c.txt", text_bytes(12000, 63));
        for (const char* n : {"a.txt", "b.bin", "c.txt"}) set_mtime(s.w.path(n), 1600000000);
        ASSERT_EQ(s.w.run("ARC A.TXT B.BIN C.TXT").exit_code, 0);
        s.w.put("a.txt", text_bytes(31000, 64));
        s.w.put("d.txt", text_bytes(8000, 65));
        for (const char* n : {"ARC.ZIP", "a.txt", "b.bin", "c.txt", "d.txt"}) {
            // a.txt is 90000 seconds newer than its entry and d.txt has no entry, which gives the
            // update one file to replace and one to add.
            long t = std::string(n) == "a.txt" || std::string(n) == "d.txt" ? 1600090000 : 1600000000;
            s.start[n] = {read_file(s.w.path(n)), t};
        }
        Bytes old_archive = s.start["ARC.ZIP"].first;
        s.args = kind.args;
        size_t at = s.args.find("{B}");
        if (at != std::string::npos) s.args.replace(at, 3, s.elsewhere.path + "/");
        s.env = "TMPDIR=" + shell_quote(s.temp.path + "/") + " HOARDEX_IO_PARAGRAPHS=384";
        size_t total = bytes_read_by(s, kind);
        // Also keeps `total - 1` below from wrapping around.
        ASSERT_GT(total, 0u);
        for (int i = 0; i <= kPoints; ++i) {
            size_t limit = total * static_cast<size_t>(i) / kPoints;
            // With a total of 10000 and 50 points the limits go 0, 200, 400 up to 9800, then 9999.
            // At the total itself no read would fail, and a delete that succeeds would be reported
            // as having lost B.BIN.
            if (i == kPoints) limit = total - 1;
            RunResult r = s.run(kind, "HOARDEX_FAULT_READ_AFTER=" + std::to_string(limit));
            ++runs;
            std::vector<std::string> problems = check_run(s, r, old_archive);
            if (!problems.empty()) {
                ++lost;
                ADD_FAILURE() << "read limit " << limit << " of " << total << ": " << join_problems(problems)
                              << r.output;
            }
        }
        std::cout << "[ figures  ] read errors, " << kind.name << ": " << total << " bytes read by a clean run\n";
    }
    std::cout << "[ figures  ] read errors: " << runs << " faults injected, " << lost
              << " lost anything or left files\n";
}

}  // namespace
