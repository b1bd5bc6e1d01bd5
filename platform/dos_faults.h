// Fault injection for the fault tests: environment settings that make the
// layer fail on purpose (see dos_faults.cpp for the settings).  Built only
// with HOARDEX_FAULTS; otherwise every check here lets the call through.
#pragma once

#include <cstddef>
#include <string>

// What HOARDEX_FAULT_LOCK makes of every lock the run takes.
enum class FaultLock { none, no_op, fails };

#ifdef HOARDEX_FAULTS

// How many of `count` bytes a write to `handle` may still write.
size_t fault_write_allowance(int handle, size_t count);
// Counts bytes written to `handle`.
void fault_note_written(int handle, size_t count);
// How many of `count` bytes a read of `handle` may read; -1: the read fails.
long fault_read_allowance(int handle, size_t count);
void fault_note_read(int handle, size_t count);
// How many of `count` bytes the kernel may still copy between files
// (dos_copy_range); 0: it refuses, as another file system does.
size_t fault_kernel_copy_allowance(size_t count);
void fault_note_kernel_copy(size_t count);
bool fault_open(const char* path);
// The errno of an open that fault_open fails.
int fault_open_error();
bool fault_rename();
bool fault_delete(const char* path);
bool fault_create_unique();
// Whether the file system is to be taken as one that can't make a file
// without a name (HOARDEX_FAULT_NO_TMPFILE).
bool fault_no_unnamed_files();
// The temporary archive can't be made without a name
// (HOARDEX_FAULT_NAMED_ARCHIVE).
bool fault_named_archive();
void fault_created(const char* path);
unsigned fault_lock_wait(unsigned seconds);
FaultLock fault_lock();
// Whether renameat2 with flags is to be taken as refused (EINVAL).
bool fault_no_rename_flags();
// The link count a plain look at a file reports, `links` unless a test sets
// another (a count asked for afresh is always the true one).
unsigned long fault_link_count(unsigned long links);
bool fault_read_directory(const std::string& dir);
bool fault_commit_directory();
// Whether a helper thread is held after it has said how far it got with
// the file of this path (HOARDEX_FAULT_HOLD_HELPER).
bool fault_hold_helper(const char* path);
// Tests only: forgets the bytes counted so far.
void fault_reset_counts();

#else

inline size_t fault_write_allowance(int, size_t count) { return count; }
inline void fault_note_written(int, size_t) {}
inline long fault_read_allowance(int, size_t count) { return static_cast<long>(count); }
inline void fault_note_read(int, size_t) {}
inline size_t fault_kernel_copy_allowance(size_t count) { return count; }
inline void fault_note_kernel_copy(size_t) {}
inline bool fault_open(const char*) { return false; }
inline int fault_open_error() { return 0; }
inline bool fault_rename() { return false; }
inline bool fault_delete(const char*) { return false; }
inline bool fault_create_unique() { return false; }
inline bool fault_no_unnamed_files() { return false; }
inline bool fault_named_archive() { return false; }
inline void fault_created(const char*) {}
inline unsigned fault_lock_wait(unsigned seconds) { return seconds; }
inline FaultLock fault_lock() { return FaultLock::none; }
inline bool fault_no_rename_flags() { return false; }
inline unsigned long fault_link_count(unsigned long links) { return links; }
inline bool fault_read_directory(const std::string&) { return false; }
inline bool fault_commit_directory() { return false; }
inline bool fault_hold_helper(const char*) { return false; }
inline void fault_reset_counts() {}

#endif
