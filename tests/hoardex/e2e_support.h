// Shared pieces of the end-to-end tests: a scratch workspace in which the
// built hoardex runs, and checks of the archives it leaves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/zip_check.h"

// True in the AddressSanitizer and ThreadSanitizer builds, where every run
// costs many times more and the fault suites try fewer points.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The names in a directory (not recursive), sorted.
std::vector<std::string> names_in(const std::string& dir);

struct Workspace {
    ScratchDir dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const Bytes& data) const { write_file(dir.file(name), data); }
    void put_text(const std::string& name, const std::string& text) const { write_text(dir.file(name), text); }
    // Runs hoardex here.  After a run that succeeds, every archive in the
    // workspace that the run made or rewrote is tested with `unhoard -t`,
    // and the test fails unless every entry is sound: so every archive the
    // end-to-end tests make is read back by the independent reader.
    RunResult run(const std::string& args, const std::string& input = "") const;
    ZipArchive zip(const std::string& name) const { return read_zip_file(dir.file(name)); }
    // Names of the files in the workspace (not recursive), sorted.
    std::vector<std::string> files() const;
};

// Runs a shell command in `dir` with its standard output and standard error
// on a pseudo-terminal of its own (no output processing: the bytes arrive
// as written) and standard input from /dev/null; the output is every byte
// the terminal received.
RunResult run_on_terminal(const std::string& command, const std::string& dir);

std::vector<std::string> entry_names(const ZipArchive& z);
const ZipEntry* find_zip_entry(const ZipArchive& z, const std::string& name);

// The archive passes every check (decoders and outside readers).
#define EXPECT_ARCHIVE_SOUND(path)                                  \
    do {                                                            \
        std::vector<std::string> problems_ = check_archive(path);   \
        EXPECT_TRUE(problems_.empty()) << join_problems(problems_); \
    } while (0)
