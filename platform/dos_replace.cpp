// Runs that change one archive take turns, and a finished archive takes the
// place of the old one keeping its owner, group, mode and links.
//
// The lock.  A run that changes an existing archive holds an exclusive
// flock on the archive's file, through a descriptor of its own that stays
// open until the program ends (closing the archive's handle does not let go
// of it).  A run that waits for that lock may find, once it has it, that the
// name now leads to another file (the holder renamed its new archive into
// place): it then starts again with that file.  A run that creates a new
// archive holds an exclusive flock on the directory that will hold it, from
// before it finds the name free until it ends; every run that has locked an
// archive also waits for a shared hold of that directory, so it never loads
// an archive that is still being put there.  No lock file exists, so
// nothing is left behind by any end, SIGKILL included: the kernel lets go of
// every flock of a process that ends.
//
// Where a file system cannot lock (some network file systems), the run goes
// on without the lock, as it always did.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/links.h"
#include "platform/dos_faults.h"
#include "platform/dos_internal.h"

namespace {

int archive_lock = -1;    // the locked archive
int directory_lock = -1;  // the directory locked while a new archive is made

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int open_for_lock(const std::string& path, int flags) {
    int fd = layer_retry([&] { return open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    return fd < 0 ? fd : layer_keep_off_standard(fd);
}

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

enum class Got { taken, timed_out, cannot_lock };

// Takes the flock `how` on `fd`, trying again every 50 ms until `deadline`;
// the break check runs between the tries.  `on_wait` is called once, before
// the first wait.
Got take(int fd, int how, double deadline, DosWaitNotice on_wait, bool* told) {
    for (;;) {
        if (flock(fd, how | LOCK_NB) == 0) return Got::taken;
        if (errno != EWOULDBLOCK && errno != EINTR) return Got::cannot_lock;
        if (now_seconds() >= deadline) return Got::timed_out;
        if (!*told && on_wait) {
            *told = true;
            on_wait();
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        layer_enter();
    }
}

bool same_file(int fd, const std::string& path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

mode_t creation_mask() {
    static mode_t mask = [] {
        mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

}  // namespace

std::string dos_link_target(const char* path) {
    layer_enter();
    return follow_links(layer_resolve(path));
}

DosLock dos_lock_archive(const char* path, unsigned wait_seconds, DosWaitNotice on_wait) {
    layer_enter();
    double deadline = now_seconds() + fault_lock_wait(wait_seconds);
    bool told = false;
    std::string name = layer_resolve(path);
    std::string dir = directory_of(name);
    for (;;) {
        int fd = open_for_lock(name, 0);
        if (fd >= 0) {
            Got got = take(fd, LOCK_EX, deadline, on_wait, &told);
            if (got != Got::taken) {
                close(fd);
                return got == Got::timed_out ? dos_lock_timed_out : dos_lock_unavailable;
            }
            // A new archive may still be being put in place in this directory.
            int dfd = open_for_lock(dir, O_DIRECTORY);
            if (dfd >= 0) {
                got = take(dfd, LOCK_SH, deadline, on_wait, &told);
                close(dfd);
                if (got == Got::timed_out) {
                    close(fd);
                    return dos_lock_timed_out;
                }
            }
            if (!same_file(fd, name)) {  // replaced meanwhile: lock what is there now
                close(fd);
                continue;
            }
            archive_lock = fd;
            return dos_lock_taken;
        }
        if (errno != ENOENT) return dos_lock_unavailable;  // the open of the archive says why
        int dfd = open_for_lock(dir, O_DIRECTORY);
        if (dfd < 0) return dos_lock_unavailable;
        Got got = take(dfd, LOCK_EX, deadline, on_wait, &told);
        if (got != Got::taken) {
            close(dfd);
            return got == Got::timed_out ? dos_lock_timed_out : dos_lock_unavailable;
        }
        struct stat st;
        if (lstat(name.c_str(), &st) == 0) {  // made meanwhile: take the archive's lock instead
            close(dfd);
            continue;
        }
        directory_lock = dfd;
        return dos_lock_taken;
    }
}

void dos_release_locks() {
    if (archive_lock >= 0) close(archive_lock);
    if (directory_lock >= 0) close(directory_lock);
    archive_lock = -1;
    directory_lock = -1;
}

void dos_hold_directory(const char* path) {
    layer_enter();
    if (directory_lock >= 0) return;
    int fd = open_for_lock(directory_of(layer_resolve(path)), O_DIRECTORY);
    if (fd < 0) return;
    bool told = false;
    if (take(fd, LOCK_EX, now_seconds() + 60, nullptr, &told) != Got::taken) {
        close(fd);
        return;
    }
    directory_lock = fd;
    // The old archive is deleted next; its space must come free then.  Runs
    // waiting for it find its name gone or leading to the copy, and wait for
    // the directory.
    if (archive_lock >= 0) {
        close(archive_lock);
        archive_lock = -1;
    }
}

bool dos_get_owner(int handle, DosOwner* owner) {
    layer_enter();
    struct stat st;
    owner->known = fstat(handle, &st) == 0;
    if (!owner->known) return false;
    owner->mode = st.st_mode & 07777;
    owner->uid = st.st_uid;
    owner->gid = st.st_gid;
    owner->links = st.st_nlink;
    return true;
}

void dos_give_owner(int handle, const DosOwner* owner) {
    layer_enter();
    if (!owner || !owner->known) {
        // A new archive: the mode any newly created file would get.
        fchmod(handle, 0666 & ~creation_mask());
        return;
    }
    mode_t mode = owner->mode;
    // The owner can be kept by a privileged process only, the group by any
    // member of it.  Without its group the file must not open itself to the
    // group that it got instead, so the group's bits go.
    if (fchown(handle, owner->uid, owner->gid) != 0) fchown(handle, static_cast<uid_t>(-1), owner->gid);
    struct stat st;
    if (fstat(handle, &st) != 0 || st.st_gid != owner->gid) mode &= ~static_cast<mode_t>(S_ISGID | 070);
    if (fstat(handle, &st) != 0 || st.st_uid != owner->uid) mode &= ~static_cast<mode_t>(S_ISUID);
    fchmod(handle, mode);
}

bool dos_rename_new(const char* from, const char* to) {
    layer_enter();
    if (fault_rename()) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    std::string source = layer_resolve(from);
    std::string target = layer_resolve(to);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        layer_fail(errno);
        return false;
    }
    // No RENAME_NOREPLACE here: a second name made with link(), which fails
    // on a taken name just as well, then the temporary name removed.
    if (link(source.c_str(), target.c_str()) == 0) {
        unlink(source.c_str());
        return true;
    }
    if (errno == EEXIST) {
        layer_fail(errno);
        return false;
    }
    // Neither (a file system without links): the directory lock held by
    // this run is what keeps other runs of this program from the name.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        layer_fail(EEXIST);
        return false;
    }
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        layer_fail(errno);
        return false;
    }
    return true;
}

bool dos_commit_directory(const char* path) {
    layer_enter();
    if (fault_commit_directory()) {
        layer_fail(EIO);
        return false;
    }
    std::string dir = directory_of(layer_resolve(path));
    int fd = open_for_lock(dir, O_DIRECTORY);
    if (fd < 0) {
        layer_fail(errno);
        return false;
    }
    bool ok = layer_retry([&] { return fsync(fd); }) == 0 || errno == EINVAL;
    int saved = errno;
    close(fd);
    if (!ok) layer_fail(saved);
    return ok;
}
