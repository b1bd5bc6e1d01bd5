// Opening, creating, closing, deleting and renaming files (DOS 3Ch, 3Dh,
// 3Eh, 41h, 56h, 5Bh, 68h and the device check of 4400h).
//
// Every path goes through case-insensitive resolution.  A handle returned
// here is never one of the standard handles 0 to 2: when one of those was
// closed and the system hands it out again, the file moves to a higher
// handle and /dev/null takes the standard one, so that a caller never
// mistakes a file for "never opened" (0) or writes console output into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

#include "platform/dos_faults.h"
#include "platform/dos_identity.h"
#include "platform/dos_internal.h"

int layer_keep_off_standard(int fd) {
    constexpr int kFirstFree = 3;
    if (fd < 0 || fd >= kFirstFree) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
    int saved = errno;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, fd);  // also lets go of this handle's hold on the file
        close(null);
    } else {
        close(fd);
    }
    errno = saved;
    return high;
}

namespace {

int open_resolved(const std::string& path, int flags, mode_t mode) {
    int fd = layer_retry([&] { return open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) {
        layer_fail(errno);
        return -1;
    }
    fd = layer_keep_off_standard(fd);
    if (fd < 0)
        layer_fail(errno);
    else
        layer_note_regular(fd, false);
    return fd;
}

// The open of dos_open and dos_open_with_state; `st` and `known` give what
// the look at the new handle found.
int open_for_dos(const char* path, int mode, struct stat* st, bool* known) {
    layer_enter();
    *known = false;
    int access = mode & 3;
    if (access == 3) {
        layer_fail_dos(dos_access_denied);
        return -1;
    }
    if (fault_open(path)) {
        layer_fail(fault_open_error());
        return -1;
    }
    // Sharing modes (0x70) need no enforcement: this program is the only user.
    int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
    // A DOS open never waits: a named pipe put where a file was (after the
    // scan saw the file) would otherwise block the open until some writer
    // came.  A pipe stays non-blocking, so that a read of one that has no
    // writer finds its end at once (dos_read waits for the data of one that
    // has); anything else but a regular file (to which the flag means
    // nothing) is blocking again once open.
    //
    // A path that exists as given is its own resolution, so the open is
    // tried under the exact name first; only a name not found that way is
    // resolved one component at a time.  Where the names of a directory
    // were last found in another case, the resolution comes first instead
    // (it gives the name as given when that exists); should the file it
    // names not open, the open starts again the usual way.
    int fd = -1;
    bool resolved_first = layer_expects_other_case(path);
    if (resolved_first) {
        std::string resolved = layer_resolve_missing(path);
        fd = layer_retry([&] { return open(resolved.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0); });
    }
    if (fd < 0) {
        fd = layer_retry([&] { return open(path, flags | O_NONBLOCK | O_CLOEXEC, 0); });
        if (fd >= 0 && resolved_first) layer_note_found_as_given(path);
    }
    if (fd >= 0) {
        fd = layer_keep_off_standard(fd);
        if (fd < 0) {
            layer_fail(errno);
            return -1;
        }
    } else if (errno == ENOENT || errno == ENOTDIR) {
        fd = open_resolved(layer_resolve_missing(path), flags | O_NONBLOCK, 0);
        if (fd < 0) return -1;
    } else {
        layer_fail(errno);
        return -1;
    }
    // DOS opens files, not directories.
    *known = fstat(fd, st) == 0;
    if (*known && S_ISDIR(st->st_mode)) {
        close(fd);
        layer_fail(EISDIR);
        *known = false;
        return -1;
    }
    bool regular = *known && S_ISREG(st->st_mode);
    if (!regular && !(*known && S_ISFIFO(st->st_mode))) {
        int status = fcntl(fd, F_GETFL);
        if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    layer_note_regular(fd, regular);
    return fd;
}

}  // namespace

int dos_open(const char* path, int mode) {
    struct stat st;
    bool known;
    return open_for_dos(path, mode, &st, &known);
}

int dos_open_with_state(const char* path, int mode, DosOpenedFile* opened) {
    struct stat st;
    bool known;
    int fd = open_for_dos(path, mode, &st, &known);
    *opened = DosOpenedFile{};
    if (fd >= 0 && known) {
        opened->state_known = true;
        opened->sized = S_ISREG(st.st_mode) && st.st_size > 0 && st.st_blocks > 0;
        opened->state = layer_state_of(st);
    }
    return fd;
}

int dos_create(const char* path) {
    layer_enter();
    // An existing file of any case is truncated; a new one takes the name as
    // given.  The mode is 0666 less the umask.
    int fd = open_resolved(layer_resolve(path), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return -1;
    fault_created(path);
    // Attribute 0: no system bit survives from an earlier file of that name;
    // the archive bit reads as set on a file just written.
    fremovexattr(fd, kDosAttrName);
    return fd;
}

int dos_create_new(const char* path) {
    layer_enter();
    bool other_case = false;
    std::string resolved = layer_resolve_noting_case(path, &other_case);
    if (other_case) {  // the name is taken, in another case
        layer_fail_dos(dos_file_exists);
        return -1;
    }
    int fd = open_resolved(resolved, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) fault_created(path);
    return fd;
}

bool dos_close(int handle) {
    layer_enter();
    // A close interrupted by a signal has still released the handle, so it
    // is not retried.
    layer_note_regular(handle, false);
    if (close(handle) != 0 && errno != EINTR) {
        layer_fail(errno);
        return false;
    }
    layer_enter();
    return true;
}

bool dos_commit(int handle) {
    layer_enter();
    if (layer_retry([&] { return fsync(handle); }) != 0 && errno != EINVAL) {
        layer_fail(errno);  // EINVAL: a pipe or a device, nothing to flush
        return false;
    }
    return true;
}

bool dos_delete(const char* path) {
    layer_enter();
    if (fault_delete(path)) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    std::string resolved = layer_resolve(path);
    struct stat st;
    if (lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        layer_fail(EISDIR);  // DOS deletes files only
        return false;
    }
    if (unlink(resolved.c_str()) != 0) {
        layer_fail(errno);
        return false;
    }
    return true;
}

bool dos_rename(const char* from, const char* to) {
    layer_enter();
    if (fault_rename()) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    // The target may exist in another case: that file is the one replaced,
    // atomically, so the name always leads to a whole file.
    if (std::rename(layer_resolve(from).c_str(), layer_resolve(to).c_str()) != 0) {
        layer_fail(errno);
        return false;
    }
    return true;
}

bool dos_is_device(int handle) {
    layer_enter();
    struct stat st;
    return fstat(handle, &st) == 0 && S_ISCHR(st.st_mode);
}

bool dos_is_terminal(int handle) {
    layer_enter();
    return isatty(handle) == 1;
}
