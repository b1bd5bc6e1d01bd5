// The table sort and the binary search by name.
//
// sort_table is a Hoare-style quicksort over slots of entry pointers.  The
// partition's upward scan has no bound check: it stops at the slot at `end`
// at the latest, which must hold an element not smaller than any in the
// range (the sentinel at the outermost level; inside the recursion the
// pivot of an enclosing call or the enclosing range's own end element).
// The downward scan stops at the pivot, which sits in the first slot.
//
// The pivot is a median of slots spread over the range, moved into the
// first slot, so that a table already in order (or in reverse order) is
// split evenly instead of costing quadratic time.  Both scans stop at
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

EntryRecord** median_of(EntryRecord** a, EntryRecord** b, EntryRecord** c, EntryCompare compare) {
    if (compare(a, b) < 0) {
        if (compare(b, c) < 0) return b;
        return compare(a, c) < 0 ? c : a;
    }
    if (compare(a, c) < 0) return a;
    return compare(b, c) < 0 ? c : b;
}

// Puts the pivot into the first slot: the median of the slots at a quarter,
// a half and three quarters of the range (for large ranges the median of
// three such medians), so that ordered, reversed and nearly ordered tables
// are split near their middle.
void move_pivot_first(EntryRecord** first, EntryRecord** end, EntryCompare compare) {
    ptrdiff_t n = end - first;
    EntryRecord** pivot;
    if (n < 64) {
        pivot = median_of(first + n / 4, first + n / 2, first + 3 * n / 4, compare);
    } else {
        ptrdiff_t step = n / 8;
        EntryRecord** q1 = first + n / 4;
        EntryRecord** q2 = first + n / 2;
        EntryRecord** q3 = first + 3 * n / 4;
        pivot = median_of(median_of(q1 - step, q1, q1 + step, compare), median_of(q2 - step, q2, q2 + step, compare),
                          median_of(q3 - step, q3, q3 + step, compare), compare);
    }
    if (pivot != first) swap_slots(first, pivot);
}

// Heapsort of [first, end): the fallback when partitions keep coming out
// lopsided (a table crafted against the pivot choice), so that no input
// costs quadratic time.
void sift_down(EntryRecord** first, ptrdiff_t root, ptrdiff_t n, EntryCompare compare) {
    for (;;) {
        ptrdiff_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && compare(first + child, first + child + 1) < 0) ++child;
        if (compare(first + root, first + child) >= 0) return;
        swap_slots(first + root, first + child);
        root = child;
    }
}

void heap_sort(EntryRecord** first, EntryRecord** end, EntryCompare compare) {
    ptrdiff_t n = end - first;
    for (ptrdiff_t i = n / 2; i-- > 0;) sift_down(first, i, n, compare);
    for (ptrdiff_t last = n - 1; last > 0; --last) {
        swap_slots(first, first + last);
        sift_down(first, 0, last, compare);
    }
}

void sort_range(EntryRecord** first, EntryRecord** end, EntryCompare compare, int depth_left) {
    for (;;) {
        ptrdiff_t n = end - first;
        if (n < 2) return;
        if (depth_left-- <= 0) {
            heap_sort(first, end, compare);
            return;
        }
        if (n == 2) {
            if (compare(first, first + 1) > 0) swap_slots(first, first + 1);
            return;
        }
        move_pivot_first(first, end, compare);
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
            sort_range(i, end, compare, depth_left);
            end = j;
        } else {
            sort_range(first, j, compare, depth_left);
            first = i;
        }
    }
}

}  // namespace

void sort_table(EntryRecord** first, EntryRecord** end, EntryCompare compare) {
    int depth = 8;
    for (ptrdiff_t n = end - first; n > 1; n /= 2) depth += 2;
    sort_range(first, end, compare, depth);
}

EntryRecord* find_entry(const uint8_t* name, size_t length) {
    if (!entry_table.slots) return nullptr;
    // Bounds in 32 bits: a table of more than 32,767 entries must still be searched.
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(entry_table.count) - 1;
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
