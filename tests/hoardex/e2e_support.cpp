/*
 * Runs hoardex for the end-to-end tests and examines what it leaves on disk. Workspace::run stamps
 * the archives before and after a run and hands the new or changed ones to unhoard, so an unsound
 * archive fails the test that made it. run_on_terminal gives a command a pseudo-terminal instead
 * of a pipe and collects its output from the master side. The other functions look up directory
 * names and archive entries.
 */
#include "tests/hoardex/e2e_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Workspace::files() const { return names_in(dir.path); }

namespace {

// What tells a file written anew from the one that was there: its inode
// (hoardex renames a new archive into place), size and modification time.
using Stamp = std::tuple<ino_t, off_t, long, long>;

// The archives at the top of the workspace, by name: files ending in .ZIP
// (either case) or starting with a local header or an end record.  Names
// with '$' are the temporary files of a run that may still be writing.
std::map<std::string, Stamp> archive_stamps(const std::string& dir) {
    std::map<std::string, Stamp> out;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty map instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.find('$') != std::string::npos) continue;
        struct stat st;
        // lstat does not follow links, so a symbolic link to an archive is skipped, as is a file
        // that vanished after it was listed.
        if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        // A file called just ".zip" has four characters, fails the size test and is judged by its
        // first bytes instead.
        bool zip_name = upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".ZIP") == 0;
        if (!zip_name) {
            char head[4] = {};
            std::ifstream in(e.path(), std::ios::binary);
            if (!in.read(head, 4) || head[0] != 'P' || head[1] != 'K' ||
                !((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
                continue;
        }
        out[name] = Stamp(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return out;
}

}  // namespace

RunResult Workspace::run(const std::string& args, const std::string& input) const {
    std::map<std::string, Stamp> before = archive_stamps(dir.path);
    RunResult r = run_hoardex(args, dir.path, input);
    // A failed run returns before the check, so tests that expect an error can look at the result
    // themselves.
    if (r.exit_code != 0) return r;
    for (const auto& [name, stamp] : archive_stamps(dir.path)) {
        auto old = before.find(name);
        if (old != before.end() && old->second == stamp) continue;
        RunResult t = run_command(shell_quote(UNHOARD_BIN) + " -t " + shell_quote(name), dir.path);
        // EXPECT rather than ASSERT: the loop goes on to the remaining archives, and ASSERT cannot
        // be used in a function that returns a value.
        EXPECT_EQ(t.exit_code, 0) << "unhoard -t on " << name << " after hoardex " << args << ":\n"
                                  << t.output.substr(0, 2000);
    }
    return r;
}

std::vector<std::string> entry_names(const ZipArchive& z) {
    std::vector<std::string> out;
    for (const ZipEntry& e : z.entries) out.push_back(e.name);
    return out;
}

const ZipEntry* find_zip_entry(const ZipArchive& z, const std::string& name) {
    for (const ZipEntry& e : z.entries)
        if (e.name == name) return &e;
    // The pointer leads into z.entries, so it is valid only while z lives unchanged; of duplicate
    // names the first is found.
    return nullptr;
}

RunResult run_on_terminal(const std::string& command, const std::string& dir) {
    RunResult r{-1, ""};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    std::string slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // The new session has no controlling terminal, so on Linux the slave opened next becomes
        // it.
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(97);
        termios t;
        if (tcgetattr(slave, &t) == 0) {
            // With OPOST on, the terminal could turn each "\n" into "\r\n".
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(slave, TCSANOW, &t);
        }
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(98);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(99);
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            r.output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: every holder of the terminal has gone
    }
    // Waiting comes after the reading: a command that fills the terminal's buffer would block if
    // nobody drained it. A command killed by signal 9 gives 128 + 9 = 137.
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
