// The command line: the option pass into settings, the combination check,
// and the argument pass that opens the archive, gathers the specifications,
// scans them and decides whether there is anything to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void parse_options(std::vector<std::string>& args);
void check_combinations(uint16_t mask);
// Returns to the run only when there is an archive to rewrite.
void process_arguments(std::vector<std::string>& args);
bool is_option_argument(const std::string& arg);
// After the update pass: when the scan found files but every one of them
// was left out, and the run changes nothing else (no -d, no -z), the new
// archive is not put in place; the run ends as when nothing was found
// (exit code 12, or under -m the post-processing and exit code 0).
// Returns when there is an archive to finish.
void end_if_nothing_stored(uint32_t loaded);
