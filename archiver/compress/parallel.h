// The helper pool: the files of a run compressed several at a time on helper
// threads, each with its own compressor state and buffers, ahead of the main
// thread, which writes their entries (and shows their progress lines) in the
// order of the run, so that the archive and the text are those of one file
// at a time.
#pragma once

#include <vector>

struct EntryRecord;

// Starts compressing the files of these records, in this order, on helper
// threads (HOARDEX_JOBS of them, else one per processor the process may
// use and per 256 kB of data; none when that is 1 or there is a single
// file), ahead of the compress_file calls that write their entries in the
// same order.
void start_compression(const std::vector<EntryRecord*>& entries);
// Stops the helpers (after the last compress_file, or when the run ends)
// and deletes every file they made that no entry took.
void end_compression();
// Writes the entry of a file given to the helpers, once its helper has
// opened it (and compressed it); nullptr when no helper has the file (none
// are running, or it was not among start_compression's records), and the
// caller does the work itself.
EntryRecord* compress_with_helpers(EntryRecord* entry);
