// Writing an extracted file: the directories below the target opened one by
// one without following links, the data into a temporary file in the
// entry's directory, which takes the entry's name (with its DOS date and
// its mode) only once it is complete; a directory entry's date and mode;
// an interrupt removes the temporary file.
#include "unhoard/extract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The temporary file being written, for the interrupt handler.
volatile sig_atomic_t pending_dir = -1;
// Has the same size as `temp` in begin_file, which is copied over whole; change both together.
char pending_name[64];

// Calls nothing but unlinkat and _exit, which may be used inside a signal handler. The exit status
// follows the shell's custom: SIGINT, number 2, gives 130.
void on_interrupt(int signal_number) {
    if (pending_dir >= 0) unlinkat(pending_dir, pending_name, 0);
    _exit(128 + signal_number);
}

// Reads errno, so it has to run before any cleanup call that could change it.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Sets both times of `fd` to the DOS date and time, taken as local time.
void set_dos_times(int fd, uint16_t dos_date, uint16_t dos_time) {
    // A date of 0x5865 splits into 44, 3 and 5: 5 March 2024, with tm_year 124 and tm_mon 2. A
    // time of 0x6C2A splits into 13, 33 and 10, which is 13:33:20, as seconds are stored halved.
    struct tm t {};
    t.tm_year = 80 + (dos_date >> 9);
    t.tm_mon = ((dos_date >> 5) & 15) - 1;
    t.tm_mday = dos_date & 31;
    t.tm_hour = dos_time >> 11;
    t.tm_min = (dos_time >> 5) & 63;
    t.tm_sec = (dos_time & 31) * 2;
    // Leaves it to mktime to work out whether summer time applied on that date.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    if (when != static_cast<time_t>(-1)) {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        futimens(fd, times);
    }
}

}  // namespace

void install_interrupt_cleanup() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

// Without `whole` the last component is left for the caller as the file's name, so the path must
// have at least one. `dir_fd` is set only on success and is then the caller's to close; `root`
// stays open.
Placed open_directories(int root, const SafePath& path, bool whole, int& dir_fd) {
    Placed p;
    int fd = dup(root);
    if (fd < 0) return {PlaceStatus::failed, system_error("the target directory")};
    size_t dirs = path.components.size() - (whole ? 0 : 1);
    std::string so_far;
    for (size_t i = 0; i < dirs; ++i) {
        const std::string& c = path.components[i];
        so_far += (so_far.empty() ? "" : "/") + c;
        int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is no failure: something else may have made the name since the first open,
            // and the second open decides whether it is a directory.
            if (mkdirat(fd, c.c_str(), 0777) != 0 && errno != EEXIST) {
                p = {PlaceStatus::failed, system_error("creating directory " + so_far)};
                close(fd);
                return p;
            }
            next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // The open has already failed; this look at the name only chooses the message.
            struct stat st;
            if (fstatat(fd, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                p = {PlaceStatus::refused, so_far + " is a symbolic link: not followed"};
            else if (errno == ENOTDIR || errno == ELOOP)
                p = {PlaceStatus::refused, so_far + " is not a directory"};
            else
                p = {PlaceStatus::failed, system_error("opening directory " + so_far)};
            close(fd);
            return p;
        }
        close(fd);
        fd = next;
    }
    dir_fd = fd;
    return p;
}

// `out` holds `dir_fd` from here on, after a refusal too: it stays open until discard_file or
// finish_file closes it.
Placed begin_file(int dir_fd, const std::string& name, bool overwrite, OutputFile& out) {
    out.dir_fd = dir_fd;
    out.name = name;
    struct stat st;
    // A symbolic link counts as an existing file, even when it points nowhere.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return {PlaceStatus::refused, "a directory of that name exists"};
        if (!overwrite) return {PlaceStatus::refused, "the file exists (-o overwrites)"};
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char temp[64];
        std::snprintf(temp, sizeof temp, ".unhoard-%d-%u-%lx", static_cast<int>(getpid()), attempt,
                      static_cast<unsigned long>(std::time(nullptr)) & 0xFFFFF);
        out.temp = temp;
        // The name is in place before `pending_dir` enables the handler, and both are set before
        // the file exists, so an interrupt just after its creation still removes it.
        std::memcpy(pending_name, temp, sizeof temp);
        pending_dir = dir_fd;
        out.fd = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out.fd >= 0) return {};
        pending_dir = -1;
        // Only a taken name is worth another attempt number.
        if (errno != EEXIST) break;
    }
    return {PlaceStatus::failed, system_error("creating the file")};
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, and callers need a reason to report.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Works at any stage and may be repeated, since each field is reset once released.
void discard_file(OutputFile& out) {
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    if (!out.temp.empty()) unlinkat(out.dir_fd, out.temp.c_str(), 0);
    pending_dir = -1;
    out.temp.clear();
    if (out.dir_fd >= 0) close(out.dir_fd);
    out.dir_fd = -1;
}

Placed finish_file(OutputFile& out, uint16_t dos_date, uint16_t dos_time, int mode, bool overwrite) {
    set_dos_times(out.fd, dos_date, dos_time);
    std::string mode_refused;
    if (mode >= 0 && fchmod(out.fd, static_cast<mode_t>(mode)) != 0) mode_refused = system_error("mode not restored");
    int fd = out.fd;
    // Cleared before the close, so that discard_file doesn't close the same number again.
    out.fd = -1;
    if (close(fd) != 0) {
        Placed p{PlaceStatus::failed, system_error("writing the file")};
        discard_file(out);
        return p;
    }
    int moved;
    if (overwrite) {
        moved = renameat(out.dir_fd, out.temp.c_str(), out.dir_fd, out.name.c_str());
    } else {
        // Checks and renames in one step, so a file that appeared since begin_file looked is kept.
        moved = renameat2(out.dir_fd, out.temp.c_str(), out.dir_fd, out.name.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: a link fails as well
            // when the name exists.
            moved = linkat(out.dir_fd, out.temp.c_str(), out.dir_fd, out.name.c_str(), 0);
            // The link gave the file a second name; the temporary one goes.
            if (moved == 0) unlinkat(out.dir_fd, out.temp.c_str(), 0);
        }
    }
    Placed p;
    if (moved != 0) {
        // The message is built before discard_file, whose calls may change errno.
        p = errno == EEXIST ? Placed{PlaceStatus::refused, "the file exists (-o overwrites)"}
                            : Placed{PlaceStatus::failed, system_error("naming the file")};
        discard_file(out);
        return p;
    }
    out.temp.clear();
    pending_dir = -1;
    close(out.dir_fd);
    out.dir_fd = -1;
    // The status stays ok: a mode that couldn't be set is only reported.
    p.why = mode_refused;
    return p;
}

// Belongs after the directory's contents are written, as adding a file to it changes its
// modification time again.
Placed set_directory_times(int root, const SafePath& path, uint16_t dos_date, uint16_t dos_time, int mode) {
    int fd = -1;
    Placed p = open_directories(root, path, true, fd);
    if (p.status != PlaceStatus::ok) return p;
    set_dos_times(fd, dos_date, dos_time);
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) p.why = system_error("mode not restored");
    close(fd);
    return p;
}
