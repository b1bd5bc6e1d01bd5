// hoardex in a real terminal: the -z comment typed as one line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

TEST(TerminalComment, TypedLineBecomesTheComment) {
    REQUIRE_TOOL("tmux");
    Workspace w;
    w.put_text("a.txt", "some text for the archive\n");
    std::string socket = w.path("tmux.sock");
    auto tmux = [&](const std::string& args) {
        // A socket inside the workspace and an unset TMUX keep this server apart from any tmux
        // session the tests run in, and /dev/null keeps out the user's settings.
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
    };
    // The sleep keeps the pane open after hoardex ends, so its last screen can still be captured;
    // done.txt carries the exit status out.
    std::string command = shell_quote(HOARDEX_BIN) + " -z ARC A.TXT; echo EXIT=$? > done.txt; sleep 30";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 25 -c " + shell_quote(w.dir.path) + " " + shell_quote(command)).exit_code,
              0);
    // Wait for the prompt, type the line, wait for the run to end.
    bool prompted = false;
    // Up to 100 polls 50 ms apart, about five seconds plus the time tmux takes.
    for (int i = 0; i < 100 && !prompted; ++i) {
        prompted = tmux("capture-pane -p").output.find("Archive comment:") != std::string::npos;
        if (!prompted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(prompted) << tmux("capture-pane -p").output;
    tmux("send-keys 'typed comment' Enter");
    for (int i = 0; i < 100 && !file_exists(w.path("done.txt")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The screen is captured before the server is killed, since it is lost with the server.
    std::string screen = tmux("capture-pane -p").output;
    tmux("kill-server");
    ASSERT_TRUE(file_exists(w.path("done.txt"))) << screen;
    Bytes done = read_file(w.path("done.txt"));
    EXPECT_EQ(std::string(done.begin(), done.end()), "EXIT=0\n") << screen;
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), "typed comment");
    EXPECT_EQ(entry_names(z), (std::vector<std::string>{"A.TXT"}));
}

}  // namespace
