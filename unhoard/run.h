// What unhoard does with an archive: test every entry, list the directory,
// extract the chosen entries below a directory, or pipe their data to
// standard output.  Each returns one of the exit codes below; a run's exit
// code is the highest of those met.
#pragma once

#include <string>
#include <vector>

enum ExitCode {
    kExitOk = 0,
    kExitSkipped = 1,      // an entry was not written: unsafe name, existing file, symbolic link
    kExitNoMatch = 2,      // a NAME matched no entry
    kExitUnsupported = 3,  // an entry uses a method or feature unhoard doesn't read
    kExitDamaged = 4,      // an entry's data is damaged: bad stream, size or CRC-32
    kExitWriteFailed = 5,  // a file or directory could not be written, or standard output
    kExitBadArchive = 6,   // an archive could not be opened or its directory read
    kExitPassword = 7,     // an encrypted entry not read: wrong password, or none given
    kExitUsage = 10,       // bad options or arguments
};

struct RunOptions {
    bool overwrite = false;
    bool special_bits = false;       // restore set-user-ID, set-group-ID and sticky bits too
    std::string directory = ".";     // where extraction goes
    std::vector<std::string> names;  // entries chosen (patterns); none: all
};

int test_archive(const std::string& path);
int list_archive(const std::string& path, const RunOptions& options);
int extract_archive(const std::string& path, const RunOptions& options);
int pipe_archive(const std::string& path, const RunOptions& options);
