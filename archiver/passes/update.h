// The update pass: writes the body of the new archive (an executable prefix,
// the loaded entries copied, replaced or deleted, the new files) and its
// central directory.
#pragma once

#include <cstdint>

// Returns the number of entries the archive had when it was loaded.
uint32_t update_pass();
void copy_entry(struct EntryRecord* entry);
// How many files the pass stored (replaced entries and new files that went
// in); the files it left out with a warning are not counted.
extern uint32_t stored_file_count;
// The latest date and time (date high) over the written central headers.
extern uint32_t latest_date_time;
// The pass's new-file list (freed) and latest date and time as at the
// start of the program.
void reset_update();
