// Entry names as unhoard shows them and as it writes them to disk.
#pragma once

#include <string>
#include <vector>

// The name fit for a terminal: control bytes and DEL shown as \xNN.
std::string shown_name(const std::string& name);

// The path an entry is extracted to, as components below the target
// directory.  Backslashes count as separators, a drive letter and leading
// separators are dropped, "." and empty components are skipped; each change
// is described in `changes` so that the caller can say so.  A name with a
// ".." component, a NUL byte or nothing left is refused: false, with the
// reason in `refusal`.
struct SafePath {
    std::vector<std::string> components;
    bool is_directory = false;  // the name ended with a separator
    std::vector<std::string> changes;
    std::string refusal;
};
bool make_safe_path(const std::string& name, SafePath& path);
