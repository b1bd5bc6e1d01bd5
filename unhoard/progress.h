// The part of a long entry done, shown while unhoard tests or extracts it,
// when standard output is a terminal: one line, "  testing: NAME  42%",
// written over as the entry is decoded (first a quarter of a second after
// the entry starts, then at most four times a second) and blanked out
// before the entry's own line.  Into a file or a pipe nothing is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct EntryProgress {
    bool terminal = false;
    std::string lead;  // "  testing: NAME"
    uint64_t size = 0, done = 0;
    int64_t next_ms = 0;
    unsigned shown = 0;
    size_t shown_columns = 0;  // of the line on the screen; 0: none
};

// Starts the count for one entry of `size` bytes; `doing` leads the line
// ("  testing: ").
void progress_start(EntryProgress& p, const char* doing, const std::string& name, uint64_t size);
// Counts `count` more bytes decoded, showing the line when it is time.
void progress_add(EntryProgress& p, size_t count);
// Blanks the line out, if one was shown.
void progress_end(EntryProgress& p);
