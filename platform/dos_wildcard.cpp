// The wildcard rule of the DOS directory search: a base and an optional
// extension after the first dot, '?' and '*' in each, quirks included (a
// literal after '*' in the base never matches; '?' also matches nothing at
// the end of a base or an extension).
#include "platform/dos.h"

namespace {

bool is_end_or_dot(char c) { return c == '\0' || c == '.'; }
bool is_wild(char c) { return c == '*' || c == '?'; }

// The extension loop: the name's and the pattern's extensions, or what is
// left of them.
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
            // The name has ended on a '?': trailing '?'s match nothing.
            if (p[1] == '\0') return true;
            if (p[1] != '?') return false;
            ++p;
            continue;
        }
        return q == '*';
    }
}

// The dot between base and extension: both sides step over theirs, and a
// dot on one side must meet the end or a dot on the other.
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

// Wildcards in the base: they swallow the rest of the name's base.
bool match_base_wildcards(const char* p, const char* n) {
    while (is_wild(*p)) ++p;
    while (!is_end_or_dot(*n)) ++n;
    // A name without an extension against a pattern that has one: only an
    // extension beginning with '*' can match nothing.
    if (*n == '\0' && *p == '.' && p[1] != '\0') return p[1] == '*';
    return match_dot(p, n);
}

}  // namespace

bool dos_wild_match(const char* pattern, const char* name) {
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
