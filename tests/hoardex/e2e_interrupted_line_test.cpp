// A run broken off while a long file is compressed: the progress line is
// ended and one line says that the run was interrupted and what became of
// the archive, on a terminal (Ctrl-C typed in a tmux pane) and into a pipe
// (the signal sent to the process); the exit is still the signal's, and no
// file of the run is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

const char* const kNewArchive = "hoardex: interrupted: no archive was made";
const char* const kOldArchive = "hoardex: interrupted: the archive is left as it was";

struct BreakCase {
    const char* name;
    bool existing;  // ARC.ZIP holds A.TXT before the run
    int signal_number;
};

const BreakCase kBreakCases[] = {
    {"new_archive_sigint", false, SIGINT},
    {"existing_archive_sigint", true, SIGINT},
    {"existing_archive_sigterm", true, SIGTERM},
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

// A workspace with a small file, the archive when the case has one, and
// 3.5 GB of zeros as a sparse file that takes many seconds to compress.
void prepare(Workspace& w, const BreakCase& c) {
    w.put_text("a.txt", "a small file\n");
    if (c.existing) {
        ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    }
    ASSERT_EQ(run_command("truncate -s 3500M big.dat", w.dir.path).exit_code, 0);
}

// The archive as it was and nothing else of the run's.
void expect_left_as_it_was(const Workspace& w, const BreakCase& c, const Bytes& before,
                           const std::vector<std::string>& others) {
    std::vector<std::string> expected = {"A.TXT", "BIG.DAT"};
    if (c.existing) expected.push_back("ARC.ZIP");
    for (const std::string& name : others) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    // Lower-case names as they are on the disk.
    std::vector<std::string> found;
    for (std::string name : w.files()) {
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    if (c.existing) {
        EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
    }
}

class InterruptedIntoAPipe : public ::testing::TestWithParam<BreakCase> {};

TEST_P(InterruptedIntoAPipe, EndsTheLineAndSaysTheArchiveIsAsItWas) {
    const BreakCase& c = GetParam();
    Workspace w;
    prepare(w, c);
    Bytes before = c.existing ? read_file(w.path("ARC.ZIP")) : Bytes{};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        if (chdir(w.dir.path.c_str()) != 0) _exit(99);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        setenv("HOARDEX_JOBS", "1", 1);
        execl(HOARDEX_BIN, HOARDEX_BIN, "ARC", "BIG.DAT", static_cast<char*>(nullptr));
        _exit(98);
    }
    close(out[1]);
    // The progress line starts (it is written out before the file is
    // compressed); then the break.
    std::string output;
    bool sent = false;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
        if (!sent && output.find("Adding:   BIG.DAT       ") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid, c.signal_number);
            sent = true;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(sent) << output;
    ASSERT_TRUE(WIFSIGNALED(status)) << output;
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    std::string tail =
        std::string("Adding:   BIG.DAT       Shrinking\n") + (c.existing ? kOldArchive : kNewArchive) + "\n";
    ASSERT_GE(output.size(), tail.size()) << output;
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << output;
    EXPECT_EQ(output.find('\b'), std::string::npos) << output;
    expect_left_as_it_was(w, c, before, {});
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedIntoAPipe, ::testing::ValuesIn(kBreakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// The screen rows of a tmux pane.
std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < screen.size()) {
        size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        rows.push_back(screen.substr(start, end - start));
        start = end + 1;
    }
    return rows;
}

class InterruptedOnATerminal : public ::testing::TestWithParam<BreakCase> {};

TEST_P(InterruptedOnATerminal, CtrlCEndsTheLineAndSaysTheArchiveIsAsItWas) {
    REQUIRE_TOOL("tmux");
    const BreakCase& c = GetParam();
    Workspace w;
    prepare(w, c);
    Bytes before = c.existing ? read_file(w.path("ARC.ZIP")) : Bytes{};
    std::string socket = w.path("tmux.sock");
    auto tmux = [&](const std::string& args) {
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
    };
    // The shell around it catches SIGINT (so that hoardex gets it as
    // usual) and goes on to record the exit code.
    std::string command =
        "trap : INT; " + shell_quote(HOARDEX_BIN) + " ARC BIG.DAT; echo EXIT=$? > done.txt; exec sleep 30";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 25 -c " + shell_quote(w.dir.path) + " " + shell_quote(command)).exit_code,
              0);
    std::string screen;
    bool started = false;
    for (int i = 0; i < 400 && !started; ++i) {
        screen = tmux("capture-pane -p").output;
        started = screen.find("Adding:   BIG.DAT       Shrinking") != std::string::npos;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (started) tmux("send-keys C-c");
    for (int i = 0; i < 400 && !file_exists(w.path("done.txt")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    screen = tmux("capture-pane -p").output;
    tmux("kill-server");
    ASSERT_TRUE(started) << screen;
    ASSERT_TRUE(file_exists(w.path("done.txt"))) << screen;
    Bytes done = read_file(w.path("done.txt"));
    EXPECT_EQ(std::string(done.begin(), done.end()), "EXIT=130\n") << screen;
    // The progress line as it stood (maybe with the part done and the
    // terminal's ^C), then the message on a line of its own.
    std::vector<std::string> rows = rows_of(screen);
    size_t line = 0;
    while (line < rows.size() && rows[line].rfind("Adding:   BIG.DAT       Shrinking", 0) != 0) ++line;
    ASSERT_LT(line + 1, rows.size()) << screen;
    EXPECT_EQ(rows[line + 1], c.existing ? kOldArchive : kNewArchive) << screen;
    expect_left_as_it_was(w, c, before, {"DONE.TXT", "TMUX.SOCK"});
}

// Ctrl-C is SIGINT.
const BreakCase kCtrlCCases[] = {kBreakCases[0], kBreakCases[1]};

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedOnATerminal, ::testing::ValuesIn(kCtrlCCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

}  // namespace
