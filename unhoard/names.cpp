// Entry names: chosen by the names of the command line (DOS wildcards, any
// case), shown in UTF-8 with control bytes escaped, and turned into a safe
// path below the target directory (or refused).
#include "unhoard/names.h"

#include <fnmatch.h>

#include "common/code_page.h"
#include "common/wildcard.h"

namespace {

// The code page helpers take unsigned bytes. The pointer is valid only while `text` lives
// unchanged.
const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Upper-cased ASCII letters, backslashes as slashes: the form in which
// hoardex compares names.
std::string folded(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        if (c == '\\') c = '/';
    }
    return out;
}

}  // namespace

std::string shown_name(const std::string& name) {
    std::string out;
    append_escaped(out, name, false);
    return out;
}

// Calls the overload taking a pointer and a size, not itself; cp437_to_utf8 below does likewise.
bool is_utf8(const std::string& text) { return is_utf8(bytes_of(text), text.size()); }

std::string cp437_to_utf8(const std::string& bytes) { return cp437_to_utf8(bytes_of(bytes), bytes.size()); }

std::string entry_utf8_name(const std::string& stored, uint16_t flags, uint16_t made_by,
                            const std::string* unicode_path) {
    // The flag counts only when the bytes bear it out: a flagged name that is not valid UTF-8 goes
    // on to the later rules.
    if ((flags & 0x0800) && is_utf8(stored)) return stored;
    if (unicode_path) return *unicode_path;
    bool ascii = is_ascii(bytes_of(stored), stored.size());
    // The high byte holds the host: 0x0314 gives 3. For hosts 3 and 19 the bytes are returned
    // unchecked, so the result may not be valid UTF-8.
    unsigned host = made_by >> 8;
    if (ascii || host == 3 || host == 19) return stored;
    return cp437_to_utf8(stored);
}

bool name_chooses(const std::string& argument, const std::string& name, const std::string& stored) {
    if (argument == stored || argument == name) return true;
    // Without FNM_PATHNAME a '*' matches "/" too, so "*.txt" also chooses "docs/a.txt". A
    // backslash is an escape here, and a separator only in the folded test below.
    if (fnmatch(argument.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    std::string pattern = folded(argument), whole = folded(name);
    size_t slash = whole.find_last_of("/:");
    const char* tested = pattern.find('/') != std::string::npos || slash == std::string::npos
                             ? whole.c_str()
                             : whole.c_str() + slash + 1;
    return wildcard_match(pattern.c_str(), tested);
}

// Callers must check the result: after a refusal `p` may already hold some components. The steps
// build on one another: "C:\docs\a.txt" becomes "C:/docs/a.txt", then "/docs/a.txt", then
// "docs/a.txt".
bool make_safe_path(const std::string& name, SafePath& p) {
    p = SafePath{};
    // System calls end a path at a NUL, so the file made would not bear the name checked here.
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
    // "<=" lets the loop meet the empty piece after a trailing slash, or an empty name; the empty
    // test skips it. With "a/" the pieces are "a" and "".
    while (at <= n.size()) {
        size_t slash = n.find('/', at);
        if (slash == std::string::npos) slash = n.size();
        std::string c = n.substr(at, slash - at);
        at = slash + 1;
        if (c.empty() || c == ".") continue;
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
