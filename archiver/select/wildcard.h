// The DOS wildcard matcher used for names already in the archive and by the
// platform layer's directory search.
#pragma once

// True when `name` matches `pattern` ('*' and '?' in a base and an
// extension).  Exact byte comparison: callers upper-case both sides.
bool wild_match(const char* pattern, const char* name);
