// The archive listing of -v: the plain form with its heading and totals, and
// the detailed form of -vt, in five orders.
#pragma once

struct EntryRecord;

// Lists the entries that match the specifications and ends the run (exit 0).
[[noreturn]] void list_archive();
void put_entry_line(const EntryRecord* entry);
void put_entry_details(const EntryRecord* entry);
