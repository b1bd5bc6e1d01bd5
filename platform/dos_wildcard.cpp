// The directory search's wildcard rule, kept in common/ so that unhoard
// chooses names by the same rule.
#include "common/wildcard.h"
#include "platform/dos.h"

bool dos_wild_match(const char* pattern, const char* name) { return wildcard_match(pattern, name); }
