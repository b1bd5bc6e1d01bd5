// Opening the archive (or creating a new one), finding its end record and
// loading its central directory into the entry table.
#pragma once

#include <cstdint>
#include <string>

extern bool archive_is_new;
extern int archive_attributes;
extern uint64_t archive_size;
extern uint64_t end_record_offset;
extern std::string archive_file_name;  // the bare name as the directory lists it
// Bytes in front of the archive that its offsets leave out (a stub put in
// front without adjusting them); the loaded entries' offsets include them.
extern uint64_t archive_shift;

void open_archive();
void load_end_record();
void load_directory();
// Reads the archive forward until the four bytes have been read in a row;
// exit code 51 at the end of the file.
void find_signature(const uint8_t signature[4]);
