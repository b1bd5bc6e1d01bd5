// The directory scan: for each specification the disk is searched (with -r
// into subdirectories); a file with the name of an archive entry marks that
// entry, a new name becomes a record of the new-file table.  Also the
// directory table through which later steps find a file's directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct EntryRecord;
struct DosFindData;

struct DirRecord {
    DirRecord* next;
    int16_t dir_id;
    std::string prefix;  // put in front of a record's name to reach the file
};

extern uint32_t replace_count;
extern uint32_t new_file_count;
// Files the directory search returned so far, taken or not.
extern uint32_t scan_found_count;
// The run's new-file records: linked through `next` in order of discovery,
// with an index of their names (ASCII letters folded, as names compare) so
// that a file found twice is found again in constant time.
struct NewFileTable {
    EntryRecord* first = nullptr;
    EntryRecord* last = nullptr;
    std::unordered_map<std::string, EntryRecord*> by_name;
};
extern NewFileTable new_file_table;
// Empties the table (the records themselves belong to the caller).
void reset_new_file_table();
// The scan's counts, its new-file records (freed) and its directories as at
// the start of the program.
void reset_scan();

// The name part of the specification being scanned as it was given, when it
// names a file exactly (empty otherwise): of files whose names differ only
// in letter case, the one with this name byte for byte is the one taken.
extern std::string exact_name;

void scan_directory(const std::string& dir);
// 1 when the file was taken (marked or added), 0 when passed over.
int take_file(const std::string& stored_name, const DosFindData& found, int16_t dir_id);
void add_dir(DirRecord* record);
const DirRecord* find_dir(int16_t dir_id);
// The disk path of a record: its directory's prefix followed by its name.
std::string entry_disk_path(const EntryRecord* entry);
