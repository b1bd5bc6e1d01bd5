// Case-insensitive names.
//
// DOS names have no case; the archiver upper-cases every name it is given.
// A path is therefore resolved one component at a time: a component that
// exists under its own name is taken as it is, otherwise its directory is
// searched for a name that equals it with ASCII letters upper-cased (the
// first such name in byte order when there are several).  A component that
// is not found at all is kept as given, and so is everything after it.
#include <dirent.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/dos_internal.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names of one directory by their upper-cased form (the first in byte
// order when several fold together), kept while the directory is unchanged,
// so that opening many files of one directory reads it once.
struct DirNames {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {0, 0};
    std::unordered_map<std::string, std::string> by_upper;
};

bool same_state(const DirNames& names, const struct stat& st) {
    return names.device == st.st_dev && names.inode == st.st_ino && names.changed.tv_sec == st.st_mtim.tv_sec &&
           names.changed.tv_nsec == st.st_mtim.tv_nsec;
}

void read_names(const std::string& dir, const struct stat& st, DirNames& names) {
    names.by_upper.clear();
    names.device = st.st_dev;
    names.inode = st.st_ino;
    names.changed = st.st_mtim;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string candidate = e->d_name;
        auto [at, added] = names.by_upper.emplace(layer_upper(candidate), candidate);
        if (!added && candidate < at->second) at->second = candidate;
    }
    closedir(d);
}

// The on-disk name in `dir` that equals `name` ignoring case, or empty.
// A name not found in a kept listing is looked for once more in a fresh
// one, since a file made within the directory's last time step doesn't
// change its time.
std::string find_other_case(const std::string& dir, const std::string& name) {
    // Helper threads that compress files open them too.
    static std::mutex cache_lock;
    std::lock_guard<std::mutex> hold(cache_lock);
    static std::unordered_map<std::string, DirNames> cache;
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return {};
    DirNames& names = cache[dir];
    bool fresh = !same_state(names, st);
    if (fresh) read_names(dir, st, names);
    std::string wanted = layer_upper(name);
    auto at = names.by_upper.find(wanted);
    if (at == names.by_upper.end() && !fresh) {
        read_names(dir, st, names);
        at = names.by_upper.find(wanted);
    }
    return at == names.by_upper.end() ? std::string() : at->second;
}

}  // namespace

std::string layer_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string layer_last_component(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The resolution one component at a time, for a path that does not exist
// as given (or was not looked at).
std::string resolve_by_components(const std::string& path, bool* found_other_case) {
    std::string out;
    bool searching = true;  // false once a component was not found
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string component = path.substr(start, end - start);
        bool last = slash == std::string::npos;
        if (searching && !component.empty() && component != "." && component != "..") {
            if (!exists(out + component)) {
                std::string other = find_other_case(out, component);
                if (other.empty()) {
                    searching = false;
                } else {
                    component = other;
                    if (last && found_other_case) *found_other_case = true;
                }
            }
        }
        out += component;
        if (last) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

std::string layer_resolve_noting_case(const std::string& path, bool* found_other_case) {
    if (found_other_case) *found_other_case = false;
    if (path.empty() || exists(path)) return path;
    return resolve_by_components(path, found_other_case);
}

std::string layer_resolve(const std::string& path) { return layer_resolve_noting_case(path, nullptr); }

std::string layer_resolve_missing(const std::string& path) {
    if (path.empty()) return path;
    return resolve_by_components(path, nullptr);
}
