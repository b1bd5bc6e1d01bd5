// The wildcard matcher for names already in the archive (-d and the listing).
#pragma once

// True when `name` matches `pattern` ('*' and '?' in a base and an
// extension).  Exact byte comparison: callers upper-case both sides.
bool wild_match(const char* pattern, const char* name);
