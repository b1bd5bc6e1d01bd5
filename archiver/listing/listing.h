// The archive listing of -v: the plain form with its heading and totals, and
// the detailed form of -vt, in five orders.
#pragma once

#include <cstdint>

struct EntryRecord;

// Lists the entries that match the specifications and ends the run (exit 0).
[[noreturn]] void list_archive();
// The widths of the plain listing's two size columns: eight, or as many as
// the widest figure of the listing needs, so that a size of nine or ten
// digits (and a total of more) is shown whole and the columns stay aligned.
struct SizeColumns {
    int uncompressed = 8;
    int compressed = 8;
};
void put_entry_line(const EntryRecord* entry, const SizeColumns& columns);
void put_entry_details(const EntryRecord* entry);

// The field writers of the listing.
// The method's 7-character name: stored, shrunk, reduced (2 to 5) or other.
void put_method_name(unsigned method);
// The label right-aligned so that its colon lands in column 18, then ": ".
void put_label(const char* label);
// The low byte of a ZIP version as major.minor (10 shows as 1.0).
void put_version(unsigned version);
// Eight hexadecimal digits, most significant first.
void put_hex8(uint32_t value);
