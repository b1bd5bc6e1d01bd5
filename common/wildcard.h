// The wildcard rule of DOS's directory search, for every name: the directory
// search, hoardex's -d and -v, and unhoard's NAMEs all choose with it.  No
// state; exact byte comparison, so callers upper-case both sides first.
//
// A name with at most one dot, the only kind DOS had, is matched by DOS's
// own rule: a base and an optional extension after the dot, '?' and '*' in
// each, quirks included (a literal after '*' in the base never matches;
// '?' also matches nothing at the end of a base or an extension).
//
// A name with more than one dot (NEWS.DEBIAN.GZ) has its extension after
// its last dot, as the long-name successors of DOS match, and so has the
// pattern: the extensions are matched as DOS matches them, and the bases
// (NEWS.DEBIAN) as the shell matches, '*' taking any run of characters,
// dots included, and '?' any one character.  So *.GZ and *.DEBIAN.GZ both
// take NEWS.DEBIAN.GZ; *.* takes every name, and a pattern without a dot,
// such as *, only names without an extension, as on DOS.
#pragma once

#include <cstring>

namespace wildcard_steps {

inline bool is_end_or_dot(char c) { return c == '\0' || c == '.'; }
inline bool is_wild(char c) { return c == '*' || c == '?'; }

// The extension loop: the name's and the pattern's extensions, or what is
// left of them.
inline bool match_extension(const char* p, const char* n) {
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
inline bool match_dot(const char* p, const char* n) {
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
inline bool match_base_wildcards(const char* p, const char* n) {
    while (is_wild(*p)) ++p;
    while (!is_end_or_dot(*n)) ++n;
    // A name without an extension against a pattern that has one: only an
    // extension beginning with '*' can match nothing.
    if (*n == '\0' && *p == '.' && p[1] != '\0') return p[1] == '*';
    return match_dot(p, n);
}

// DOS's rule, for names with at most one dot.
inline bool dos_rule(const char* pattern, const char* name) {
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

// The base of a name with several dots, `n` up to `n_end`, against the
// pattern's base `p` up to `p_end`: '*' takes any run, '?' one character
// (or nothing at the end of the name, as in a DOS base).
inline bool shell_base(const char* p, const char* p_end, const char* n, const char* n_end) {
    const char* star_p = nullptr;
    const char* star_n = nullptr;
    while (n != n_end) {
        if (p != p_end && (*p == '?' || *p == *n)) {
            ++p;
            ++n;
        } else if (p != p_end && *p == '*') {
            star_p = ++p;
            star_n = n;
        } else if (star_p) {
            p = star_p;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p != p_end && is_wild(*p)) ++p;
    return p == p_end;
}

// The rule for names with more than one dot: both texts split at their last
// dot (a pattern without one has an empty extension).
inline bool last_dot_rule(const char* pattern, const char* name) {
    const char* name_dot = std::strrchr(name, '.');
    const char* pattern_dot = std::strrchr(pattern, '.');
    const char* pattern_base_end = pattern_dot ? pattern_dot : pattern + std::strlen(pattern);
    const char* pattern_extension = pattern_dot ? pattern_dot + 1 : pattern_base_end;
    return shell_base(pattern, pattern_base_end, name, name_dot) && match_extension(pattern_extension, name_dot + 1);
}

}  // namespace wildcard_steps

// True when `name` matches `pattern`.
inline bool wildcard_match(const char* pattern, const char* name) {
    const char* first_dot = std::strchr(name, '.');
    // ".." is a name DOS had (the parent directory).
    bool several_dots = first_dot && std::strchr(first_dot + 1, '.') && std::strcmp(name, "..") != 0;
    return several_dots ? wildcard_steps::last_dot_rule(pattern, name) : wildcard_steps::dos_rule(pattern, name);
}
