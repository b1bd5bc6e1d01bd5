// The entry writer: shows the saving, writes a new entry's local header and
// its data (from the spool, or straight from the input file when stored).
#pragma once

struct EntryRecord;

// The local header of an entry: the signature, the 26-byte block from
// version_needed on (internal marks written as 0), the name and extra field.
void write_local_header(const EntryRecord* entry);

// Writes the local header and the data.  For a stored entry the input file
// is copied from its start; the copy must give exactly the entry's size and
// CRC-32, else false is returned (the caller takes the entry back out).
bool write_new_entry(bool stored, int data_handle, EntryRecord* entry);
