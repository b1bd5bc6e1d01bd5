// Entry names: chosen by the names of the command line (DOS wildcards, any
// case), shown in UTF-8 with control bytes escaped, and turned into a safe
// path below the target directory (or refused).
#include "unhoard/names.h"

#include <fnmatch.h>

#include <cstdio>

namespace {

// Code page 437 from 0x80 up, as Unicode code points.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at `at` (its code point in
// `code`), or 0 when the bytes there are not one.
size_t utf8_sequence(const std::string& s, size_t at, uint32_t& code) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(at);
    if (b < 0x80) {
        code = b;
        return 1;
    }
    size_t length;
    uint32_t least;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, code = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, code = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, code = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void append_escaped(std::string& out, unsigned char c) {
    char b[5];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    out += b;
}

bool is_end_or_dot(char c) { return c == '\0' || c == '.'; }
bool is_wild(char c) { return c == '*' || c == '?'; }

// The DOS directory search's rule, in three steps: the extensions, the dot
// between base and extension, and wildcards in the base (a literal after a
// '*' in the base never matches; '?' also matches nothing at the end of a
// base or an extension).
bool match_extension(const char* p, const char* n) {
    for (;;) {
        char c = *n;
        char q = *p;
        if (q == c || q == '?') {
            if (c != '\0') {
                ++n;
                ++p;
                continue;
            }
            if (q == '\0') return true;
            if (p[1] == '\0') return true;
            if (p[1] != '?') return false;
            ++p;
            continue;
        }
        return q == '*';
    }
}

bool match_dot(const char* p, const char* n) {
    char c = *n;
    char q = *p;
    if (c == '.') {
        if (!is_end_or_dot(q)) return false;
        ++n;
    }
    if (q == '.') {
        if (!is_end_or_dot(c)) return false;
        ++p;
    }
    return match_extension(p, n);
}

bool match_base_wildcards(const char* p, const char* n) {
    while (is_wild(*p)) ++p;
    while (!is_end_or_dot(*n)) ++n;
    if (*n == '\0' && *p == '.' && p[1] != '\0') return p[1] == '*';
    return match_dot(p, n);
}

bool archive_wild_match(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    for (;;) {
        char c = *n;
        char q = *p;
        if (is_end_or_dot(c)) return is_wild(q) ? match_base_wildcards(p, n) : match_dot(p, n);
        if (is_end_or_dot(q)) return match_dot(p, n);
        if (q == c || q == '?') {
            ++n;
            ++p;
            continue;
        }
        if (q == '*') return match_base_wildcards(p, n);
        return false;
    }
}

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
    for (size_t at = 0; at < name.size();) {
        uint32_t code;
        size_t length = utf8_sequence(name, at, code);
        if (length == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
            for (size_t i = 0; i < (length ? length : 1); ++i)
                append_escaped(out, static_cast<unsigned char>(name[at + i]));
            at += length ? length : 1;
        } else {
            out.append(name, at, length);
            at += length;
        }
    }
    return out;
}

bool is_utf8(const std::string& text) {
    uint32_t code;
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8_sequence(text, at, code);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string cp437_to_utf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) append_utf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
    return out;
}

std::string entry_utf8_name(const std::string& stored, uint16_t flags, uint16_t made_by,
                            const std::string* unicode_path) {
    if ((flags & 0x0800) && is_utf8(stored)) return stored;
    if (unicode_path) return *unicode_path;
    bool ascii = true;
    for (unsigned char c : stored) ascii = ascii && c < 0x80;
    unsigned host = made_by >> 8;
    if (ascii || host == 3 || host == 19) return stored;
    return cp437_to_utf8(stored);
}

bool name_chooses(const std::string& argument, const std::string& name, const std::string& stored) {
    if (argument == stored || argument == name) return true;
    if (fnmatch(argument.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    std::string pattern = folded(argument), whole = folded(name);
    size_t slash = whole.find_last_of("/:");
    const char* tested = pattern.find('/') != std::string::npos || slash == std::string::npos
                             ? whole.c_str()
                             : whole.c_str() + slash + 1;
    return archive_wild_match(pattern.c_str(), tested);
}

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
