// The mended faults, each made to happen: files that change under the run,
// files that can't be opened, failing writes and renames, the format's
// limits, damaged archives, and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

QUICK_TESTS();

namespace {

namespace fs = std::filesystem;

void make_archive(Workspace& w) {
    w.put("a.txt", text_bytes(20000, 1));
    w.put("b.bin", random_bytes(10000, 2));
    ASSERT_EQ(w.run("ARC A.TXT B.BIN").exit_code, 0);
}

bool no_temporary_files(const Workspace& w, const std::vector<std::string>& expected) { return w.files() == expected; }

TEST(ChangedFiles, FileThatCantBeOpenedKeepsItsOldEntryAndIsNotMoved) {
    Workspace w;
    make_archive(w);
    Bytes before = read_file(w.path("ARC.ZIP"));
    ZipArchive old = read_zip(before);
    w.put_text("c.txt", "c\n");
    // The scan finds B.BIN, but opening it fails when its turn comes.
    RunResult r = run_faulty("HOARDEX_FAULT_OPEN=B.BIN", "-m ARC B.BIN C.TXT", w.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("cannot open B.BIN"), std::string::npos) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    const ZipEntry* b = find_zip_entry(z, "B.BIN");
    ASSERT_NE(b, nullptr) << "the old entry was lost";
    EXPECT_EQ(b->data, find_zip_entry(old, "B.BIN")->data);
    EXPECT_EQ(b->crc, find_zip_entry(old, "B.BIN")->crc);
    EXPECT_TRUE(file_exists(w.path("b.bin")));   // not stored, so not moved
    EXPECT_FALSE(file_exists(w.path("c.txt")));  // stored and moved
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

// A file whose size on disk differs from what can be read from it: sysfs
// files report 4,096 bytes and hold fewer, procfs files report 0 and hold more.

TEST(ChangedFiles, FileWhoseContentDoesNotMatchItsSizeIsLeftOut) {
    for (const char* target : {"/sys/kernel/mm/transparent_hugepage/enabled", "/proc/self/status", "/proc/version"}) {
        if (!file_exists(target)) continue;
        Workspace w;
        make_archive(w);
        ZipArchive old = w.zip("ARC.ZIP");
        fs::remove(w.path("a.txt"));
        fs::create_symlink(target, w.path("a.txt"));
        w.put_text("new.txt", "new\n");
        RunResult r = w.run("ARC A.TXT NEW.TXT");
        ASSERT_EQ(r.exit_code, 0) << target << r.output;
        EXPECT_NE(r.output.find("changed while it was read"), std::string::npos) << target << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        const ZipEntry* a = find_zip_entry(z, "A.TXT");
        ASSERT_NE(a, nullptr) << target;
        EXPECT_EQ(a->data, find_zip_entry(old, "A.TXT")->data) << target;
        EXPECT_NE(find_zip_entry(z, "NEW.TXT"), nullptr);
        EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    }
}

TEST(FailingWrites, OldArchiveStaysAndNoTemporaryFileIsLeft) {
    Workspace w;
    make_archive(w);
    Bytes before = read_file(w.path("ARC.ZIP"));
    w.put("c.bin", random_bytes(200000, 3));
    for (long after : {0L, 100L, 5000L, 40000L, 150000L}) {
        RunResult r = run_faulty("HOARDEX_FAULT_WRITE_AFTER=" + std::to_string(after), "ARC C.BIN", w.dir.path);
        EXPECT_EQ(r.exit_code, 14) << after << r.output;
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before) << after;
        EXPECT_TRUE(no_temporary_files(w, {"ARC.ZIP", "a.txt", "b.bin", "c.bin"})) << after;
    }
    // A new archive that can't be written is removed.
    RunResult r = run_faulty("HOARDEX_FAULT_WRITE_AFTER=1000", "NEW C.BIN", w.dir.path);
    EXPECT_EQ(r.exit_code, 14);
    EXPECT_FALSE(file_exists(w.path("NEW.ZIP")));
}

TEST(FailingWrites, MoveDeletesNothingWhenTheRunFails) {
    Workspace w;
    w.put("c.bin", random_bytes(100000, 4));
    RunResult r = run_faulty("HOARDEX_FAULT_WRITE_AFTER=50000", "-m ARC C.BIN", w.dir.path);
    EXPECT_EQ(r.exit_code, 14);
    EXPECT_TRUE(file_exists(w.path("c.bin")));
}

TEST(FailingRename, ReportedAndTheNewArchiveIsKeptUnderItsTemporaryName) {
    Workspace w;
    make_archive(w);
    Bytes before = read_file(w.path("ARC.ZIP"));
    w.put_text("c.txt", "c\n");
    RunResult r = run_faulty("HOARDEX_FAULT_RENAME=1", "ARC C.TXT", w.dir.path);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("ARC.$$$"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
    ASSERT_TRUE(file_exists(w.path("ARC.$$$")));
    EXPECT_ARCHIVE_SOUND(w.path("ARC.$$$"));
}

TEST(FailingCopyBack, TemporaryArchiveStaysAndIsNamed) {
    Workspace w;
    make_archive(w);
    ScratchDir temp;
    w.put("c.bin", random_bytes(30000, 5));
    // Measure how much the run writes before the copy-back.
    ScratchDir probe_dir;
    Workspace probe;
    make_archive(probe);
    probe.put("c.bin", random_bytes(30000, 5));
    ASSERT_EQ(probe.run("ARC C.BIN").exit_code, 0);
    size_t new_size = read_file(probe.path("ARC.ZIP")).size();
    Bytes before = read_file(w.path("ARC.ZIP"));
    RunResult r = run_faulty("HOARDEX_FAULT_WRITE_AFTER=" + std::to_string(new_size + 1000),
                             "-b" + temp.path + "/ ARC C.BIN", w.dir.path);
    EXPECT_NE(r.exit_code, 0) << r.output;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp.path)) left.push_back(e.path().string());
    ASSERT_EQ(left.size(), 1u) << r.output;
    EXPECT_NE(r.output.find(left[0].substr(left[0].rfind('/') + 1)), std::string::npos) << r.output;
    EXPECT_ARCHIVE_SOUND(left[0]);
    // The copy was made beside the archive, so the old one is still whole.
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
}

TEST(FormatLimits, ArchiveOf65535EntriesTakesNoMore) {
    // 65,535 empty stored entries, made directly.
    std::vector<CraftEntry> entries(65535);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%05u", i);
        entries[i].name = name;
        entries[i].date = dos_date(1980, 1, 1);
        entries[i].external_attributes = 0;
    }
    Bytes z = craft_zip(entries);
    Workspace w;
    w.put("FULL.ZIP", z);
    w.put_text("one.txt", "one more\n");
    RunResult r = w.run("FULL ONE.TXT");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("65,535"), std::string::npos) << r.output.substr(0, 2000);
    EXPECT_EQ(read_file(w.path("FULL.ZIP")), z);
    EXPECT_EQ(w.files(), (std::vector<std::string>{"FULL.ZIP", "one.txt"}));
}

TEST(DamagedArchives, EntryRunningPastTheEndIsRefusedAndTheArchiveKept) {
    Workspace w;
    make_archive(w);
    Bytes z = read_file(w.path("ARC.ZIP"));
    ZipArchive a = read_zip(z);
    // Make the first entry's compressed size run far past the end of the file.
    size_t central = a.central_offset;
    z[central + 20] = 0xFF;
    z[central + 21] = 0xFF;
    z[central + 22] = 0x0F;
    w.put("ARC.ZIP", z);
    w.put_text("c.txt", "c\n");
    RunResult r = w.run("ARC C.TXT");
    EXPECT_EQ(r.exit_code, 51) << r.output;
    EXPECT_EQ(read_file(w.path("ARC.ZIP")), z);
    EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.bin", "c.txt"}));
}

// Ctrl-C at many moments of a long update: either the old archive or the
// complete new one, and never a temporary file.
TEST(Interruption, CtrlCLeavesOneCompleteArchive) {
    Workspace w;
    w.put("a.txt", text_bytes(300000, 1));
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    Bytes before = read_file(w.path("ARC.ZIP"));
    w.put("big.bin", text_bytes(6000000, 2));
    int completed = 0, interrupted = 0;
    for (int delay_ms : {1, 5, 20, 50, 100, 200}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);  // not ignored, even when the tests run as a background job
            if (chdir(w.dir.path.c_str()) != 0) _exit(99);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(HOARDEX_BIN, HOARDEX_BIN, "-ex", "ARC", "BIG.BIN", static_cast<char*>(nullptr));
            _exit(98);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        Bytes now = read_file(w.path("ARC.ZIP"));
        if (now == before) {
            ++interrupted;
            EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << delay_ms;
        } else {
            ++completed;
            EXPECT_TRUE(check_archive(w.path("ARC.ZIP"), false).empty()) << delay_ms;
            EXPECT_NE(find_zip_entry(read_zip(now), "BIG.BIN"), nullptr);
            write_file(w.path("ARC.ZIP"), before);
        }
        EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "big.bin"})) << delay_ms;
    }
    EXPECT_GT(interrupted, 0);
}

}  // namespace

namespace {

// The console going away in the middle of a run (its reader closed the pipe)
// doesn't end the run half way: the archive is completed.
TEST(ClosedConsole, RunCompletesWhenItsOutputPipeIsClosed) {
    Workspace w;
    for (int i = 0; i < 40; ++i) w.put("f" + std::to_string(i) + ".txt", text_bytes(20000, i));
    RunResult r = run_command(shell_quote(HOARDEX_BIN) + " ARC '*.TXT' | head -c 1 >/dev/null", w.dir.path);
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error << r.output;
    EXPECT_EQ(z.entries.size(), 40u);
    EXPECT_EQ(w.files().size(), 41u);
}

}  // namespace
