// Unique temporary files (DOS 5Ah), and work files without a name.
//
// The name is eight characters of letters and digits drawn from a generator
// seeded by the clock and the process; a name that is taken is drawn again.
// The file is made with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so an
// existing file, and a symbolic link planted under the name above all, is
// never opened: only a file this call made itself is returned.
//
// A work file is made with O_TMPFILE, so that it never has a name; on a
// file system that can't do that it is made under a unique name that is
// removed at once.  The temporary archive is made with O_TMPFILE too, but
// given a name with linkat once it is complete.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/dos_faults.h"
#include "platform/dos_internal.h"

namespace {

constexpr int kAttempts = 1000;
constexpr size_t kNameLength = 8;

uint64_t generator = 0;
bool seeded = false;
// The generator is shared by every thread that makes temporary files.
std::mutex generator_lock;

// splitmix64: every seed gives a long sequence with no short cycles.
uint64_t next_random() {
    uint64_t z = (generator += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

void seed_once() {
    if (seeded) return;
    seeded = true;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    generator ^= static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(getpid()) << 40);
}

void draw_name(char* out) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t r;
    {
        std::lock_guard<std::mutex> hold(generator_lock);
        seed_once();
        r = next_random();
    }
    for (size_t i = 0; i < kNameLength; ++i) {
        out[i] = kChars[r % 36];
        r /= 36;
    }
    out[kNameLength] = '\0';
}

}  // namespace

void layer_seed_unique_names(uint64_t seed) {
    std::lock_guard<std::mutex> hold(generator_lock);
    seed_once();
    generator = seed;
}

namespace {

// Makes a new file under a drawn name in the directory `dir` (as on disk,
// empty or ending in '/'); the name goes to `name`.  -1 with errno set on
// failure.
int create_under_unique_name(const std::string& dir, char* name) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        draw_name(name);
        std::string full = dir + name;
        int fd =
            layer_retry([&] { return open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        fd = layer_keep_off_standard(fd);
        if (fd < 0) {
            int error = errno;
            unlink(full.c_str());
            errno = error;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether open refused O_TMPFILE because the file system (or the kernel)
// can't make a file without a name.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The checks before a work file is made in the directory `path` names
// (which must have room for a name after it): false, with the error set,
// when the file is not to be made; `dir` the directory resolved.
bool start_creating(const char* path, size_t capacity, std::string* dir) {
    layer_enter();
    if (fault_create_unique()) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    if (std::strlen(path) + kNameLength + 1 > capacity) {
        layer_fail(ENAMETOOLONG);
        return false;
    }
    *dir = layer_resolve(path);
    return true;
}

}  // namespace

int dos_create_unique(char* path, size_t capacity) {
    size_t dir_length = std::strlen(path);
    std::string dir;
    if (!start_creating(path, capacity, &dir)) return -1;
    char name[kNameLength + 1];
    int fd = create_under_unique_name(dir, name);
    if (fd < 0) {
        layer_fail(errno);
        return -1;
    }
    // The caller's path keeps its directory as given, plus the new name.
    std::memcpy(path + dir_length, name, kNameLength + 1);
    fault_created((dir + name).c_str());
    return fd;
}

int dos_create_unnamed(char* path, size_t capacity) {
    size_t dir_length = std::strlen(path);
    std::string dir;
    if (!start_creating(path, capacity, &dir)) return -1;
    int fd = -1;
    if (!fault_no_unnamed_files()) {
        std::string where = dir.empty() ? "." : dir;
        fd = layer_retry([&] { return open(where.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600); });
        if (fd < 0 && !no_unnamed_files(errno)) {
            layer_fail(errno);
            return -1;
        }
        if (fd >= 0) {
            fd = layer_keep_off_standard(fd);
            if (fd < 0) {
                layer_fail(errno);
                return -1;
            }
        }
    }
    if (fd < 0) {
        // The name lives only as long as these few calls.
        char name[kNameLength + 1];
        fd = create_under_unique_name(dir, name);
        if (fd < 0) {
            layer_fail(errno);
            return -1;
        }
        std::string full = dir + name;
        if (fault_delete(full.c_str()) || unlink(full.c_str()) != 0) {
            std::memcpy(path + dir_length, name, kNameLength + 1);
            fault_created(full.c_str());
            return fd;
        }
    }
    // The fault tests know such a file by the name "(UNNAMED)".
    fault_created((dir + "(UNNAMED)").c_str());
    return fd;
}

namespace {

// The directory part of `path` (as on disk), "." when it has none.
std::string directory_part(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the file `fd`, which has no name, the name `full` unless a file has
// it: by the handle itself, or through /proc where the caller may not link
// a handle (AT_EMPTY_PATH wants a privilege).  -1 with errno set on failure.
int link_handle(int fd, const std::string& full) {
    if (linkat(fd, "", AT_FDCWD, full.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    std::string own = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, own.c_str(), AT_FDCWD, full.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

int dos_create_unnamed_beside(const char* path) {
    layer_enter();
    if (fault_named_archive()) return -1;
    std::string dir = directory_part(layer_resolve(path));
    // No O_EXCL: the file is to be given a name at the end.
    int fd = layer_retry([&] { return open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd < 0) return -1;
    return layer_keep_off_standard(fd);
}

bool dos_name_unnamed(int handle, char* path, size_t capacity) {
    layer_enter();
    std::string full = layer_resolve(path);
    if (link_handle(handle, full) == 0) {
        fault_created(full.c_str());
        return true;
    }
    if (errno != EEXIST) {
        layer_fail(errno);
        return false;
    }
    if (fault_create_unique()) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    // The name is another file's (one a killed run left): a unique name in
    // the same directory, as the named form takes one.
    std::string given = path;
    size_t slash = given.rfind('/');
    size_t dir_length = slash == std::string::npos ? 0 : slash + 1;
    std::string dir = directory_part(full);
    if (dir != "/") dir += '/';
    if (slash == std::string::npos) dir.clear();
    if (dir_length + kNameLength + 1 > capacity) {
        layer_fail(ENAMETOOLONG);
        return false;
    }
    char name[kNameLength + 1];
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        draw_name(name);
        if (link_handle(handle, dir + name) == 0) {
            std::memcpy(path + dir_length, name, kNameLength + 1);
            fault_created((dir + name).c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    layer_fail(errno);
    return false;
}
