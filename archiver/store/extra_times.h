// The modification times that an entry's extra field may hold besides its
// DOS date and time (Info-ZIP's extended timestamp "UT" 0x5455 and its old
// Unix field "UX" 0x5855, the NTFS field 0x000A), set to a new DOS date and
// time.  Readers prefer these fields to the DOS date, so a replaced entry
// that keeps its extra field must not keep the old file's time in them.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets every modification time found in the `length` bytes at `extra` to
// the DOS date and time (local time); field lengths and every other byte
// stay as they are.
void set_extra_times(uint8_t* extra, size_t length, uint16_t date, uint16_t time);
