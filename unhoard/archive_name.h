// Finding the archive a user names, as hoardex finds an existing archive:
// names have no case, and a name without an extension gets the default one.
#pragma once

#include <string>

// The path of the archive that `typed` names: the file of that name when
// there is one; else, for a name whose last component has no dot, that
// name with ".zip" or ".ZIP"; else the first of these found with ASCII
// letters of any case in every component (the first such name in byte
// order where several differ only in case).  Directories don't count.
// When none is found, `typed` itself, so that opening it says why.
std::string find_archive(const std::string& typed);
