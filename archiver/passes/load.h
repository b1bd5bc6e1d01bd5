// Opening the archive (or creating a new one), finding its end record and
// loading its central directory into the entry table.  What was found about
// the archive on the way is kept in `archive` (opened_archive.h).
#pragma once

#include <cstdint>

#include "archiver/store/opened_archive.h"

void open_archive();
void load_end_record();
void load_directory();
// Every run that changes the archive refuses a damaged one here, before
// anything is written (exit code 51): the end record names another disk or
// disagrees with the directory, a central header runs into the end record,
// a local header is not where its central header says or names another
// file, or an entry's data runs into the central directory.
void check_archive();
// Reads the archive forward until the four bytes have been read in a row;
// exit code 51 at the end of the file.
void find_signature(const uint8_t signature[4]);
