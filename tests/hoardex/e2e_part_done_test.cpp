// hoardex in a real terminal: a long file's part done moves after its
// status word while the file is worked on, with one thread and with
// helpers; into a pipe no part done shows and the line holds only the last
// status word.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

SLOW_TESTS("Runs/TerminalPartDone.*:PipedProgress.*");

namespace {

// The percentage after the status word on the progress line of BIG.DAT,
// or -1 when none shows.
int part_shown(const std::string& screen, const std::string& word) {
    std::string lead = "Adding:   BIG.DAT       " + word + " ";
    size_t at = screen.find(lead);
    if (at == std::string::npos) return -1;
    at += lead.size();
    std::string figure;
    while (at < screen.size() && (screen[at] == ' ' || std::isdigit(static_cast<unsigned char>(screen[at]))))
        figure += screen[at++];
    if (at >= screen.size() || screen[at] != '%' || figure.find_first_of("0123456789") == std::string::npos) return -1;
    return std::atoi(figure.c_str());
}

struct PartCase {
    const char* name;
    const char* jobs;  // HOARDEX_JOBS
    const char* options;
    const char* word;
    const char* make;  // makes BIG.DAT
};

// 3.5 GB of zeros as a sparse file, which takes many seconds and no room
// on the disk; or 400 MB of text for the trial, which reads it twice.
const char* const kSparseZeros = "truncate -s 3500M big.dat";
const char* const kLongText = "yes 'a line of text for the trial' | head -c 400000000 > big.dat";

class TerminalPartDone : public ::testing::TestWithParam<PartCase> {};

// A long file's part done moves after its status word while it is worked
// on, with one thread and with helpers (the line shown is the main
// thread's, the file compressed on a helper).
TEST_P(TerminalPartDone, MovesWhileALongFileIsWorkedOn) {
    REQUIRE_TOOL("tmux");
    const PartCase& c = GetParam();
    Workspace w;
    // Two small files first, so that helpers start; then the long one.
    w.put("a.txt", text_bytes(40000, 3));
    w.put("b.txt", text_bytes(40000, 4));
    ASSERT_EQ(run_command(c.make, w.dir.path).exit_code, 0);
    std::string socket = w.path("tmux.sock");
    auto tmux = [&](const std::string& args) {
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
    };
    std::string command = std::string("HOARDEX_JOBS=") + c.jobs + " " + shell_quote(HOARDEX_BIN) + " " + c.options +
                          " ARC A.TXT B.TXT BIG.DAT; echo EXIT=$? > done.txt; sleep 30";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 25 -c " + shell_quote(w.dir.path) + " " + shell_quote(command)).exit_code,
              0);
    // The screen at two moments: a first figure, then a later one.
    std::string first_screen, second_screen;
    int first = -1, second = -1;
    for (int i = 0; i < 800 && first < 0; ++i) {
        first_screen = tmux("capture-pane -p").output;
        first = part_shown(first_screen, c.word);
        if (first < 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    for (int i = 0; i < 800 && first >= 0 && second <= first; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        second_screen = tmux("capture-pane -p").output;
        second = part_shown(second_screen, c.word);
        if (second < 0) break;  // the file is done, or the line went on
    }
    bool finished = file_exists(w.path("done.txt"));
    tmux("kill-server");
    for (int i = 0; i < 200 && file_exists(w.path("ARC.ZIP")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GE(first, 0) << first_screen;
    EXPECT_GT(second, first) << first_screen << "\n----\n" << second_screen;
    EXPECT_LT(second, 100) << second_screen;
    EXPECT_FALSE(finished) << second_screen;
    // The small files' lines are as they always were.
    EXPECT_NE(second_screen.find("Adding:   A.TXT         "), std::string::npos) << second_screen;
    EXPECT_EQ(second_screen.find("%%"), std::string::npos) << second_screen;
    if (const char* keep = std::getenv("HOARDEX_SHOW_SCREEN")) {
        if (*keep) std::printf("%s\n", second_screen.c_str());
    }
}

const PartCase kPartCases[] = {
    {"shrinking_one_thread", "1", "", "Shrinking", kSparseZeros},
    {"shrinking_with_helpers", "4", "", "Shrinking", kSparseZeros},
    {"reducing_with_helpers", "4", "-e4", "Reducing ", kSparseZeros},
    {"trying_one_thread", "1", "-ex", "Trying   ", kLongText},
};

INSTANTIATE_TEST_SUITE_P(Runs, TerminalPartDone, ::testing::ValuesIn(kPartCases),
                         [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

// Into a pipe no part done shows, and the line holds only the last status
// word: the same bytes as for a short file.
TEST(PipedProgress, ALongFileShowsNoPartDone) {
    Workspace w;
    ASSERT_EQ(run_command("truncate -s 600M zero.bin", w.dir.path).exit_code, 0);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::string archive = std::string("ARC") + jobs;
        RunResult r = run_command(
            std::string("HOARDEX_JOBS=") + jobs + " " + shell_quote(HOARDEX_BIN) + " " + archive + " ZERO.BIN",
            w.dir.path);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        size_t line = r.output.find("Adding:   ZERO.BIN      ");
        ASSERT_NE(line, std::string::npos) << r.output;
        std::string rest = r.output.substr(line + 24);
        EXPECT_TRUE(rest.rfind("Shrinking (", 0) == 0 || rest.rfind("Storing   (", 0) == 0) << rest;
        EXPECT_EQ(rest.substr(14), ") done\n") << rest;
        EXPECT_EQ(r.output.find('\b'), std::string::npos) << r.output;
        std::filesystem::remove(w.path(archive + ".ZIP"));
    }
}

}  // namespace
