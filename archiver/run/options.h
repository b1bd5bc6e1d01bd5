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
