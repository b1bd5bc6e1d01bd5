// The per-file compression driver: opens a file, shows its progress line,
// tells text from binary, chooses the method (shrink, reduce, or both and
// keep the smaller), stores the file when compression doesn't pay, fills the
// entry's compression fields and has the entry writer put it in the archive.
#pragma once

#include <cstddef>

struct EntryRecord;
struct DosFileState;

// 1 for text, 0 for binary, from the first 2,048 bytes.
int looks_like_text(const unsigned char* buffer, size_t count);
// Compresses one file and writes its entry (or writes what a helper made of
// it, when start_compression in parallel.h gave it to the helper pool).
// When the file can't be opened, read whole, or no longer matches what the
// scan saw, nothing is written, a warning is shown and the record gets
// pending_mark.
EntryRecord* compress_file(EntryRecord* entry);
// The state (identity, size, modification time) in which the file of a
// record was opened when this run put it in the archive; nullptr when this
// run did not store the record's file.
const DosFileState* stored_state_of(const EntryRecord* entry);
// Forgets every recorded state (for a program that runs several archiver
// runs in one process, such as the fuzz target).
void forget_stored_states();
