// What the files of the DOS layer share among themselves: the break check
// that opens every call, the error state, case-insensitive path resolution,
// the attribute and date mappings, and the test hook for temporary names.
// Not for use outside platform/ (the layer's own tests excepted).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dos.h"

// Looks at the break flag and, when a break is pending, runs the installed
// handler; ends the program there when the handler says so.
void layer_enter();

// Runs a system call, retrying it after EINTR once the break check has had
// its turn (a break may end the program there).
template <typename Call>
auto layer_retry(Call call) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
        layer_enter();
    }
}

// A new file's descriptor, moved off the standard handles 0 to 2 should the
// system have handed one of them out (one was closed); -1 if that fails.
int layer_keep_off_standard(int fd);

// Remembers whether a handle the layer gave out is a regular file (only
// dos_open notes one as such), so that its reads need not ask the system
// again; dos_close forgets it.  A handle not noted is looked at on every
// read.  Handles the layer gives out are closed by dos_close only.
void layer_note_regular(int fd, bool regular);

// The identity, size and modification time of a file as stat gives them.
struct DosFileState;
DosFileState layer_state_of(const struct stat& st);

// One read of standard input when it is a terminal: one edited line ending
// in CR LF, handed out over as many reads as the caller's buffer needs.
long layer_read_console_line(void* buffer, size_t count);

// One read of standard input when it is a file or a pipe: the bytes as they
// are, except that a bare LF ending the input arrives as CR LF.
long layer_read_redirected(void* buffer, size_t count);

// Waits until a read of `fd` (a pipe or a terminal) would not block, running
// the break check as a break arrives.  A blocking read alone could miss a
// break that lands between the check on entry and the start of the read.
void layer_wait_readable(int fd);
// One read that may block: the wait above, then the read, again as often as
// a signal interrupts it.
ssize_t layer_read_waiting(int fd, void* buffer, size_t count);

// Records why a call failed.
void layer_fail(int error_number);
void layer_fail_dos(DosError error);

// The on-disk path for `path`: each component that does not exist under its
// own name is looked up case-insensitively in its directory.  Components not
// found are kept as given (so a file can be created under them).
std::string layer_resolve(const std::string& path);
// As layer_resolve, but reports whether the last component was found under
// another case.
std::string layer_resolve_noting_case(const std::string& path, bool* found_other_case);
// layer_resolve for a path that an open just failed to find as given (its
// every component is looked at; the whole path is not looked at again).
std::string layer_resolve_missing(const std::string& path);
// Whether the last path resolved in the directory part of `path` was found
// under another name, so that an open had better resolve it before trying
// the name as given (the result is the same either way).
bool layer_expects_other_case(const std::string& path);
// Records that `path` was found as given after all.
void layer_note_found_as_given(const std::string& path);
// ASCII a-z upper-cased; other bytes unchanged.
std::string layer_upper(const std::string& text);
// The last component of a path (the text after the last '/').
std::string layer_last_component(const std::string& path);

// The extended attribute that holds the archive and system bits.
constexpr const char* kDosAttrName = "user.hoardex.dosattr";

// The DOS attribute byte of the file at `path` whose stat is `st`; `name` is
// its on-disk name (for the hidden bit).
uint8_t layer_attributes_of(const std::string& path, const struct stat& st, const std::string& name);

// DOS packed date and time of a POSIX time (local time, clamped).
void layer_pack_time(time_t seconds, uint16_t* date, uint16_t* time);

// Tests only: makes the generated temporary names repeat from a seed.
void layer_seed_unique_names(uint64_t seed);
