// Reading, writing and seeking through a handle (DOS 3Fh, 40h, 42h).
//
// A write is one DOS call: it writes everything or reports how much went
// out; a full disk gives a short count, not an error.  A write of zero
// bytes cuts the file at the current position, as on DOS.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_faults.h"
#include "platform/dos_internal.h"

namespace {

bool is_disk_full(int error_number) {
    return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
}

// Cuts the file at the current position; devices and pipes have nothing
// to cut.
long truncate_here(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) {
        layer_fail(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return 0;
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here < 0 || layer_retry([&] { return ftruncate(handle, here); }) != 0) {
        layer_fail(errno);
        return -1;
    }
    return 0;
}

}  // namespace

long dos_read(int handle, void* buffer, size_t count) {
    layer_enter();
    if (handle == kStdIn)
        return isatty(kStdIn) ? layer_read_console_line(buffer, count) : layer_read_redirected(buffer, count);
    long allowed = fault_read_allowance(handle, count);
    if (allowed < 0) {
        layer_fail_dos(dos_access_denied);
        return -1;
    }
    ssize_t n = layer_read_waiting(handle, buffer, static_cast<size_t>(allowed));
    if (n < 0) {
        layer_fail(errno);
        return -1;
    }
    fault_note_read(handle, static_cast<size_t>(n));
    return static_cast<long>(n);
}

long dos_write(int handle, const void* buffer, size_t count) {
    layer_enter();
    if (count == 0) return truncate_here(handle);
    size_t allowed = fault_write_allowance(handle, count);
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = layer_retry([&] { return write(handle, p + done, allowed - done); });
        if (n < 0) {
            int error_number = errno;
            fault_note_written(handle, done);
            if (done > 0 || is_disk_full(error_number)) {
                layer_fail(error_number);
                return static_cast<long>(done);  // a short count, as from a full disk
            }
            layer_fail(error_number);
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    fault_note_written(handle, done);
    if (done < count) layer_fail_dos(dos_disk_full);
    return static_cast<long>(done);
}

int64_t dos_seek(int handle, int64_t offset, int origin) {
    layer_enter();
    int whence = origin == kSeekStart     ? SEEK_SET
                 : origin == kSeekCurrent ? SEEK_CUR
                 : origin == kSeekEnd     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        layer_fail(EINVAL);
        return -1;
    }
    off_t at = lseek(handle, static_cast<off_t>(offset), whence);
    if (at < 0) {
        layer_fail(errno);
        return -1;
    }
    return static_cast<int64_t>(at);
}
