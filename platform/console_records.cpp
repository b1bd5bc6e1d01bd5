// Fixed-record files on POSIX: whole records read and written through file
// descriptors, as a DOS runtime's typed files offer them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/links.h"
#include "platform/console.h"

// Moves whole records between memory and files through raw descriptors, starting at the
// descriptor's current position. Replacing a file takes another path: the record goes to a
// temporary file beside the target, which is then renamed over it, so the name leads to the old
// contents or the new, not a mixture.
int open_record_file(const char* name) { return open(name, O_RDWR | O_CLOEXEC); }

bool read_record(int handle, uint8_t* record, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(handle, record + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file fails too, even partway: with 10 bytes left of a 16-byte record, those 10
        // are already in the buffer.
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

namespace {

mode_t new_file_mode() {
    // The mask can only be read by setting it, hence the second call. A mask of 027 gives 0640.
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool replace_record_file(const char* name, const uint8_t* record, size_t size) {
    std::string target = follow_links(name);
    struct stat old;
    bool had_old = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".$" + std::to_string(getpid() % 100000) + "-" + std::to_string(attempt);
        // O_EXCL makes a taken name fail with EEXIST, which moves on to the next suffix.
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    mode_t mode = new_file_mode();
    if (had_old) {
        mode = old.st_mode & 07777;
        if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~static_cast<mode_t>(S_ISGID | 070);  // not the group's: not open to the group we got
    }
    // fchmod follows fchown, which can clear the set-ID bits; fsync precedes the rename so the
    // name never gets unsynced data.
    bool ok = write_record(fd, record, size) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failure.
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0) {
        // Keeping the slash turns "/x" into "/", not an empty name.
        std::string dir = target.rfind('/') == std::string::npos ? "." : target.substr(0, target.rfind('/') + 1);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }
    unlink(temp.c_str());
    return false;
}
