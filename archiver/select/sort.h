// The table sort used for every entry order, and the binary search by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archiver/store/records.h"

// Sorts slots [first, end) ascending under `compare`.  The slot at `end` must
// hold an element that compare finds not smaller than any in the range (the
// table's sentinel does so).
void sort_table(EntryRecord** first, EntryRecord** end, EntryCompare compare);
// The entry of the name-sorted entry_table whose name equals `name`, or nullptr.
EntryRecord* find_entry(const uint8_t* name, size_t length);
