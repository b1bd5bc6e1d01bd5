// Files compressed several at a time (HOARDEX_JOBS) give what one at a time
// gives: the same archive bytes, the same progress text in a file, the same
// exit code and message when a file can't be opened or a work file can't be
// written, and no work file left behind.  Each run pair is made in two
// workspaces built alike, so that the archive names and times agree.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

constexpr long kTime = 1600000000;

// Files of every kind the driver treats differently: empty, below and at the
// trial's 2,048 bytes, text, incompressible (stored, so read again by the
// writer), compressible binary, data larger than any spool buffer, large
// files that helpers start before their turn, a file that can't be opened
// (HOARDEX_FAULT_OPEN=Q*.*), and enough small files that the helpers run
// ahead by their full window.
void put_mixture(Workspace& w) {
    w.put("e00.txt", {});
    int seed = 1;
    for (size_t size : {10, 2047, 2048, 5000, 70000, 150000})
        w.put("t" + std::to_string(size) + ".txt", text_bytes(size, seed++));
    for (size_t size : {100, 3000, 70000}) w.put("r" + std::to_string(size) + ".bin", random_bytes(size, seed++));
    Bytes pattern;
    for (int i = 0; i < 50000; ++i) pattern.push_back(static_cast<uint8_t>((i * 7) % 23 + (i % 1000 == 0 ? 200 : 0)));
    w.put("p50000.bin", pattern);
    w.put("q1.bin", random_bytes(4000, seed++));
    // Files large enough to be started ahead of their turn.
    w.put("k400000.txt", text_bytes(400000, seed++));
    w.put("r300000.bin", random_bytes(300000, seed++));
    for (int i = 0; i < 30; ++i) w.put("s" + std::to_string(10 + i) + ".txt", text_bytes(300 + 97 * i, seed++));
    for (const std::string& name : names_in(w.dir.path)) set_mtime(w.path(name), kTime);
}

struct Side {
    Workspace w;
    ScratchDir temp;
    RunResult run(const std::string& jobs, const std::string& env, const std::string& args) {
        return run_faulty("TMPDIR=" + shell_quote(temp.path + "/") + " HOARDEX_JOBS=" + jobs + " " + env, args,
                          w.dir.path);
    }
};

SLOW_TESTS("Parallel.*");
TEST(Parallel, SameArchiveAndProgressTextWhateverTheNumberOfJobs) {
    const char* options[] = {"", "-e", "-eA1", "-eB2", "-eA3", "-eB4", "-ex", "-eX1", "-eX2", "-eX3"};
    const char* buffers[] = {"", "HOARDEX_IO_PARAGRAPHS=384"};
    struct Run {
        const char* jobs;
        const char* buffer;
        const char* option;
    };
    std::vector<Run> runs;
    for (const char* buffer : buffers)
        for (const char* option : options) runs.push_back({"4", buffer, option});
    // More helpers than processors.
    runs.push_back({"16", "", ""});
    runs.push_back({"16", "", "-ex"});
    for (const auto& [jobs, buffer, option] : runs) {
        SCOPED_TRACE(std::string("jobs ") + jobs + " " + buffer + " " + option);
        Side one, many;
        put_mixture(one.w);
        put_mixture(many.w);
        std::string env = std::string(buffer) + " HOARDEX_FAULT_OPEN=Q*.*";
        std::string args = std::string(option) + " ARC *.*";
        RunResult a = one.run("1", env, args);
        RunResult b = many.run(jobs, env, args);
        ASSERT_EQ(a.exit_code, 0) << a.output;
        EXPECT_EQ(b.exit_code, a.exit_code);
        EXPECT_EQ(b.output, a.output);
        EXPECT_NE(a.output.find("cannot open Q1.BIN"), std::string::npos) << a.output;
        EXPECT_EQ(read_file(many.w.path("ARC.ZIP")), read_file(one.w.path("ARC.ZIP")));
        EXPECT_TRUE(names_in(many.temp.path).empty());
        if (*option == 0 || std::string(option) == "-ex") {
            EXPECT_ARCHIVE_SOUND(many.w.path("ARC.ZIP"));
        }

        // An update that replaces some entries and adds the rest anew.
        for (Side* s : {&one, &many}) {
            s->w.put("t5000.txt", text_bytes(5100, 77));
            s->w.put("r3000.bin", random_bytes(3000, 78));
            s->w.put("n1.txt", text_bytes(9000, 79));
            for (const char* name : {"t5000.txt", "r3000.bin", "n1.txt"}) set_mtime(s->w.path(name), kTime + 86400);
        }
        a = one.run("1", env, "-u " + args);
        b = many.run(jobs, env, "-u " + args);
        EXPECT_EQ(b.exit_code, a.exit_code) << b.output;
        EXPECT_EQ(b.output, a.output);
        EXPECT_EQ(read_file(many.w.path("ARC.ZIP")), read_file(one.w.path("ARC.ZIP")));
        EXPECT_TRUE(names_in(many.temp.path).empty());
    }
}

// A file that can't be opened is finished by the writer as soon as its
// helper says so, and its record freed: the helper must not touch the record
// after that.  The test build holds the helper (HOARDEX_FAULT_HOLD_HELPER)
// after every stage it reports for such a file until the writer is past it,
// so any later use of the record is a use after free, every time (caught by
// the sanitizer builds).  The failing file first, between others, last, in a
// row of them, and alone.
TEST(Parallel, HelperLeavesTheRecordOfAFileThatDidNotOpen) {
    struct Case {
        const char* jobs;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"2", {"Q1.BIN", "A.TXT", "B.TXT"}}, {"2", {"A.TXT", "Q1.BIN", "B.TXT"}},
        {"2", {"A.TXT", "B.TXT", "Q1.BIN"}}, {"4", {"A.TXT", "Q1.BIN", "Q2.BIN", "Q3.BIN", "B.TXT"}},
        {"2", {"Q1.BIN", "Q2.BIN"}},
    };
    const std::string env = "HOARDEX_FAULT_OPEN=Q*.* HOARDEX_FAULT_HOLD_HELPER=Q*.*";
    for (const Case& c : cases) {
        std::string args = "ARC";
        for (const std::string& name : c.names) args += " " + name;
        SCOPED_TRACE("jobs " + std::string(c.jobs) + ": " + args);
        Side one, many;
        for (Side* s : {&one, &many}) {
            int seed = 1;
            for (const char* name : {"a.txt", "b.txt"}) s->w.put(name, text_bytes(3000, seed++));
            for (const char* name : {"q1.bin", "q2.bin", "q3.bin"}) s->w.put(name, random_bytes(3000, seed++));
            for (const std::string& name : names_in(s->w.dir.path)) set_mtime(s->w.path(name), kTime);
        }
        RunResult a = one.run("1", env, args);
        RunResult b = many.run(c.jobs, env, args);
        // A run whose every file failed to open writes nothing: exit code 12.
        bool all_fail = std::all_of(c.names.begin(), c.names.end(), [](const std::string& n) { return n[0] == 'Q'; });
        EXPECT_EQ(a.exit_code, all_fail ? 12 : 0) << a.output;
        EXPECT_NE(a.output.find("cannot open Q1.BIN"), std::string::npos) << a.output;
        EXPECT_EQ(b.exit_code, a.exit_code) << b.output;
        EXPECT_EQ(b.output, a.output);
        if (a.exit_code == 0 && b.exit_code == 0) {
            EXPECT_EQ(read_file(many.w.path("ARC.ZIP")), read_file(one.w.path("ARC.ZIP")));
        }
        EXPECT_TRUE(names_in(many.temp.path).empty());
    }
}

// A work file that can't be written (a file size limit, as a full disk):
// the run ends at the same file with the same message and exit code, and
// every helper's files are gone.  The files after the failing one have been
// compressed ahead by then.
TEST(Parallel, FailedWorkFileEndsTheRunAtTheSameFile) {
    auto run = [](const std::string& jobs, bool existing, std::string* output, std::vector<std::string>* left) {
        Workspace w;
        ScratchDir temp;
        if (existing) {
            w.put("old.txt", text_bytes(3000, 1));
            EXPECT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
        }
        Bytes before = existing ? read_file(w.path("ARC.ZIP")) : Bytes();
        int seed = 10;
        for (int i = 0; i < 6; ++i) w.put("a" + std::to_string(i) + ".txt", text_bytes(4000, seed++));
        w.put("big.bin", random_bytes(400000, seed++));
        for (int i = 0; i < 12; ++i) w.put("z" + std::to_string(i) + ".bin", random_bytes(300000, seed++));
        for (const std::string& name : names_in(w.dir.path)) set_mtime(w.path(name), kTime);
        std::vector<std::string> files = w.files();
        RunResult r = run_command("ulimit -f 256; TMPDIR=" + shell_quote(temp.path + "/") + " HOARDEX_JOBS=" + jobs +
                                      " exec " + shell_quote(HOARDEX_BIN) + " ARC A*.TXT BIG.BIN Z*.BIN",
                                  w.dir.path);
        EXPECT_EQ(r.exit_code, 14) << r.output;
        EXPECT_EQ(w.files(), files);
        if (existing) {
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        }
        *left = names_in(temp.path);
        // The work file's name is drawn at random.
        *output = r.output;
        const std::string lead = "(disk full?) on ";
        size_t at = output->find(lead);
        if (at != std::string::npos) {
            size_t from = at + lead.size();
            output->replace(from, output->find_first_of("\r\n", from) - from, "WORKFILE");
        }
    };
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "update" : "new archive");
        std::string serial, parallel;
        std::vector<std::string> serial_left, parallel_left;
        run("1", existing, &serial, &serial_left);
        run("8", existing, &parallel, &parallel_left);
        EXPECT_NE(serial.find("write failed (disk full?) on WORKFILE"), std::string::npos) << serial;
        EXPECT_EQ(parallel, serial);
        EXPECT_TRUE(serial_left.empty());
        EXPECT_TRUE(parallel_left.empty()) << parallel_left.size() << " work files left";
    }
}

// HOARDEX_JOBS that is not a number from 1 to 64 gets one warning line and
// the default; the run goes on and makes the same archive and progress
// lines as one file at a time.  An empty setting is no setting.
TEST(JobsSetting, AValueNotFrom1To64GetsOneWarningLineAndTheDefault) {
    struct Case {
        const char* value;
        const char* shown;  // the value in the warning; null: no warning
    };
    const Case cases[] = {
        {"0", "0"},
        {"abc", "abc"},
        {"-3", "-3"},
        {"999999", "999999"},
        {"65", "65"},
        {"+4", "+4"},
        {" 4", " 4"},
        {"4x", "4x"},
        {"99999999999999999999", "99999999999999999999"},
        {"\x1b[2J", "\\x1B[2J"},
        {"", nullptr},
        {"1", nullptr},
        {"4", nullptr},
        {"007", nullptr},
        {"64", nullptr},
    };
    auto run = [](const std::string& setting, Bytes* archive) {
        Workspace w;
        for (int i = 0; i < 4; ++i) w.put("f" + std::to_string(i) + ".txt", text_bytes(300000, 40 + i));
        for (const std::string& name : names_in(w.dir.path)) set_mtime(w.path(name), kTime);
        RunResult r = run_command(setting + " " + shell_quote(HOARDEX_BIN) + " -a ARC '*.txt'", w.dir.path);
        if (r.exit_code == 0) EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
        *archive = read_file(w.path("ARC.ZIP"));
        return r;
    };
    Bytes serial_archive;
    RunResult serial = run("HOARDEX_JOBS=1", &serial_archive);
    ASSERT_EQ(serial.exit_code, 0) << serial.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("HOARDEX_JOBS=") + c.value);
        Bytes archive;
        RunResult r = run("HOARDEX_JOBS=" + shell_quote(c.value), &archive);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::string output = r.output;
        if (c.shown) {
            const std::string line = std::string("hoardex: warning: HOARDEX_JOBS=") + c.shown +
                                     " is not a number from 1 to 64: ignored, the default is used\n";
            size_t at = output.find(line);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no warning:\n" << output;
                continue;
            }
            output.erase(at, line.size());
            EXPECT_EQ(output.find("HOARDEX_JOBS"), std::string::npos) << "more than one warning:\n" << r.output;
        }
        EXPECT_EQ(output, serial.output);
        EXPECT_EQ(archive, serial_archive);
    }
}

}  // namespace
