// Runs that change one archive take turns, and a finished archive takes the
// place of the old one keeping its owner, group, mode and links.
//
// The lock.  A run that changes an existing archive holds an exclusive
// flock on the archive's file, through a descriptor of its own that stays
// open until the program ends (closing the archive's handle does not let go
// of it).  A run that waits for that lock may find, once it has it, that the
// name now leads to another file (the holder renamed its new archive into
// place, or a symbolic link on the way was pointed elsewhere): it then
// follows the links again and starts again with that file.  A run that creates a new
// archive holds an exclusive flock on the directory that will hold it, from
// before it finds the name free until it ends; every run that has locked an
// archive also waits for a shared hold of that directory, so it never loads
// an archive that is still being put there.  No lock file exists, so
// nothing is left behind by any end, SIGKILL included: the kernel lets go of
// every flock of a process that ends.
//
// Where a file system cannot lock (some network file systems), the run goes
// on without the lock, and says so.  Nor does a lock join runs that reach
// one directory through two views of it (a FUSE mirror): the commit
// (dos_replace_loaded) therefore never trusts the lock, and proves that the
// file it replaces is the archive the run loaded.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    switch (fault_lock()) {
        case FaultLock::none: break;
        case FaultLock::no_op: return Got::taken;
        case FaultLock::fails: return Got::cannot_lock;
    }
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

DosLock dos_lock_archive(const char* path, unsigned wait_seconds, DosWaitNotice on_wait, std::string* target) {
    layer_enter();
    double deadline = now_seconds() + fault_lock_wait(wait_seconds);
    bool told = false;
    // Everything that a wait may have made stale (where the links lead, the
    // file to lock, its directory) is found again on every turn of this
    // loop, and a lock is kept only when, after it was taken, the name still
    // leads to the file locked.
    for (;;) {
        std::string name = follow_links(layer_resolve(path));
        std::string dir = directory_of(name);
        *target = name;
        int fd = open_for_lock(name, 0);
        if (fd >= 0) {
            Got got = take(fd, LOCK_EX, deadline, on_wait, &told);
            if (got != Got::taken) {
                close(fd);
                if (got == Got::timed_out) return dos_lock_timed_out;
                return dos_lock_unsupported;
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
            std::string again = follow_links(layer_resolve(path));
            if (again != name || !same_file(fd, again)) {  // re-pointed or replaced meanwhile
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
            return got == Got::timed_out ? dos_lock_timed_out : dos_lock_unsupported;
        }
        struct stat st;
        std::string again = follow_links(layer_resolve(path));
        if (again != name || lstat(name.c_str(), &st) == 0) {  // made or re-pointed meanwhile
            close(dfd);
            continue;
        }
        directory_lock = dfd;
        return dos_lock_taken;
    }
}

bool dos_handle_is_locked_file(int handle) {
    if (archive_lock < 0) return true;
    struct stat held, opened;
    return fstat(archive_lock, &held) == 0 && fstat(handle, &opened) == 0 && held.st_dev == opened.st_dev &&
           held.st_ino == opened.st_ino;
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
    owner->links = fault_link_count(st.st_nlink);
    // A FUSE mount keeps a file's attributes for a while: right after a run
    // gave a new archive its name with link() and unlink(), it still reports
    // both names.  A count of more than one is therefore asked for afresh.
    struct statx fresh;
    if (owner->links > 1 && statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_NLINK, &fresh) == 0 &&
        (fresh.stx_mask & STATX_NLINK))
        owner->links = fresh.stx_nlink;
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

namespace {

// What the checks of the commit look at.  Taken with AT_STATX_FORCE_SYNC:
// a FUSE mount keeps a file's attributes for a while and would answer from
// them (an old size or change time, a link count that is no longer true).
struct Look {
    bool regular = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
};

int64_t nanoseconds(const struct statx_timestamp& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool look_at(int dirfd, const char* path, int flags, Look* look) {
    struct statx sx;
    if (statx(dirfd, path, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) return false;
    look->regular = S_ISREG(sx.stx_mode);
    look->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    look->inode = sx.stx_ino;
    look->size = sx.stx_size;
    look->mtime_ns = nanoseconds(sx.stx_mtime);
    look->ctime_ns = nanoseconds(sx.stx_ctime);
    return true;
}
bool look_at_handle(int fd, Look* look) { return look_at(fd, "", AT_EMPTY_PATH, look); }
bool look_at_name(const std::string& path, Look* look) {
    return look_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, look);
}

// Whether `look` is the archive in `loaded`.  The change time is left out
// for a file that this run has just renamed: the rename itself sets it.
bool state_matches(const Look& look, const DosArchiveState& loaded, bool with_ctime) {
    return loaded.known && look.regular && look.device == loaded.device && look.inode == loaded.inode &&
           look.size == loaded.size && look.mtime_ns == loaded.mtime_ns &&
           (!with_ctime || look.ctime_ns == loaded.ctime_ns);
}

bool is_file_of(const Look& look, int handle) {
    Look own;
    return look_at_handle(handle, &own) && own.device == look.device && own.inode == look.inode;
}

int rename_with(const std::string& from, const std::string& to, unsigned flags) {
    if (fault_no_rename_flags()) {
        errno = EINVAL;
        return -1;
    }
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool flags_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Gives `from` the name `to` only while no file has that name: a second
// name made with link(), which fails on a taken name, then `from` removed;
// on a file system without links, a rename after a look at the name.
bool take_free_name(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// An empty file of this run beside `path`, named as `path` with its last
// character replaced by a digit, for the old archive to be moved to.
bool make_aside(const std::string& path, std::string* aside) {
    for (char c = '1'; c <= '9'; ++c) {
        std::string name = path;
        name.back() = c;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            *aside = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

bool dos_rename_new(const char* from, const char* to) {
    layer_enter();
    if (fault_rename()) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    std::string source = layer_resolve(from);
    std::string target = layer_resolve(to);
    if (rename_with(source, target, RENAME_NOREPLACE) == 0) return true;
    if (!flags_refused(errno)) {
        layer_fail(errno);
        return false;
    }
    // No RENAME_NOREPLACE here (a FUSE mount): link() and unlink().  Where
    // even links fail, the directory lock held by this run is what keeps
    // other runs of this program from the name.
    if (take_free_name(source, target)) return true;
    layer_fail(errno);
    return false;
}

bool dos_archive_state(int handle, DosArchiveState* state) {
    layer_enter();
    Look look;
    state->known = look_at_handle(handle, &look);
    if (!state->known) return false;
    state->device = look.device;
    state->inode = look.inode;
    state->size = look.size;
    state->mtime_ns = look.mtime_ns;
    state->ctime_ns = look.ctime_ns;
    return true;
}

bool dos_is_loaded_archive(const char* path, const DosArchiveState& loaded) {
    layer_enter();
    Look look;
    return look_at_name(layer_resolve(path), &look) && state_matches(look, loaded, true);
}

// The proof is made on the file that the replacement itself took away from
// the name, never on a look at the name made before it: renameat2 with
// RENAME_EXCHANGE swaps the finished file and whatever the name leads to in
// one step, and what came out, now under the finished file's name where no
// other run puts anything, is then compared with the loaded archive.  Had
// another run replaced or changed the archive at any moment before the
// swap, what came out is not the loaded archive unchanged, and a second
// swap gives that file its name back.  So no moment remains between check
// and replacement.  (The look at the name before the swap, with the change
// time that the swap itself sets, only turns an obvious case away early.)
//
// Where RENAME_EXCHANGE is refused (FUSE mounts, some network file
// systems), the old archive is first renamed aside to a name of this run,
// checked there, and the finished file then takes the name with link(),
// which fails when another file took the name meanwhile; a file that came
// out and is not the loaded archive gets its name back the same way.  No
// file is replaced unchecked there either; what remains is a moment in
// which the name leads to no file (a run starting then finds no archive,
// and its own new one cannot take the name while this run holds it, nor
// this one the name after it), and a SIGKILL in that moment leaves the old
// archive under the name aside.  Without links as well, the last step is a
// rename after a look at the name.
DosReplace dos_replace_loaded(const char* from, int from_handle, const char* to, const DosArchiveState& loaded,
                              std::string* kept) {
    layer_enter();
    if (fault_rename()) {
        layer_fail_dos(dos_access_denied);
        return dos_replace_failed;
    }
    std::string source = layer_resolve(from);
    std::string target = layer_resolve(to);
    Look st;
    if (!look_at_name(target, &st) || !state_matches(st, loaded, true)) return dos_replace_changed;
    if (rename_with(source, target, RENAME_EXCHANGE) == 0) {
        if (look_at_name(source, &st) && state_matches(st, loaded, false)) {
            unlink(source.c_str());
            return dos_replaced;
        }
        if (rename_with(source, target, RENAME_EXCHANGE) == 0 && look_at_name(source, &st) &&
            is_file_of(st, from_handle))
            return dos_replace_changed;
        *kept = source;
        return dos_replace_kept;
    }
    if (errno == ENOENT) return dos_replace_changed;
    if (!flags_refused(errno)) {
        layer_fail(errno);
        return dos_replace_failed;
    }
    std::string aside;
    if (!make_aside(source, &aside)) {
        layer_fail(errno);
        return dos_replace_failed;
    }
    if (std::rename(target.c_str(), aside.c_str()) != 0) {
        int error = errno;
        unlink(aside.c_str());
        if (error == ENOENT) return dos_replace_changed;
        layer_fail(error);
        return dos_replace_failed;
    }
    bool loaded_came_out = look_at_name(aside, &st) && state_matches(st, loaded, false);
    if (loaded_came_out && take_free_name(source, target)) {
        unlink(aside.c_str());
        return dos_replaced;
    }
    if (!loaded_came_out && take_free_name(aside, target)) return dos_replace_changed;
    *kept = aside;
    return dos_replace_kept;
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
