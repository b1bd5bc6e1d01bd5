// File identity and state, and the letter-case twins of a name.
#include "platform/dos_identity.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_internal.h"

// Handle, path and open lookups all build their state here, so states taken by different routes
// can be compared field by field.
DosFileState layer_state_of(const struct stat& st) {
    DosFileState s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    s.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return s;
}

bool dos_handle_state(int handle, DosFileState* state) {
    layer_enter();
    struct stat st;
    if (fstat(handle, &st) != 0) {
        layer_fail(errno);
        return false;
    }
    *state = layer_state_of(st);
    return true;
}

bool dos_path_state(const char* path, DosFileState* state) {
    layer_enter();
    struct stat st;
    // stat follows symbolic links, so the state is that of the link's target, not of the link.
    if (stat(layer_resolve(path).c_str(), &st) != 0) {
        layer_fail(errno);
        return false;
    }
    // A directory, pipe or device counts as not found, although the name exists.
    if (!S_ISREG(st.st_mode)) {
        layer_fail_dos(dos_file_not_found);
        return false;
    }
    *state = layer_state_of(st);
    return true;
}

// Permissions and change time take no part, so a chmod between two looks still compares equal.
bool dos_same_state(const DosFileState& a, const DosFileState& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_seconds == b.mtime_seconds &&
           a.mtime_nanoseconds == b.mtime_nanoseconds;
}

// The exact name is among the results when it exists: with A.TXT and a.txt on disk, "d/a.txt"
// gives "d/A.TXT", then "d/a.txt".
std::vector<std::string> dos_case_twins(const char* path) {
    layer_enter();
    std::string text = path;
    size_t slash = text.rfind('/');
    std::string dir_part = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string wanted = layer_upper(layer_last_component(text));
    std::vector<std::string> twins;
    std::string dir = layer_resolve(dir_part);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    // No error is recorded here, so an unreadable directory looks the same as one without a match.
    if (!d) return twins;
    while (struct dirent* e = readdir(d))
        if (layer_upper(e->d_name) == wanted) twins.push_back(e->d_name);
    closedir(d);
    std::sort(twins.begin(), twins.end());
    // The prefix is the directory as the caller spelled it, not its resolved form.
    for (std::string& name : twins) name = dir_part + name;
    return twins;
}

// A last component not found on disk comes back as given.
std::string dos_disk_name(const char* path) {
    layer_enter();
    return layer_last_component(layer_resolve(path));
}
