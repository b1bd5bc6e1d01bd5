// The directory scan: for each specification the disk is searched (with -r
// into subdirectories); a file with the name of an archive entry marks that
// entry, a new name becomes a record of the new-file table.  Also the
// directory table through which later steps find a file's directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// 64 chains of new-file records, by the byte sum of the name.
extern EntryRecord* new_file_table[64];

void scan_directory(const std::string& dir);
// 1 when the file was taken (marked or added), 0 when passed over.
int take_file(const std::string& stored_name, const DosFindData& found, int16_t dir_id);
void add_dir(DirRecord* record);
const DirRecord* find_dir(int16_t dir_id);
// The disk path of a record: its directory's prefix followed by its name.
std::string entry_disk_path(const EntryRecord* entry);
