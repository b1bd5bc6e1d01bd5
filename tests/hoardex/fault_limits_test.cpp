// Resource limits and failed directory reads.  A file size limit (ulimit -f)
// ends the run as a full disk does, with exit code 14 and nothing of the run
// left; too little memory (ulimit -v) ends it with a memory exit code
// (4 to 11), never an abort; too few file descriptors (ulimit -n) or a
// directory that cannot be read (a read error) end it with exit code 13 and
// a message naming the directory, never "nothing to do" or -m's success
// with nothing stored.  Whatever the outcome, no file is deleted that is not
// in the archive in place, and the old archive stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

namespace fs = std::filesystem;

// Runs hoardex (the fault build when `faulty`) through the shell under the
// given ulimit settings, with TMPDIR set to `temp`.
RunResult run_limited(const std::string& limits, const std::string& args, const Workspace& w, const std::string& temp,
                      bool faulty = false, const std::string& env = "") {
    std::string command = limits + "; TMPDIR=" + shell_quote(temp + "/") + " " + env + " exec " +
                          shell_quote(faulty ? HOARDEX_FAULTY_BIN : HOARDEX_BIN) + " " + args;
    return run_command(command, w.dir.path);
}

struct SizeCase {
    const char* name;
    bool existing;
    const char* args;
};

TEST(FileSizeLimit, EndsTheRunAsAFullDiskWithNothingLeft) {
    const SizeCase cases[] = {
        {"new archive", false, "ARC BIG.BIN TEXT.TXT"},
        {"update", true, "ARC BIG.BIN TEXT.TXT"},
        {"update with -m", true, "-m ARC BIG.BIN TEXT.TXT"},
        {"update built elsewhere", true, "-bELSE/ ARC BIG.BIN TEXT.TXT"},
        {"reduce", true, "-eX4 ARC TEXT.TXT"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        ScratchDir temp;
        fs::create_directory(w.path("ELSE"));
        w.put("OLD.TXT", text_bytes(30000, 1));
        if (c.existing) {
            ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
        }
        Bytes before = c.existing ? read_file(w.path("ARC.ZIP")) : Bytes();
        w.put("BIG.BIN", random_bytes(400000, 2));
        w.put("TEXT.TXT", text_bytes(600000, 3));
        std::vector<std::string> files = w.files();
        // 256 kB: room for the old archive, not for the new one.
        RunResult r = run_limited("ulimit -f 256", c.args, w, temp.path);
        EXPECT_EQ(r.exit_code, 14) << r.output;
        EXPECT_NE(r.output.find("write failed (disk full?) on "), std::string::npos) << r.output;
        if (c.existing) {
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        }
        EXPECT_EQ(w.files(), files);
        EXPECT_EQ(names_in(w.path("ELSE")), std::vector<std::string>{});
        EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
    }
}

// Memory runs out at some point of the run: in the scan of a large directory,
// or later.  The address-space limit means nothing under the sanitizer, which
// reserves far more at start-up.
TEST(MemoryLimit, EndsTheRunWithAMemoryExitCodeAndNothingLeft) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    Workspace w;
    ScratchDir temp;
    fs::create_directory(w.path("MANY"));
    for (int i = 0; i < 20000; ++i)
        write_file(w.path("MANY/N" + std::to_string(100000 + i) + std::string(60, 'X') + ".TXT"), {});
    w.put("OLD.TXT", text_bytes(3000, 1));
    ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
    Bytes before = read_file(w.path("ARC.ZIP"));
    std::set<int> codes;
    for (int kb = 6000; kb <= 30000; kb += 1500) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kb));
        RunResult r = run_limited("ulimit -v " + std::to_string(kb), "-m ARC 'MANY/*.TXT'", w, temp.path);
        if (r.exit_code == 127) continue;  // too little to start the program at all
        codes.insert(r.exit_code);
        if (r.exit_code == 0) break;
        EXPECT_GE(r.exit_code, 4) << r.output;
        EXPECT_LE(r.exit_code, 11) << r.output;
        EXPECT_NE(r.output.find("hoardex: not enough memory"), std::string::npos) << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "MANY", "OLD.TXT"}));
        EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
        EXPECT_EQ(std::distance(fs::directory_iterator(w.path("MANY")), fs::directory_iterator()), 20000);
    }
    std::string seen;
    for (int c : codes) seen += " " + std::to_string(c);
    std::cout << "[ figures  ] ulimit -v: exit codes" << seen << "\n";
    bool ran_out = false;
    for (int c : codes) ran_out = ran_out || (c >= 4 && c <= 11);
    EXPECT_TRUE(ran_out) << "no limit ran out of memory:" << seen;
}

// Fewer and fewer file descriptors under -m: every outcome keeps every file
// that is not in the archive, and a directory that could not be searched is
// reported, never taken for an empty one.
TEST(DescriptorLimit, AFailedSearchIsReportedAndNothingIsLost) {
    std::set<int> codes;
    // Descriptors inherited from the test runner count too: the limits go up
    // until a run succeeds whole.
    for (int n = 4; n <= 64; ++n) {
        SCOPED_TRACE("ulimit -n " + std::to_string(n));
        Workspace w;
        ScratchDir temp;
        w.put("OLD.TXT", text_bytes(3000, 1));
        ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
        Bytes before = read_file(w.path("ARC.ZIP"));
        for (int i = 0; i < 5; ++i) w.put("F" + std::to_string(i) + ".DAT", text_bytes(5000 + i, 10 + i));
        RunResult r = run_limited("ulimit -n " + std::to_string(n), "-m ARC '*.DAT'", w, temp.path);
        if (r.exit_code == 127) continue;  // too few to start the program at all
        codes.insert(r.exit_code);
        EXPECT_EQ(r.output.find("nothing to do"), std::string::npos) << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        ASSERT_TRUE(z.ok) << z.error;
        for (int i = 0; i < 5; ++i) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            bool stored = find_zip_entry(z, name) != nullptr;
            EXPECT_TRUE(stored || file_exists(w.path(name))) << name << " was deleted and is not in the archive";
            if (r.exit_code == 0 && r.output.find("warning") == std::string::npos) {
                EXPECT_TRUE(stored) << name;
            }
        }
        if (r.exit_code != 0) {
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
            EXPECT_TRUE(r.exit_code == 13 || r.exit_code == 1) << r.output;
        }
        if (r.exit_code == 13) {
            // The directory, the archive or the first input could not be
            // opened: each ends the run, named.
            bool named = false;
            for (const char* what : {"read the directory .", "open ARC.ZIP", "open F0.DAT"})
                named = named || r.output.find(std::string("hoardex: cannot ") + what + " (too many open files)") !=
                                     std::string::npos;
            EXPECT_TRUE(named) << r.output;
        }
        for (const std::string& f : w.files()) EXPECT_EQ(f.find('$'), std::string::npos) << f << " left";
        EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
        if (r.exit_code == 0 && r.output.find("warning") == std::string::npos) break;
    }
    // The sanitizer's own start-up needs descriptors, and fails instead at the
    // limits that would make the search fail.
    if (!kSanitized) {
        EXPECT_EQ(codes.count(13), 1u) << "no limit made the directory search fail";
    }
}

// Inputs that cannot be opened for want of descriptors are no fault of
// theirs: the run ends with exit code 13 and changes nothing, with its
// output shown or sent away by -#, whatever -m says; it never ends with
// exit code 0 having left files out for that reason.
TEST(DescriptorLimit, InputsThatCannotBeOpenedEndTheRunAndChangeNothing) {
    for (const char* args : {"-# -m ARC '*.DAT'", "-m ARC '*.DAT'", "ARC '*.DAT'"}) {
        SCOPED_TRACE(args);
        bool inputs_failed = false;
        for (int n = 4; n <= 64; ++n) {
            SCOPED_TRACE("ulimit -n " + std::to_string(n));
            Workspace w;
            ScratchDir temp;
            w.put("OLD.TXT", text_bytes(3000, 1));
            ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
            Bytes before = read_file(w.path("ARC.ZIP"));
            for (int i = 0; i < 5; ++i) w.put("F" + std::to_string(i) + ".DAT", text_bytes(5000 + i, 10 + i));
            RunResult r = run_limited("ulimit -n " + std::to_string(n), args, w, temp.path);
            if (r.exit_code == 127) continue;
            EXPECT_EQ(r.output.find("warning: cannot open F"), std::string::npos) << r.output;
            if (r.output.find("hoardex: cannot open F0.DAT (too many open files)") != std::string::npos)
                inputs_failed = true;
            ZipArchive z = w.zip("ARC.ZIP");
            ASSERT_TRUE(z.ok) << z.error;
            if (r.exit_code == 0) {
                for (int i = 0; i < 5; ++i) EXPECT_TRUE(find_zip_entry(z, "F" + std::to_string(i) + ".DAT")) << i;
                break;
            }
            EXPECT_TRUE(r.exit_code == 13 || r.exit_code == 1) << r.output;
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(file_exists(w.path("F" + std::to_string(i) + ".DAT"))) << i;
            EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
        }
        if (!kSanitized && std::string(args).find("-#") == std::string::npos) {
            EXPECT_TRUE(inputs_failed) << "no limit made the inputs fail to open";
        }
    }
}

// The same for one input, whatever the number of helpers: too many open
// files ends the run with exit code 13 naming the file, no memory with
// exit code 9; the archive stays as it was and -m deletes nothing.
TEST(DescriptorLimit, AnInputOutOfHandlesOrMemoryEndsTheRun) {
    struct Case {
        const char* why;
        int exit_code;
        const char* line;
    };
    const Case cases[] = {
        {"EMFILE", 13, "hoardex: cannot open F2.DAT (too many open files)\n"},
        {"ENOMEM", 9, "hoardex: not enough memory\n"},
    };
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.why) + ", jobs " + jobs);
            Workspace w;
            ScratchDir temp;
            w.put("OLD.TXT", text_bytes(3000, 1));
            ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
            Bytes before = read_file(w.path("ARC.ZIP"));
            for (int i = 1; i <= 3; ++i) w.put("F" + std::to_string(i) + ".DAT", text_bytes(300000 + i, 10 + i));
            RunResult r = run_limited(
                "true", "-m ARC '*.DAT'", w, temp.path, true,
                std::string("HOARDEX_FAULT_OPEN=F2.DAT HOARDEX_FAULT_OPEN_WHY=") + c.why + " HOARDEX_JOBS=" + jobs);
            EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
            EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
            EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "F1.DAT", "F2.DAT", "F3.DAT", "OLD.TXT"}));
            EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
        }
    }
}

TEST(DirectoryReadError, EndsTheRunWithCode13AndChangesNothing) {
    for (const char* args : {"-r ARC '*.DAT'", "-m -r ARC '*.DAT'", "-m -r -p ARC 'TREE/*.DAT'"}) {
        SCOPED_TRACE(args);
        Workspace w;
        ScratchDir temp;
        w.put("OLD.TXT", text_bytes(3000, 1));
        ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
        Bytes before = read_file(w.path("ARC.ZIP"));
        fs::create_directories(w.path("TREE/BAD"));
        w.put("TREE/A.DAT", text_bytes(4000, 2));
        w.put("TREE/BAD/B.DAT", text_bytes(4000, 3));
        w.put("TOP.DAT", text_bytes(4000, 4));
        RunResult r = run_limited("true", args, w, temp.path, true, "HOARDEX_FAULT_READ_DIR=BAD");
        EXPECT_EQ(r.exit_code, 13) << r.output;
        EXPECT_NE(r.output.find("hoardex: cannot read the directory TREE/BAD/ (read error)"), std::string::npos)
            << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        EXPECT_TRUE(file_exists(w.path("TREE/A.DAT")));
        EXPECT_TRUE(file_exists(w.path("TREE/BAD/B.DAT")));
        EXPECT_TRUE(file_exists(w.path("TOP.DAT")));
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "OLD.TXT", "TOP.DAT", "TREE"}));
        EXPECT_EQ(names_in(temp.path), std::vector<std::string>{});
    }
}

}  // namespace
