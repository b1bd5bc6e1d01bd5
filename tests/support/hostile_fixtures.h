// The crafted hostile archives that both programs' hostile-archive tests
// run: offsets and counts outside the file, overlapping and repeated
// entries, comment lengths past the end, data descriptors, zip64 markers,
// odd names and prefixes before the first entry.  Each is a small variation
// of an archive of two stored entries (or one or two others of the same
// kind), so that a reader that writes a file can be checked to have written
// the whole of one entry's text.
#pragma once

#include <string>
#include <vector>

#include "tests/support/zip_build.h"

// A.TXT and B.TXT, stored.
std::vector<CraftEntry> hostile_two_entries();

// Field offsets in a crafted archive of hostile_two_entries().
struct HostileLayout {
    size_t local_a = 0, local_b = 0, central_a = 0, central_b = 0, end = 0;
};
HostileLayout hostile_layout_of(const Bytes& z);

struct CraftedArchive {
    std::string name;
    Bytes archive;
};
std::vector<CraftedArchive> crafted_archives();
// The text of every entry in crafted_archives(): whatever a reader extracts
// from them must be one of these, whole.
std::vector<Bytes> crafted_entry_texts();
