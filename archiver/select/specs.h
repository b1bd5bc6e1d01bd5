// File specifications and list files: name normalisation, the default
// archive extension, the specification list, list files, splitting a
// specification into its directory part and name pattern.
#pragma once

#include <cstddef>
#include <string>

struct SpecRecord {
    SpecRecord* next;
    std::string text;   // upper case: matched against entry names
    std::string typed;  // as typed (slashes turned): the path searched and shown, and the name given exactly
};
// Newest first until restore_spec_order puts it in command-line order.
extern SpecRecord* spec_list;

// Split of the specification being scanned.
extern size_t spec_prefix_len;
extern std::string name_pattern;
// No specifications, as at the start of the program (the records are freed).
void reset_specs();

void upper_case(std::string& text);
std::string& forward_slashes(std::string& text);
// Offset of the name part: after the later of the last '/' and the last ':'
// (turns backslashes into slashes first).
size_t name_part(std::string& path);
// Keeps the text as given in `typed` and upper-cases it.
void add_spec(std::string text);
// Reads the words of a list file into spec_list (a quoted word may hold
// spaces: "with space/f f.txt"); returns how many.
int read_list_file(const std::string& path);
void restore_spec_order();
// The archive name with the default extension applied when it has none:
// ".zip" when the name has no upper-case letter, ".ZIP" otherwise.
std::string with_default_extension(const std::string& name);
// The archive a typed name stands for: with the default extension, and
// with the name it has on the disk when it exists in another case.
std::string archive_name_for(const std::string& typed);
// Sets spec_prefix_len and name_pattern for a specification; returns the
// directory part (empty, or ending in '/' or ':').
std::string split_spec(const std::string& spec);
// The name part of a specification as it was given, when it names one file
// exactly (no '*' or '?'); empty otherwise.
std::string exact_typed_name(const SpecRecord* spec);
