// The table sort and the binary search by name.
//
// sort_table is a Hoare-style quicksort over slots of entry pointers.  The
// partition's upward scan has no bound check: it stops at the slot at `end`
// at the latest, which must hold an element not smaller than any in the
// range (the sentinel at the outermost level; inside the recursion the
// pivot of an enclosing call or the enclosing range's own end element).
// The downward scan stops at the pivot, which sits in the first slot.
//
// The pivot is the median of the first, middle and last slot, moved into
// the first slot, so that a table already in order (or in reverse order)
// is split evenly instead of costing quadratic time.  Both scans stop at
// elements equal to the pivot, so a table of equal keys is split evenly
// too.  Recursing into the smaller part and looping on the larger bounds
// the depth to about log2 of the table size.
#include "archiver/select/sort.h"

#include <cstdint>

namespace {

void swap_slots(EntryRecord** a, EntryRecord** b) {
    EntryRecord* t = *a;
    *a = *b;
    *b = t;
}

// Puts the median of the first, middle and last slot into the first slot.
void move_median_first(EntryRecord** first, EntryRecord** end, EntryCompare compare) {
    EntryRecord** mid = first + (end - first) / 2;
    EntryRecord** last = end - 1;
    EntryRecord** median;
    if (compare(first, mid) < 0) {
        if (compare(mid, last) < 0)
            median = mid;
        else
            median = compare(first, last) < 0 ? last : first;
    } else {
        if (compare(first, last) < 0)
            median = first;
        else
            median = compare(mid, last) < 0 ? last : mid;
    }
    if (median != first) swap_slots(first, median);
}

}  // namespace

void sort_table(EntryRecord** first, EntryRecord** end, EntryCompare compare) {
    for (;;) {
        ptrdiff_t n = end - first;
        if (n < 2) return;
        if (n == 2) {
            if (compare(first, first + 1) > 0) swap_slots(first, first + 1);
            return;
        }
        move_median_first(first, end, compare);
        EntryRecord** i = first;
        EntryRecord** j = end;
        for (;;) {
            do ++i;
            while (compare(i, first) < 0);
            do --j;
            while (compare(j, first) > 0);
            if (i >= j) break;
            swap_slots(i, j);
        }
        if (j != first) swap_slots(first, j);
        // Left part [first, j), right part [i, end).
        if (end - i < j - first) {
            sort_table(i, end, compare);
            end = j;
        } else {
            sort_table(first, j, compare);
            first = i;
        }
    }
}

EntryRecord* find_entry(const uint8_t* name, size_t length) {
    if (!entry_table.slots) return nullptr;
    // Bounds in 32 bits: a table of more than 32,767 entries must still be searched.
    int32_t lo = 0;
    int32_t hi = int32_t{entry_table.count} - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        int c = compare_name_to_entry(name, length, entry_table.slots[mid]);
        if (c == 0) return entry_table.slots[mid];
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}
