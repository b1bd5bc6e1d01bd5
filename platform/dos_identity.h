// What a file is and what state it is in, beyond what DOS tells: the file's
// identity (device and inode), its size and its exact modification time,
// read from a handle or a path; and the names of a directory that differ
// from a given one only in letter case; what a directory search passed
// over.  The archiver uses these to delete
// or mark archived only the file state whose bytes it stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DosFileState {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_seconds = 0;
    uint32_t mtime_nanoseconds = 0;
};

// The state of an open file / of the file a path names (case-insensitive,
// as every call of the layer).  False (dos_last_error set) on failure.
bool dos_handle_state(int handle, DosFileState* state);
bool dos_path_state(const char* path, DosFileState* state);
// dos_open that also gives the state of the file it opened, from the one
// look at the new handle that dos_open takes anyway: state_known is false
// when that look failed.  sized is set for a regular file whose size is
// what reading it gives: one that is not empty and has storage of its own.
// (The files of /proc and /sys have none, and report sizes that are not
// their content: 0, or 4,096 for a few bytes.  A file that is empty or all
// holes is not called sized either, which costs its reader only a read.)
struct DosOpenedFile {
    bool state_known = false;
    bool sized = false;
    DosFileState state;
};
int dos_open_with_state(const char* path, int mode, DosOpenedFile* opened);
// Same file, same size, same modification time to the nanosecond.
bool dos_same_state(const DosFileState& a, const DosFileState& b);

// The paths (the directory part of `path` followed by an on-disk name) of
// every entry of the directory whose name equals the last component of
// `path` when letter case is ignored, in byte order.  Empty when the
// directory can't be read.
std::vector<std::string> dos_case_twins(const char* path);
// The on-disk name of the last component that the layer opens for `path`.
std::string dos_disk_name(const char* path);

// An entry that the directory search matched but does not report, since a
// DOS directory holds only files and directories: what it is, under its
// on-disk name.  (Hidden ones, names beginning with '.', included.)
struct DosPassedOver {
    enum Kind { dangling_link, fifo, socket, device, directory_link };
    std::string name;
    Kind kind;
};
// Those of the last dos_find_first of this thread, in byte order of their
// names; cleared by the next.
const std::vector<DosPassedOver>& dos_find_passed_over();

// Sets the attributes as dos_set_attributes does, but only while the file
// is still in `stored` (same identity, size and time), and marks the archive
// bit as clear for exactly that state: any later change sets it again.
// False, changing nothing, when the file is no longer in that state or the
// change fails.
bool dos_set_attributes_for_state(const char* path, uint8_t attributes, const DosFileState& stored);
