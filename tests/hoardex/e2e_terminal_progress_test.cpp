// hoardex in a real terminal: the status word of a long file shows while
// the file is still being compressed, not only when it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/hoardex/e2e_support.h"

namespace {

TEST(TerminalProgress, StatusWordShowsWhileTheFileIsCompressed) {
    REQUIRE_TOOL("tmux");
    Workspace w;
    // 3.5 GB of zeros as a sparse file: it takes many seconds to shrink and
    // no room on the disk.
    ASSERT_EQ(run_command("truncate -s 3500M zero.bin", w.dir.path).exit_code, 0);
    std::string socket = w.path("tmux.sock");
    auto tmux = [&](const std::string& args) {
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
    };
    std::string command = shell_quote(HOARDEX_BIN) + " ARC ZERO.BIN; echo EXIT=$? > done.txt; sleep 30";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 25 -c " + shell_quote(w.dir.path) + " " + shell_quote(command)).exit_code,
              0);
    std::string screen;
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        screen = tmux("capture-pane -p").output;
        shown = screen.find("Shrinking") != std::string::npos;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    bool finished = file_exists(w.path("done.txt"));
    // Closing the terminal ends the run (SIGHUP); it leaves no archive behind.
    tmux("kill-server");
    for (int i = 0; i < 200 && file_exists(w.path("ARC.ZIP")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(shown) << screen;
    EXPECT_FALSE(finished) << screen;
    EXPECT_NE(screen.find("Adding:   ZERO.BIN      Shrinking"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" done"), std::string::npos) << screen;
    EXPECT_FALSE(file_exists(w.path("ARC.ZIP")));
}

}  // namespace
