// Ctrl-Break: a signal only sets a flag; the next call of the layer runs the
// installed handler, which either lets the run go on or ends the program as
// an interrupted one (exit hook first, then the signal's default action).
//
// Each case runs in a child process that installs the handler, tells the
// parent it is ready, and then loops over calls of the layer (or blocks in
// one) until the parent's signal takes effect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/dos.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

// What the child reports goes through this pipe, one letter per event:
// R ready, H handler ran, E exit hook ran, D loop done.
int report_fd = -1;
bool handler_answer = false;
int handler_calls = 0;

void report(char c) {
    if (write(report_fd, &c, 1) != 1) _exit(99);
}

bool test_handler() {
    ++handler_calls;
    report('H');
    // The handler's own calls of the layer do not run it again.
    dos_get_attributes(".");
    dos_check_break();
    return handler_answer;
}

void test_exit_hook() { report('E'); }

enum class Loop { attributes, check_break, blocked_read };

struct ChildResult {
    int status;
    std::string events;
};

// Runs `loop` in a child with the handler answering `answer`, sends
// `signal_number` once the child is ready and collects what it reported.
ChildResult run_child(Loop loop, bool answer, int signal_number) {
    int events[2], idle[2];
    if (pipe(events) != 0 || pipe(idle) != 0) return {-1, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(events[0]);
        close(idle[1]);
        alarm(20);  // a signal that was missed ends the child the wrong way
        report_fd = events[1];
        handler_answer = answer;
        dos_install_break(test_handler);
        dos_set_exit_hook(test_exit_hook);
        report('R');
        switch (loop) {
            case Loop::attributes:
                while (handler_calls == 0) dos_get_attributes(".");
                break;
            case Loop::check_break:
                while (handler_calls == 0) dos_check_break();
                break;
            case Loop::blocked_read: {
                // Nobody writes to this pipe: the read blocks until the
                // signal interrupts it.
                char c;
                dos_read(idle[0], &c, 1);
                break;
            }
        }
        report('D');
        _exit(0);
    }
    close(events[1]);
    close(idle[0]);
    std::string got;
    char c;
    if (read(events[0], &c, 1) == 1) got += c;
    kill(pid, signal_number);
    if (read(events[0], &c, 1) == 1) got += c;
    close(idle[1]);  // a read that goes on after the handler now ends
    while (read(events[0], &c, 1) == 1) got += c;
    close(events[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, got};
}

bool ended_by(int status, int signal_number) { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }

TEST(PlatformBreak, EndsAsInterruptedWhenTheHandlerSaysSo) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        ChildResult r = run_child(Loop::attributes, false, signal_number);
        EXPECT_TRUE(ended_by(r.status, signal_number)) << "signal " << signal_number << " status " << r.status;
        EXPECT_EQ(r.events, "RHE") << "signal " << signal_number;  // handler once, exit hook, no return
    }
}

TEST(PlatformBreak, GoesOnWhenTheHandlerSaysSo) {
    ChildResult r = run_child(Loop::attributes, true, SIGINT);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_EQ(r.events, "RHD");  // the call went on; the exit hook did not run
}

TEST(PlatformBreak, KeyboardStatusCheckRunsTheHandler) {
    ChildResult r = run_child(Loop::check_break, false, SIGINT);
    EXPECT_TRUE(ended_by(r.status, SIGINT)) << r.status;
    EXPECT_EQ(r.events, "RHE");
}

TEST(PlatformBreak, InterruptsABlockedRead) {
    // No SA_RESTART: the read returns, the handler runs inside the call.
    ChildResult r = run_child(Loop::blocked_read, false, SIGTERM);
    EXPECT_TRUE(ended_by(r.status, SIGTERM)) << r.status;
    EXPECT_EQ(r.events, "RHE");
}

TEST(PlatformBreak, BlockedReadGoesOnAfterTheHandler) {
    // The handler lets the run go on: the interrupted read is made again
    // and still waits; the parent's closing of the pipe then ends it.
    ChildResult r = run_child(Loop::blocked_read, true, SIGINT);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_EQ(r.events, "RHD");
}

TEST(PlatformBreak, ExitRunsTheHookThenEnds) {
    int events[2];
    ASSERT_EQ(pipe(events), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(events[0]);
        report_fd = events[1];
        dos_set_exit_hook(test_exit_hook);
        dos_exit(7);
    }
    close(events[1]);
    std::string got;
    char c;
    while (read(events[0], &c, 1) == 1) got += c;
    close(events[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(got, "E");
}

}  // namespace
