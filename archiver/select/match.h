// Testing archive entries against the file specifications.
#pragma once

struct EntryRecord;
struct SpecRecord;

// True when the entry's name matches one of the specifications of spec_list:
// a specification holding '/' against the whole name, any other against the
// part after the last '/' or ':'.
bool entry_matches_specs(const EntryRecord* entry);
// The same test against one specification.
bool entry_matches_spec(const EntryRecord* entry, const SpecRecord* spec);
