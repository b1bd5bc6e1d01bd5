// Fixed-record files on POSIX: whole records read and written through file
// descriptors, as a DOS runtime's typed files offer them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

int open_record_file(const char* name) { return open(name, O_RDWR | O_CLOEXEC); }

int create_record_file(const char* name, bool* existed) {
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *existed = false;
        return fd;
    }
    if (errno != EEXIST) return -1;
    *existed = true;
    return open(name, O_RDWR | O_TRUNC | O_CLOEXEC);
}

bool read_record(int handle, uint8_t* record, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(handle, record + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_record(int handle, const uint8_t* record, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(handle, record + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void close_record_file(int handle) {
    if (handle >= 0) close(handle);
}

void remove_record_file(const char* name) { unlink(name); }
