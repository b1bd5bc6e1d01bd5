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

#include <string>

#include "platform/dos_internal.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The on-disk name in `dir` that equals `name` ignoring case, or empty.
std::string find_other_case(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string wanted = layer_upper(name);
    std::string best;
    while (struct dirent* e = readdir(d)) {
        std::string candidate = e->d_name;
        if (candidate.size() == wanted.size() && layer_upper(candidate) == wanted && (best.empty() || candidate < best))
            best = candidate;
    }
    closedir(d);
    return best;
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

std::string layer_resolve_noting_case(const std::string& path, bool* found_other_case) {
    if (found_other_case) *found_other_case = false;
    if (path.empty() || exists(path)) return path;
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

std::string layer_resolve(const std::string& path) { return layer_resolve_noting_case(path, nullptr); }
