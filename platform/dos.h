// DOS services for the archiver, provided on POSIX.
//
// The archiver was written against DOS calls (open with access modes, create,
// read, write, seek, find-first/next, attributes, file dates, free space,
// the switch character, the keyboard status check and Ctrl-Break).  This layer
// offers the same calls with DOS meaning on a POSIX system:
//
//  - Names are case-insensitive: every call that takes a path resolves each
//    component case-insensitively when the exact name does not exist, and the
//    directory search reports names upper-cased.
//  - Handles are small non-negative integers; -1 is a failure.  A file this
//    layer opens never gets one of the standard handles 0 to 2 (0 means
//    "never opened" to callers), even when one of them was closed.
//  - Attributes: directory from the file type, read-only from the owner's
//    write permission, hidden for names beginning with '.', archive and system
//    bits kept in a user extended attribute.
//  - Dates are DOS packed date and time words of the modification time in
//    local time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
//  - Ctrl-Break: SIGINT, SIGTERM and SIGHUP only set a flag.  Every call of
//    this layer looks at the flag (as DOS looks for a break during its calls)
//    and runs the installed break handler there.  SIGXFSZ (a file size
//    limit) is ignored: the write fails with EFBIG and reads as a full disk.
//
// Nothing else in the archiver talks to the operating system about files,
// signals or the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// DOS attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Open modes (DOS function 3Dh): access in the low bits, sharing in 0x70.
constexpr int kOpenRead = 0;
constexpr int kOpenWrite = 1;
constexpr int kOpenReadWrite = 2;
constexpr int kShareDenyWrite = 0x20;

// Why the last failing call failed, in DOS terms.
enum DosError : int {
    dos_ok = 0,
    dos_file_not_found = 2,
    dos_path_not_found = 3,
    dos_too_many_files = 4,
    dos_access_denied = 5,
    dos_invalid_handle = 6,
    dos_insufficient_memory = 8,
    dos_no_more_files = 18,
    dos_read_fault = 30,
    dos_sharing_violation = 32,
    dos_disk_full = 39,
    dos_file_exists = 80,
};

DosError dos_last_error();

// Files.  All return -1 (or false) on failure and set dos_last_error().
int dos_open(const char* path, int mode);
// Create or truncate (DOS 3Ch) with attribute 0.  New files get mode 0666
// less the umask.
int dos_create(const char* path);
// Create a new unique file in a directory (DOS 5Ah).  `path` holds the
// directory, empty or ending in '/'; the generated name is appended to it.
// The file is made with O_EXCL and mode 0600 and never through a symbolic
// link.  `capacity` is the size of the path buffer.
int dos_create_unique(char* path, size_t capacity);
// Creates a work file that has no name in the directory `path` (empty, or
// ending in '/'), mode 0600: closing its handle, or the end of the program
// however it ends (SIGKILL included), deletes it, and nothing is left in the
// directory.  Where the file system can make a file without a name
// (O_TMPFILE) none is ever made; elsewhere the file is made under a unique
// name as dos_create_unique makes it, and the name is removed before the
// call returns.  `path` is left as it is, except when that name could not be
// removed: then the name is appended, as dos_create_unique appends it, and
// the caller deletes the file by it.
int dos_create_unnamed(char* path, size_t capacity);
// Creates a file that has no name, mode 0600, in the directory of `path`
// (the name it is to get), for a file that is to be given a name once it is
// complete (dos_name_unnamed): a run killed before that leaves nothing.
// -1 where the file system can't make such a file, or on any other
// failure: the caller then makes the file under its name.
int dos_create_unnamed_beside(const char* path);
// Gives the file without a name `handle` (from dos_create_unnamed_beside)
// the name `path` while no file has it; when one has, a unique name in the
// same directory, which replaces the name in `path` (of `capacity` bytes).
// False when no name could be given: the file still has none.
bool dos_name_unnamed(int handle, char* path, size_t capacity);
// One read; returns the count read, 0 at end of file, -1 on error.
// Reading standard input from a terminal delivers one edited line ending in
// CR LF, as the DOS console does.
long dos_read(int handle, void* buffer, size_t count);
// One write; returns the count written, -1 on error.  A count of 0
// truncates the file at its current position, as DOS does.
long dos_write(int handle, const void* buffer, size_t count);
// The origins of a seek, numbered as DOS numbers them.
constexpr int kSeekStart = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;
// Seeks from origin kSeekStart, kSeekCurrent or kSeekEnd; returns the new
// position or -1.
int64_t dos_seek(int handle, int64_t offset, int origin);
bool dos_close(int handle);
// Copies up to `count` bytes from the position of `from` to the position of
// `to` (both advance) without passing them through the caller.  Returns the
// count copied; fewer than asked, or 0, where the kernel can't or won't
// (another file system, a full disk, a pipe): the caller copies the rest
// with reads and writes, which report any error.
long long dos_copy_range(int from, int to, uint64_t count);
// Starts writing the given bytes of a file to the disk without waiting for
// them (a hint; nothing is reported).
void dos_start_write_back(int handle, uint64_t offset, uint64_t count);
// Flush a file's data to the disk (commit file, DOS 68h).
bool dos_commit(int handle);
bool dos_delete(const char* path);
// Rename; replaces an existing target atomically.
bool dos_rename(const char* from, const char* to);

// Attributes (DOS 4300h / 4301h).  Get returns -1 on failure.
int dos_get_attributes(const char* path);
bool dos_set_attributes(const char* path, uint8_t attributes);

// File date and time (DOS 5700h / 5701h) through an open handle.
bool dos_get_file_time(int handle, uint16_t* date, uint16_t* time);
bool dos_set_file_time(int handle, uint16_t date, uint16_t time);
// The DOS date and time (local time, fields clamped as dos_set_file_time
// does) as seconds since 1970-01-01 00:00 UTC; false when the system cannot
// say.
bool dos_time_to_seconds(uint16_t date, uint16_t time, int64_t* seconds);

// The wildcard rule of the directory search (common/wildcard.h): true when
// `name` matches `pattern` ('*' and '?' in a base and an extension after
// the dot, after the last dot in a name with several).  Exact byte
// comparison: callers upper-case both sides.
bool dos_wild_match(const char* pattern, const char* name);

// Directory search (DOS 4Eh / 4Fh).  The pattern is a directory part
// (empty, or ending in '/' or ':') followed by a name pattern matched with
// dos_wild_match against the upper-cased on-disk names.
// There are no drive letters: with "X:" before the name pattern the search
// finds the names beginning with "X:" and reports the rest of each, so the
// pattern's directory part joined to a reported name opens that file.
// `attribute_mask` selects as DOS does: normal files always; hidden, system
// and directory entries only when their bit is in the mask ('.' and '..'
// included).  Entries are reported in ascending byte order of their on-disk
// names.  Only files and directories are reported: not pipes, devices or
// dangling links, and not a symbolic link to a directory (a search that
// entered it could loop for ever); dos_find_passed_over (dos_identity.h)
// says which of those it matched.  A search that has found nothing has no
// state to release.  It ends with dos_file_not_found (find-first) or
// dos_no_more_files (find-next) when there is nothing (more) to report; any
// other error means the directory could not be read (dos_access_denied for
// one this user may not read, dos_too_many_files, dos_read_fault).
struct DosFindData {
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint64_t size;        // full size; callers check it against the 32-bit limit
    char name[256];       // upper-cased, NUL-terminated
    char disk_name[256];  // the same name as it is on the disk
    void* state;          // owned by the layer; released when the search ends
};
bool dos_find_first(const char* pattern, uint8_t attribute_mask, DosFindData* found);
bool dos_find_next(DosFindData* found);
// Ends a search before dos_find_next has reported its end.
void dos_find_close(DosFindData* found);

// Free bytes on the file system that holds `path` (statvfs); a path with
// no directory part means the current directory.
uint64_t dos_disk_free(const char* path);

// DOS version: major*256 + minor.  5.0 unless HOARDEX_DOS_VERSION is set
// (for example to 2 or 2.11), which lets the DOS 2 branches be exercised.
unsigned dos_version();
// DOS 3.0, the first with sharing modes and a temporary-file call.
constexpr unsigned kDosVersion30 = 0x0300;
// The switch character: '-' here, so a path starting with '/' is a name.
char dos_switch_char();
// An environment variable, or nullptr.
const char* dos_getenv(const char* name);

// Keyboard status check (DOS 0Bh): gives a pending Ctrl-Break its chance.
void dos_check_break();

// Ctrl-Break handling.  The handler returns true to let the run go on and
// false to end the program as an interrupted program (the signal is raised
// again with its default action).
using DosBreakHandler = bool (*)();
void dos_install_break(DosBreakHandler handler);
// Makes the calling thread a helper of the main thread: the break signals
// are blocked on it, so that they reach the main thread, and the layer's
// calls on it never run the break handler (the main thread's calls do).
void dos_become_helper_thread();
// Blocks (true) or unblocks (false) the break signals on the calling thread.
// The main thread blocks them while it starts a helper, so that the helper
// starts with them blocked: a break that arrives then waits for the main
// thread instead of running the handler on the new thread.
void dos_block_breaks(bool blocked);

// The number of processors this process may run on (at least 1).
unsigned dos_processor_count();
// How many files the process may have open at once (its handle table).
unsigned dos_handle_limit();

// The standard handles.
constexpr int kStdIn = 0;
constexpr int kStdOut = 1;

// Ends the program with an exit code.  Runs the registered exit hook first
// (the console writer uses it to flush its buffer).
[[noreturn]] void dos_exit(int code);
using DosExitHook = void (*)();
void dos_set_exit_hook(DosExitHook hook);

// Creates a new file that must not exist yet (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600: nobody else can open it while it is written; dos_give_owner
// gives it its final mode), resolving the directory part case-insensitively.
// Returns -1 (dos_file_exists) when the name is taken, so that a symbolic
// link or a left-over file is never written through.
int dos_create_new(const char* path);
// True when the handle is a character device such as a terminal (DOS IOCTL
// 4400h), false for a file or a pipe.
bool dos_is_device(int handle);
// True when the handle is a terminal (not a file, a pipe or another device
// such as /dev/null).
bool dos_is_terminal(int handle);

// Runs that change one archive take turns.  dos_lock_archive follows the
// symbolic links of `path` to the file it names, sets `target` to that
// file's name and locks it (an existing archive, or the name of one to be
// made) for the rest of the program; a run that finds it locked waits,
// calling `on_wait` once, for at most `wait_seconds`.  After any wait the
// links are followed again and the lock is taken again on what the name
// leads to then, until the name leads to the file locked.  Locks are
// released by the system when the program ends in any way, so none
// outlives its run.  dos_lock_unsupported: the file system cannot lock
// (ENOLCK, EOPNOTSUPP); `target` is set and the run goes on unlocked.
enum DosLock { dos_lock_taken, dos_lock_timed_out, dos_lock_unavailable, dos_lock_unsupported };
using DosWaitNotice = void (*)();
DosLock dos_lock_archive(const char* path, unsigned wait_seconds, DosWaitNotice on_wait, std::string* target);
// False when this program holds the lock of an archive and `handle` is
// open on another file (the name was given to another file between the
// lock and the open).
bool dos_handle_is_locked_file(int handle);
// Lets go of every lock this program took, for a caller that runs the
// archiver more than once in one process (the fuzz target).
void dos_release_locks();
// Keeps runs that are starting from loading any archive in the directory of
// `path` until this program ends, and lets go of the archive's lock (whose
// descriptor would keep the deleted file's space in use): for a run that
// deletes the archive and writes it again.
void dos_hold_directory(const char* path);
// The file that `path` names once symbolic links are followed (the path
// itself when it is no link); a dangling link gives the name it points to.
std::string dos_link_target(const char* path);

// What a replacement of a file must keep of it: mode (with the set-group-ID
// bit), owner, group, and the number of its names.
struct DosOwner {
    bool known = false;
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned long links = 0;
};
bool dos_get_owner(int handle, DosOwner* owner);
// Gives a file the owner and group of `owner` where this process may, and
// its mode; without the group, no group permission.  Without `owner` (a new
// archive) the mode is that of a newly created file, 0666 less the umask.
void dos_give_owner(int handle, const DosOwner* owner);
// Renames `from` to `to` only when no file has the name `to`; fails with
// dos_file_exists when one has.
bool dos_rename_new(const char* from, const char* to);

// What proves that the file a name leads to is still the archive a run
// loaded: its identity, size, and modification and change times.
struct DosArchiveState {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
};
bool dos_archive_state(int handle, DosArchiveState* state);
// True when `path` (no link followed) is a regular file in `loaded`'s state.
bool dos_is_loaded_archive(const char* path, const DosArchiveState& loaded);
// Puts the finished file `from` (open as `from_handle`) in the place of
// `to`, but only when the file it replaces is `loaded`, unchanged; the file
// replaced is deleted.  dos_replace_changed: `to` is another file, or was
// changed; nothing was replaced or deleted (`from` is again the finished
// file).  dos_replace_kept: as changed, but a file that came out of `to`
// could not be put back and is kept under the name set in `kept` (it may be
// `from`'s name: then it is not the finished file).  dos_replace_failed:
// nothing done, dos_last_error says why.
enum DosReplace { dos_replaced, dos_replace_changed, dos_replace_kept, dos_replace_failed };
DosReplace dos_replace_loaded(const char* from, int from_handle, const char* to, const DosArchiveState& loaded,
                              std::string* kept);
// Commits a rename or deletion in the directory holding `path` to the disk.
bool dos_commit_directory(const char* path);
