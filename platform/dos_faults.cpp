// Fault injection, for the tests of the archiver's error paths.  Each setting
// is an environment variable, read at every call so that a test can switch
// it on and off:
//
//  HOARDEX_FAULT_WRITE_AFTER=N   once N bytes in all have been written to
//      files other than standard output and standard error, every further
//      write writes only what still fits and returns that short count, as a
//      full disk does.
//  HOARDEX_FAULT_READ_AFTER=N    reads of files other than standard input
//      deliver N bytes in all; every read after that fails.
//  HOARDEX_FAULT_KERNEL_COPY=N   the kernel copies N bytes in all between
//      files (dos_copy_range); after that it refuses every copy, as a copy
//      to another file system is refused.
//  HOARDEX_FAULT_OPEN=PATTERN    dos_open fails for a path whose last
//      component matches PATTERN (wildcards allowed, case ignored).
//  HOARDEX_FAULT_OPEN_WHY=EMFILE or ENOMEM  such an open fails for that
//      reason (too many open files, no memory) rather than refused access.
//  HOARDEX_FAULT_RENAME=1        dos_rename fails.
//  HOARDEX_FAULT_DELETE=PATTERN  dos_delete fails for a path whose last
//      component matches PATTERN (wildcards allowed, case ignored), and so
//      does the removal of a work file's name in dos_create_unnamed.
//  HOARDEX_FAULT_CREATE_UNIQUE=1 dos_create_unique and dos_create_unnamed
//      fail, and so does dos_name_unnamed where it needs a unique name.
//  HOARDEX_FAULT_NO_TMPFILE=1    dos_create_unnamed takes the file system
//      for one that can't make a file without a name (as O_TMPFILE fails
//      there): the file is made under a unique name, removed at once.
//  HOARDEX_FAULT_NAMED_ARCHIVE=1  dos_create_unnamed_beside fails, as on a
//      file system that can't make a file without a name: the temporary
//      archive is made under its name from the start.
//  HOARDEX_FAULT_STOP_AT_OPEN=PATTERN  the program stops itself (SIGSTOP)
//      before dos_open opens a path whose last component matches PATTERN,
//      so that a test can change files at that moment and let it go on.
//  HOARDEX_FAULT_STOP_AFTER_READ=N  the program stops itself once, as soon
//      as N bytes in all have been read from files other than standard input.
//  HOARDEX_FAULT_STOP_AFTER_WRITE=N  the program stops itself once, as soon
//      as N bytes in all have been written to files other than standard
//      output and standard error.
//  HOARDEX_FAULT_STOP_AT_DELETE=PATTERN  the program stops itself (SIGSTOP)
//      before dos_delete deletes a path whose last component matches
//      PATTERN.
//  HOARDEX_FAULT_STOP_AT_RENAME=1  the program stops itself before it
//      renames a file (the moment before a finished archive takes its name).
//  HOARDEX_FAULT_STOP_AT_COMMIT_DIR=1  the program stops itself before it
//      commits a directory to the disk (after the new archive took its name).
//  HOARDEX_FAULT_READ_DIR=PATTERN reading a directory whose last component
//                                matches fails with EIO.
//  HOARDEX_FAULT_COMMIT_DIR=1    committing a directory to the disk fails.
//  HOARDEX_FAULT_LOCK_WAIT=N     a run waits at most N seconds for another
//                                run's lock on the archive.
//  HOARDEX_FAULT_LOCK=noop       every lock the run takes is granted at
//      once and holds nothing back, as locks on two views of one directory
//      (a FUSE mirror) or a file system whose locks are no-ops;
//  HOARDEX_FAULT_LOCK=fail       every lock fails, as on a file system
//      without locks (ENOLCK).
//  HOARDEX_FAULT_NO_RENAME2=1    renameat2 with RENAME_EXCHANGE or
//      RENAME_NOREPLACE is refused with EINVAL, as on a FUSE mount.
//  HOARDEX_FAULT_LINK_COUNT=N    a plain look (fstat) at the archive reports
//      N links, as a FUSE mount's cached attributes still do right after a
//      link() and unlink(); a count asked for afresh is the true one.
//  HOARDEX_FAULT_BREAK_AT_CREATE=PATTERN  the program sends itself SIGINT
//      as soon as it has created a file whose last component matches
//      PATTERN, so that the break is taken at the first call after it.  A
//      work file without a name counts as made under the name "(UNNAMED)";
//      a temporary archive made without a name counts as made when it is
//      given its name.
//  HOARDEX_FAULT_HOLD_HELPER=PATTERN  a helper thread that compresses a
//      file whose last component matches PATTERN waits, each time it has
//      told the main thread how far it got with that file, until the main
//      thread has written the file's entry (at most 5 seconds): whatever the
//      helper does with the file after that comes after the main thread is
//      done with it.
#include "platform/dos_faults.h"

#ifdef HOARDEX_FAULTS

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos_internal.h"

namespace {

// Counted over every thread of the run.
std::atomic<size_t> bytes_written{0};
std::atomic<size_t> bytes_read{0};
std::atomic<size_t> bytes_copied_in_kernel{0};
std::atomic<bool> stopped_after_read{false};
std::atomic<bool> stopped_after_write{false};

// The setting as a byte count; false when it is not set.
bool limit_of(const char* variable, size_t* limit) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return false;
    *limit = static_cast<size_t>(std::strtoull(value, nullptr, 10));
    return true;
}

bool switched_on(const char* variable) {
    const char* value = std::getenv(variable);
    return value && std::strcmp(value, "1") == 0;
}

bool last_component_matches(const char* variable, const char* path) {
    const char* pattern = std::getenv(variable);
    if (!pattern || !*pattern) return false;
    return dos_wild_match(layer_upper(pattern).c_str(), layer_upper(layer_last_component(path)).c_str());
}

bool counted_write(int handle) { return handle != 1 && handle != 2; }
bool counted_read(int handle) { return handle != 0; }

}  // namespace

size_t fault_write_allowance(int handle, size_t count) {
    size_t limit;
    if (!counted_write(handle) || !limit_of("HOARDEX_FAULT_WRITE_AFTER", &limit)) return count;
    size_t written = bytes_written.load();
    size_t room = written >= limit ? 0 : limit - written;
    return count < room ? count : room;
}

void fault_note_written(int handle, size_t count) {
    if (!counted_write(handle)) return;
    size_t total = bytes_written.fetch_add(count) + count;
    size_t limit;
    if (!stopped_after_write && limit_of("HOARDEX_FAULT_STOP_AFTER_WRITE", &limit) && total >= limit &&
        !stopped_after_write.exchange(true))
        raise(SIGSTOP);
}

long fault_read_allowance(int handle, size_t count) {
    size_t limit;
    if (!counted_read(handle) || !limit_of("HOARDEX_FAULT_READ_AFTER", &limit)) return static_cast<long>(count);
    size_t read = bytes_read.load();
    if (read >= limit) return -1;
    size_t room = limit - read;
    return static_cast<long>(count < room ? count : room);
}

void fault_note_read(int handle, size_t count) {
    if (!counted_read(handle)) return;
    size_t total = bytes_read.fetch_add(count) + count;
    size_t limit;
    if (!stopped_after_read && limit_of("HOARDEX_FAULT_STOP_AFTER_READ", &limit) && total >= limit &&
        !stopped_after_read.exchange(true))
        raise(SIGSTOP);
}

size_t fault_kernel_copy_allowance(size_t count) {
    size_t limit;
    if (!limit_of("HOARDEX_FAULT_KERNEL_COPY", &limit)) return count;
    size_t copied = bytes_copied_in_kernel.load();
    size_t room = copied >= limit ? 0 : limit - copied;
    return count < room ? count : room;
}

void fault_note_kernel_copy(size_t count) { bytes_copied_in_kernel.fetch_add(count); }

bool fault_rename() {
    if (switched_on("HOARDEX_FAULT_STOP_AT_RENAME")) raise(SIGSTOP);
    return switched_on("HOARDEX_FAULT_RENAME");
}

bool fault_delete(const char* path) {
    if (last_component_matches("HOARDEX_FAULT_STOP_AT_DELETE", path)) raise(SIGSTOP);
    return last_component_matches("HOARDEX_FAULT_DELETE", path);
}

bool fault_open(const char* path) {
    if (last_component_matches("HOARDEX_FAULT_STOP_AT_OPEN", path)) raise(SIGSTOP);
    return last_component_matches("HOARDEX_FAULT_OPEN", path);
}

int fault_open_error() {
    const char* why = std::getenv("HOARDEX_FAULT_OPEN_WHY");
    if (why && std::strcmp(why, "EMFILE") == 0) return EMFILE;
    if (why && std::strcmp(why, "ENOMEM") == 0) return ENOMEM;
    return EACCES;
}

bool fault_create_unique() { return switched_on("HOARDEX_FAULT_CREATE_UNIQUE"); }

bool fault_no_unnamed_files() { return switched_on("HOARDEX_FAULT_NO_TMPFILE"); }
bool fault_named_archive() { return switched_on("HOARDEX_FAULT_NAMED_ARCHIVE"); }

void fault_created(const char* path) {
    // To the process, not the calling thread: a helper thread that made the
    // file blocks the break signals, the main thread takes them.
    if (last_component_matches("HOARDEX_FAULT_BREAK_AT_CREATE", path)) kill(getpid(), SIGINT);
}

bool fault_commit_directory() {
    if (switched_on("HOARDEX_FAULT_STOP_AT_COMMIT_DIR")) raise(SIGSTOP);
    return switched_on("HOARDEX_FAULT_COMMIT_DIR");
}

bool fault_hold_helper(const char* path) { return last_component_matches("HOARDEX_FAULT_HOLD_HELPER", path); }

bool fault_read_directory(const std::string& dir) {
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return last_component_matches("HOARDEX_FAULT_READ_DIR", name.c_str());
}

unsigned fault_lock_wait(unsigned seconds) {
    size_t limit;
    return limit_of("HOARDEX_FAULT_LOCK_WAIT", &limit) ? static_cast<unsigned>(limit) : seconds;
}

FaultLock fault_lock() {
    const char* value = std::getenv("HOARDEX_FAULT_LOCK");
    if (!value) return FaultLock::none;
    if (std::strcmp(value, "noop") == 0) return FaultLock::no_op;
    if (std::strcmp(value, "fail") == 0) return FaultLock::fails;
    return FaultLock::none;
}

bool fault_no_rename_flags() { return switched_on("HOARDEX_FAULT_NO_RENAME2"); }

unsigned long fault_link_count(unsigned long links) {
    size_t count;
    return limit_of("HOARDEX_FAULT_LINK_COUNT", &count) ? static_cast<unsigned long>(count) : links;
}

void fault_reset_counts() {
    bytes_written = 0;
    bytes_read = 0;
    bytes_copied_in_kernel = 0;
    stopped_after_read = false;
    stopped_after_write = false;
}

#endif
