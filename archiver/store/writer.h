// The entry writer: shows the saving, writes a new entry's local header and
// its data (from the spool, or straight from the input file when stored),
// encrypted behind its 12-byte header when the entry's flag bit 0 is set.
#pragma once

#include <cstddef>
#include <cstdint>

struct EntryRecord;

// The local header of an entry: the signature, the 26-byte block from
// version_needed on (internal marks written as 0), the name and extra field.
void write_local_header(const EntryRecord* entry);
// The 30 bytes of that header before the name.
void local_header_fixed_part(const EntryRecord* entry, uint8_t* header);
// The 12-byte encryption header of an entry (flag bit 0) whose CRC-32 and
// time are set, encrypted with `keys`, which then go on to its data: random
// filler, then the check bytes (the CRC-32's high bytes, or the time's for
// an entry with a data descriptor).
struct ZipCryptoKeys;
void encryption_header(const EntryRecord* entry, ZipCryptoKeys& keys, uint8_t* header);
// Fills `bytes` from the system's source of randomness.
void fill_random(uint8_t* bytes, size_t count);

// Writes the local header and the data.  For a stored entry the input file
// is copied from its start; the copy must give exactly the entry's size and
// CRC-32, else false is returned (the caller takes the entry back out).
bool write_new_entry(bool stored, int data_handle, EntryRecord* entry);
// Writes the local header and the given bytes as a stored entry's data: the
// whole file, still in memory as it was read (its size and CRC-32 are the
// entry's), so nothing is read again.
void write_stored_entry(const void* bytes, size_t count, EntryRecord* entry);
