// Names already in the archive were chosen by the DOS directory search in
// the first place (or stand for names it would choose), so they are tested
// with that search's own rule.
#include "archiver/select/wildcard.h"

#include "platform/dos.h"

bool wild_match(const char* pattern, const char* name) { return dos_wild_match(pattern, name); }
