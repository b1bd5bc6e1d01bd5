// Shared helpers for the tests: scratch directories, files, running the
// built programs and the outside readers (oracles), and wrapping a raw
// compressed stream into a one-entry ZIP archive for those readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/crc_reference.h"
#include "tests/support/data_gen.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const Bytes& data);
void write_text(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// Sets a file's modification time (seconds since the epoch, local clock).
void set_mtime(const std::string& path, long seconds);

struct RunResult {
    int exit_code;       // the exit status, or 128 + signal number
    std::string output;  // standard output and standard error together
};
// Runs a shell command in `dir` (when not empty) with standard input from
// `input` (empty: /dev/null).
RunResult run_command(const std::string& command, const std::string& dir = "", const std::string& input = "");
// Runs the built hoardex with the given argument string in `dir`.
RunResult run_hoardex(const std::string& args, const std::string& dir, const std::string& input = "");
// Runs the test build of hoardex whose platform layer can fail on purpose,
// with `env` (e.g. "HOARDEX_FAULT_WRITE_AFTER=5000") in its environment.
RunResult run_faulty(const std::string& env, const std::string& args, const std::string& dir,
                     const std::string& input = "");
std::string shell_quote(const std::string& s);

// True when a program is on the PATH.
bool have_tool(const std::string& name);
// True under CI (the CI variable is set): a missing oracle is then a failure.
bool in_ci();
// Use at the top of a test that needs an outside reader: skips the test
// (saying so) when the reader is missing, fails it under CI.
#define REQUIRE_TOOL(name)                                                   \
    do {                                                                     \
        if (!have_tool(name)) {                                              \
            if (in_ci()) FAIL() << "required test tool missing: " << (name); \
            GTEST_SKIP() << "test tool not installed: " << (name);           \
        }                                                                    \
    } while (0)

// Deterministic test data: random_bytes and text_bytes of data_gen.h.

// The ZIP CRC-32: reference_crc32 of crc_reference.h.

// A one-entry archive holding `compressed` as entry `name` with the given
// method, and the original size and CRC of `original`.
Bytes wrap_in_zip(const std::string& name, uint16_t method, const Bytes& compressed, const Bytes& original);
