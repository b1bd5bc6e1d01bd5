/*
 * Gives tests a disposable directory, whole-file reads and writes, and a way to run a shell
 * command and get back its exit code and merged output. The program runners and the tool check
 * build a command line and hand it to run_command, so working directory, input and exit codes are
 * treated in one place. Failing to create a directory or to start a command throws, while a
 * command that fails is reported through its RunResult.
 */
#include "tests/support/harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/zip_build.h"

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hoardex-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated
    // buffer.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Restore write permission on anything a test made read-only, then remove.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The walk enters a directory on the next increment, so the owner's rights must be added
        // before that. Files need nothing: removing one takes write permission on its directory,
        // not on itself.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) { write_file(path, Bytes(text.begin(), text.end())); }

// A missing file and an empty one both give an empty result; callers that must tell them apart ask
// file_exists too.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void set_mtime(const std::string& path, long seconds) {
    struct utimbuf t;
    t.actime = seconds;
    t.modtime = seconds;
    utime(path.c_str(), &t);
}

std::string shell_quote(const std::string& s) {
    // Inside single quotes the shell takes every character as it is, so only a quote needs work:
    // close, add an escaped quote, reopen. it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

RunResult run_command(const std::string& command, const std::string& dir, const std::string& input) {
    // The redirection comes first so that it also catches an error from cd. The parentheses below
    // make the input apply to the whole of a compound command.
    std::string full = "exec 2>&1; ";
    if (!dir.empty()) full += "cd " + shell_quote(dir) + " && ";
    std::string input_file;
    if (!input.empty()) {
        char tmpl[] = "/tmp/hoardex-input-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            close(fd);
            throw std::runtime_error("cannot write input");
        }
        close(fd);
        input_file = tmpl;
        full += "( " + command + " ) < " + shell_quote(input_file);
    } else {
        full += "( " + command + " ) < /dev/null";
    }
    RunResult r{-1, ""};
    FILE* p = popen(full.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = pclose(p);
    // A program killed by a signal gives 128 plus the signal's number either way: the shell
    // reports it so as an exit status, and the second branch does the same when the shell itself
    // was killed. SIGSEGV, 11, gives 139, which check_archive looks for.
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exit_code = 128 + WTERMSIG(status);
    if (!input_file.empty()) unlink(input_file.c_str());
    return r;
}

RunResult run_hoardex(const std::string& args, const std::string& dir, const std::string& input) {
    return run_command(shell_quote(HOARDEX_BIN) + " " + args, dir, input);
}

RunResult run_faulty(const std::string& env, const std::string& args, const std::string& dir,
                     const std::string& input) {
    return run_command("env " + env + " " + shell_quote(HOARDEX_FAULTY_BIN) + " " + args, dir, input);
}

bool have_tool(const std::string& name) {
    return run_command("command -v " + shell_quote(name) + " >/dev/null").exit_code == 0;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

Bytes wrap_in_zip(const std::string& name, uint16_t method, const Bytes& compressed, const Bytes& original) {
    CraftEntry e = entry_of(name, method, compressed, original);
    e.date = dos_date(1989, 1, 1);
    return craft_zip({e});
}
