// Running the built unhoard in a scratch directory, for the tests of
// unhoard as a user meets it, and reading its output line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

inline RunResult run_unhoard(const std::string& args, const std::string& dir) {
    return run_command(shell_quote(UNHOARD_BIN) + " " + args, dir);
}

inline bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The names in the last column of `unhoard -l` output, in its order.
inline std::vector<std::string> listed_names(const std::string& listing) {
    std::vector<std::string> names;
    std::vector<std::string> lines = lines_of(listing);
    size_t rules = 0;
    for (const std::string& line : lines) {
        if (line.rfind("----------", 0) == 0) {
            ++rules;
            continue;
        }
        if (rules != 1) continue;
        // Seven fields (length, method, size, saved, date, time, CRC-32),
        // then two spaces and the name, which may hold spaces of its own.
        size_t at = 0;
        for (int field = 0; field < 7; ++field) {
            at = line.find_first_not_of(' ', at);
            at = line.find(' ', at);
        }
        if (at != std::string::npos && at + 2 <= line.size()) names.push_back(line.substr(at + 2));
    }
    return names;
}
