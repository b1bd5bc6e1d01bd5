// The archive a user names, found on the disk as hoardex finds it: the name
// as typed, with the default extension, or in another case.
#include "unhoard/archive_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace {

bool is_file(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
}

// `path` with each component that doesn't exist as given replaced by the
// first name in its directory that equals it case-folded; empty when some
// component has no such name.
std::string resolve_case(const std::string& path) {
    std::string done = path.size() > 0 && path[0] == '/' ? "/" : "";
    size_t at = done.size();
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string component = path.substr(at, slash - at);
        at = slash + 1;
        if (component.empty()) continue;
        std::string here = done + component;
        if (!exists(here)) {
            DIR* d = opendir(done.empty() ? "." : done.c_str());
            if (!d) return "";
            std::string wanted = upper(component), best;
            while (struct dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (upper(name) == wanted && (best.empty() || name < best)) best = name;
            }
            closedir(d);
            if (best.empty()) return "";
            here = done + best;
        }
        done = here + (slash < path.size() ? "/" : "");
    }
    return done;
}

}  // namespace

std::string find_archive(const std::string& typed) {
    if (is_file(typed)) return typed;
    size_t slash = typed.rfind('/'), dot = typed.rfind('.');
    bool bare = dot == std::string::npos || (slash != std::string::npos && dot < slash);
    std::vector<std::string> tries;
    if (bare) tries = {typed + ".zip", typed + ".ZIP"};
    for (const std::string& t : tries)
        if (is_file(t)) return t;
    std::string folded = resolve_case(typed);
    if (is_file(folded)) return folded;
    if (bare) {
        folded = resolve_case(typed + ".ZIP");
        if (is_file(folded)) return folded;
    }
    return typed;
}
