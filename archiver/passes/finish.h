// Finishing: the end record and comment, putting the new archive in place
// (rename, or the -b copy-back), -o, the -z comment input and the
// comment-only update in place.
#pragma once

#include <cstdint>

void finish_archive();
void read_comment();
void update_comment_in_place();
void close_output(int handle);
// Ends the run with exit code 15 unless the archive's name still leads to
// the archive this run loaded, unchanged: for -m when no new archive is
// written, whose deletions rely on the loaded entries.
void check_still_loaded();
