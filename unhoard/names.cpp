/*
 * Prepares entry names for two uses: escaped for display, and split into components that
 * extraction walks one by one. The second refuses a name rather than repair it when it would lead
 * elsewhere.
 */
#include "unhoard/names.h"

#include <cstdio>

std::string shown_name(const std::string& name) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up, such as UTF-8, pass through instead of comparing as
    // negative and being escaped.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The order matters: "C:\dir\a.txt" becomes "C:/dir/a.txt", then "/dir/a.txt", then "dir/a.txt".
// After a refusal `components` may hold a partial path.
bool make_safe_path(const std::string& name, SafePath& p) {
    p = SafePath{};
    if (name.find('\0') != std::string::npos) {
        p.refusal = "the name holds a NUL byte";
        return false;
    }
    std::string n = name;
    if (n.find('\\') != std::string::npos) {
        for (char& c : n)
            if (c == '\\') c = '/';
        p.changes.push_back("backslashes taken as directory separators");
    }
    if (n.size() >= 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'))) {
        p.changes.push_back(std::string("drive letter ") + n.substr(0, 2) + " dropped");
        n.erase(0, 2);
    }
    if (!n.empty() && n[0] == '/') {
        p.changes.push_back("leading \"/\" dropped: extracted below the target directory");
        n.erase(0, n.find_first_not_of('/') == std::string::npos ? n.size() : n.find_first_not_of('/'));
    }
    p.is_directory = !n.empty() && n.back() == '/';
    size_t at = 0;
    while (at <= n.size()) {
        size_t slash = n.find('/', at);
        if (slash == std::string::npos) slash = n.size();
        std::string c = n.substr(at, slash - at);
        at = slash + 1;
        if (c.empty() || c == ".") continue;
        // Refused even where it would stay inside, as in "a/../b".
        if (c == "..") {
            p.refusal = "the name leads out of the target directory (\"..\")";
            return false;
        }
        p.components.push_back(c);
    }
    if (p.components.empty()) {
        p.refusal = "the name is empty once made safe";
        return false;
    }
    return true;
}
