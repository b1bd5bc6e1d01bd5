// Standard input: from a terminal one read gives one edited line ending in
// CR LF, as the DOS console does; redirected input is passed through as it
// is, but for a bare LF at its very end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

// Runs reads of standard input (with the given buffer sizes) in a child
// whose standard input is `input_fd`; returns what each read delivered,
// one result per line, or the reason it could not run.
std::vector<std::string> reads_in_child(int input_fd, int close_in_child, const std::vector<size_t>& sizes) {
    int out[2];
    if (pipe(out) != 0) return {"pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a read that never returns fails the test instead of hanging it
        close(out[0]);
        if (close_in_child >= 0) close(close_in_child);
        dup2(input_fd, 0);
        for (size_t size : sizes) {
            std::vector<char> buf(size);
            long n = dos_read(kStdIn, buf.data(), size);
            std::string line = n < 0 ? "error" : std::string(buf.data(), static_cast<size_t>(n));
            for (char& c : line) c = c == '\r' ? 'R' : c == '\n' ? 'N' : c;  // keep the line ends visible
            line += '\n';
            if (write(out[1], line.data(), line.size()) < 0) _exit(2);
        }
        _exit(0);
    }
    close(out[1]);
    std::string all;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> results;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        results.push_back(all.substr(start, nl - start));
    return results;
}

TEST(PlatformStdin, TerminalDeliversOneLineEndingInCrLf) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Two lines typed ahead: each read takes one, the second in pieces.
    const char typed[] = "first line\nsecond\n";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    std::vector<std::string> got = reads_in_child(slave, master, {100, 4, 4});
    close(slave);
    close(master);
    EXPECT_EQ(got, (std::vector<std::string>{"first lineRN", "seco", "ndRN"}));
}

// Redirected input passes through as it is, except that a bare LF ending it
// arrives as CR LF (a text file's last line here ends in LF, on DOS in CR LF).
struct RedirectedCase {
    const char* name;
    std::string input;
    std::vector<size_t> reads;
    std::vector<std::string> delivered;  // CR shown as R, LF as N
};

std::vector<RedirectedCase> redirected_cases() {
    return {
        {"last LF becomes CR LF", "one\ntwo\n", {100, 100, 100}, {"oneNtwo", "RN", ""}},
        {"CR LF kept", "one\r\n", {100, 100}, {"oneRN", ""}},
        {"no line end kept", "one\ntwo", {100, 100}, {"oneNtwo", ""}},
        {"empty line", "\n", {100, 100}, {"RN", ""}},
        {"empty input", "", {100}, {""}},
        {"two LFs: only the last", "a\n\n", {100, 100, 100}, {"aN", "RN", ""}},
        {"CR LF across reads", "ab\r\n", {3, 3, 3}, {"abR", "N", ""}},
        {"CR LF owed over one-byte reads", "a\n", {1, 1, 1, 1}, {"a", "R", "N", ""}},
    };
}

// Each case through a pipe and through a file.
TEST(PlatformStdin, RedirectedInputEndingInLfArrivesAsCrLf) {
    for (const RedirectedCase& c : redirected_cases()) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        close(fds[1]);
        EXPECT_EQ(reads_in_child(fds[0], -1, c.reads), c.delivered) << "pipe: " << c.name;
        close(fds[0]);

        char path[] = "/tmp/hoardex-stdin-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(reads_in_child(fd, -1, c.reads), c.delivered) << "file: " << c.name;
        close(fd);
        unlink(path);
    }
}

}  // namespace
