// Reads that may wait: a pipe, a terminal or a named pipe is waited on with
// the break check beside the wait, a regular file is read at once.  Which
// handles are regular files is noted as they are opened, so that their
// reads need not ask the system.  dos_read and the standard-input reader
// (dos_stdin.cpp) both read through here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/dos_internal.h"

namespace {

// Handles known to be regular files (see layer_note_regular).  Handles are
// the process's, and helper threads open, read and close files while the
// main thread does: each entry is atomic.  A handle that passes from one
// thread to another passes under a lock, which orders its note before the
// other thread's reads; a handle is forgotten before it is closed, so no
// later owner of the number sees an old note.
constexpr int kNotedHandles = 1024;
std::atomic<bool> noted_regular[kNotedHandles];

bool known_regular(int fd) {
    return fd >= 0 && fd < kNotedHandles && noted_regular[fd].load(std::memory_order_relaxed);
}

}  // namespace

void layer_note_regular(int fd, bool regular) {
    if (fd >= 0 && fd < kNotedHandles) noted_regular[fd].store(regular, std::memory_order_relaxed);
}

ssize_t layer_read_waiting(int fd, void* buffer, size_t count) {
    struct stat st;
    bool may_block = !known_regular(fd) && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    // A non-blocking handle (a named pipe, see dos_open) is read first and
    // waited on only while it has a writer but no data: waiting first on a
    // pipe that never had a writer would never end.
    int status = may_block ? fcntl(fd, F_GETFL) : -1;
    bool read_first = status != -1 && (status & O_NONBLOCK) != 0;
    for (;;) {
        if (may_block && !read_first) layer_wait_readable(fd);
        ssize_t n = read(fd, buffer, count);
        if (n >= 0) return n;
        if (read_first && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            layer_wait_readable(fd);
            continue;
        }
        if (errno != EINTR) return n;
        layer_enter();
    }
}
