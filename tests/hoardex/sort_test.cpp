// The table sort (ordered, reversed and equal input, tiny tables, names
// that begin with 0xFF) and the binary search by name.
#include "archiver/select/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/store/records.h"
#include "tests/support/test_tier.h"

// Runs sort_table through a comparator that counts its calls and notes slot addresses outside the
// table, then searches tables installed in the global entry_table with find_entry. A sort test
// fills a Table, sort_watched resets the shared counters and sorts, and the test reads them before
// the next sort overwrites them. The search tests list their records in name order themselves,
// because nothing here sorts them and a binary search needs that order.
QUICK_TESTS();

namespace {

// A table of records with the sentinel in its last slot, sized exactly, so
// that a scan past the sentinel is caught (and reported by the sanitizers).
struct Table {
    std::vector<EntryRecord*> slots;
    size_t count = 0;
    // The vector has n + 1 slots but count stays n, so end() is the address of the sentinel's
    // slot, which may be read. The other slots start null until a test fills them.
    explicit Table(size_t n) : slots(n + 1), count(n) {
        build_sentinel();
        slots[n] = &sentinel_entry;
    }
    ~Table() {
        // The loop stops before the sentinel, which is not a heap block and is shared by every
        // table. A slot never filled is null, which free accepts.
        for (size_t i = 0; i < count; ++i) std::free(slots[i]);  // one block per record
    }
    EntryRecord** begin() { return slots.data(); }
    EntryRecord** end() { return slots.data() + count; }
};

// Writes the same number as size and as offset, so one argument serves both orders. The name is
// copied without a terminator and its length field has 16 bits. The caller owns the record until
// it is put in a Table, whose destructor frees it.
EntryRecord* record(uint32_t size, const std::string& name = "X") {
    EntryRecord* e = new_entry_record(name.size());
    set_rec32(e, kRecUncompressedSize, size);
    set_rec32(e, kRecLocalHeaderOffset, size);
    set_rec16(e, kRecNameLength, static_cast<uint16_t>(name.size()));
    std::memcpy(e->variable, name.data(), name.size());
    return e;
}

// Counts the comparisons and checks that no slot outside the table's range
// and its end slot is ever looked at.
EntryRecord** watched_first = nullptr;
EntryRecord** watched_last = nullptr;  // the end slot
long comparisons = 0;
bool out_of_range = false;
// The comparator is a plain function pointer and cannot carry state, so the order to apply and the
// counters live in globals.
EntryCompare watched_order = compare_by_size;

int watched(EntryRecord* const* a, EntryRecord* const* b) {
    ++comparisons;
    // The arguments are addresses of slots, not records, which is what makes the position check
    // possible. The end slot itself is allowed. A sort that compared against a pointer copied
    // outside the table would set the flag too.
    if (a < watched_first || a > watched_last || b < watched_first || b > watched_last) out_of_range = true;
    return watched_order(a, b);
}

void sort_watched(Table& t, EntryCompare order) {
    watched_first = t.begin();
    watched_last = t.end();
    comparisons = 0;
    out_of_range = false;
    watched_order = order;
    sort_table(t.begin(), t.end(), watched);
}

std::vector<uint32_t> sizes_of(Table& t) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < t.count; ++i) out.push_back(rec32(t.slots[i], kRecUncompressedSize));
    return out;
}

TEST(SortTable, LeavesEmptyAndSingleTablesAlone) {
    Table empty(0);
    // With no records begin() equals end(), and both point at the sentinel's slot.
    sort_watched(empty, compare_by_size);
    EXPECT_EQ(comparisons, 0);
    Table one(1);
    one.slots[0] = record(5);
    sort_watched(one, compare_by_size);
    EXPECT_EQ(comparisons, 0);
    EXPECT_EQ(rec32(one.slots[0], kRecUncompressedSize), 5u);
}

TEST(SortTable, OrdersTwoWithOneComparison) {
    for (bool reversed : {false, true}) {
        Table t(2);
        t.slots[0] = record(reversed ? 9 : 1);
        t.slots[1] = record(reversed ? 1 : 9);
        sort_watched(t, compare_by_size);
        EXPECT_EQ(comparisons, 1);
        EXPECT_EQ(sizes_of(t), (std::vector<uint32_t>{1, 9}));
    }
}

// Input shapes: the sort must order each and must not go quadratic on any
// of them (the comparison count stays within a small multiple of n log n).
struct Shape {
    const char* name;
    // The lambdas below capture nothing, so they convert to this pointer type; n is passed for
    // shapes that depend on the table's size.
    uint32_t (*key)(size_t i, size_t n);
};
// With n = 5, ascending then descending gives 0 1 3 2 1 and descending then ascending gives 5 4 2
// 3 4. With n = 4, the smallest last gives 1 2 3 0 and the largest first gives 4 1 2 3. The keys
// depend only on i and n, so a failure repeats.
const Shape kShapes[] = {
    {"ascending", [](size_t i, size_t) { return static_cast<uint32_t>(i); }},
    {"descending", [](size_t i, size_t n) { return static_cast<uint32_t>(n - i); }},
    {"all equal", [](size_t, size_t) { return 7u; }},
    {"two values", [](size_t i, size_t) { return static_cast<uint32_t>(i % 2); }},
    {"ascending then descending", [](size_t i, size_t n) { return static_cast<uint32_t>(i < n / 2 ? i : n - i); }},
    {"descending then ascending", [](size_t i, size_t n) { return static_cast<uint32_t>(i < n / 2 ? n - i : i); }},
    {"sorted with the smallest last", [](size_t i, size_t n) { return static_cast<uint32_t>(i + 1 == n ? 0 : i + 1); }},
    {"sorted with the largest first", [](size_t i, size_t n) { return static_cast<uint32_t>(i == 0 ? n : i); }},
    {"saw tooth", [](size_t i, size_t) { return static_cast<uint32_t>(i % 97); }},
    {"scrambled", [](size_t i, size_t) { return static_cast<uint32_t>((i * 2654435761u) >> 7); }},
};

TEST(SortTable, OrdersEveryShapeWithoutGoingQuadratic) {
    for (size_t n : {3u, 4u, 5u, 17u, 1000u, 20000u}) {
        for (const Shape& shape : kShapes) {
            Table t(n);
            std::vector<uint32_t> keys;
            for (size_t i = 0; i < n; ++i) {
                // The keys are also kept apart from the records, so that std::sort can give the
                // expected order independently of the code under test.
                keys.push_back(shape.key(i, n));
                t.slots[i] = record(keys.back());
            }
            sort_watched(t, compare_by_size);
            std::sort(keys.begin(), keys.end());
            EXPECT_EQ(sizes_of(t), keys) << shape.name << ", n = " << n;
            EXPECT_FALSE(out_of_range) << shape.name << ", n = " << n;
            // For n = 1000 this is about 39,900 comparisons, while comparing all pairs would take
            // 499,500. The added 10 gives tiny tables some room: n = 3 is allowed about 29.
            double bound = 4.0 * static_cast<double>(n) * std::log2(static_cast<double>(n)) + 10;
            EXPECT_LT(comparisons, bound) << shape.name << ", n = " << n;
            EXPECT_EQ(t.slots[n], &sentinel_entry);
        }
    }
}

TEST(SortTable, SortsNamesThatBeginWithFFWithoutRunningPastTheTable) {
    // The split literals are needed: a hex escape takes in every hex digit that follows, so A or b
    // written straight after FF would become part of the escape.
    const std::vector<std::string> names = {"\xFF\xFF",
                                            "\xFF",
                                            "B",
                                            "\xFF\xFF\xFF",
                                            "a",
                                            "\xFF"
                                            "A",
                                            "\xFF\xFF",
                                            "\xFE",
                                            "\xFF"
                                            "b",
                                            "C"};
    // Each round sorts a longer beginning of the list, from 2 names to all 10, so the FF names
    // fall at different distances from the end slot.
    for (size_t n = 2; n <= names.size(); ++n) {
        Table t(n);
        for (size_t i = 0; i < n; ++i) t.slots[i] = record(0, names[i]);
        sort_watched(t, compare_by_name);
        EXPECT_FALSE(out_of_range) << n;
        // Only neighbours are compared, and ties pass, because the list holds the same two-byte
        // name twice.
        for (size_t i = 1; i < n; ++i) EXPECT_LE(compare_by_name(&t.slots[i - 1], &t.slots[i]), 0) << n;
        EXPECT_EQ(t.slots[n], &sentinel_entry);
    }
    // A table holding only such names, all the same.
    Table same(50);
    // With fifty equal names, no larger name stands inside the table to stop a scan before the end
    // slot.
    for (size_t i = 0; i < 50; ++i) same.slots[i] = record(static_cast<uint32_t>(i), "\xFF\xFF\xFF\xFF");
    sort_watched(same, compare_by_name);
    EXPECT_FALSE(out_of_range);
}

TEST(SortTable, SortsByEveryEntryOrder) {
    Table t(6);
    const char* names[] = {"E", "b", "F", "a", "D", "c"};
    for (size_t i = 0; i < 6; ++i) {
        // Sizes and offsets fall from 60 to 25 in steps of 7, compressed sizes rise from 0 to 55,
        // and dates alternate 0 and 3, so the date order has ties.
        t.slots[i] = record(static_cast<uint32_t>(60 - i * 7), names[i]);
        set_rec16(t.slots[i], kRecModDate, static_cast<uint16_t>(i * 3 % 6));
        set_rec32(t.slots[i], kRecCompressedSize, static_cast<uint32_t>(i * 11));
    }
    // The table is not refilled between orders, so each sort after the first starts from the
    // previous one's result.
    for (EntryCompare order :
         {compare_by_name, compare_by_offset, compare_by_size, compare_by_date, compare_by_ratio}) {
        sort_watched(t, order);
        EXPECT_FALSE(out_of_range);
        for (size_t i = 1; i < 6; ++i) EXPECT_LE(order(&t.slots[i - 1], &t.slots[i]), 0);
    }
}

// find_entry searches the global entry table.
struct GlobalTable {
    Table table;
    explicit GlobalTable(size_t n) : table(n) {}
    // The global table only borrows the slots, so this object must outlive every search. The count
    // is narrowed to 16 bits, which limits a table to 65,535 records.
    void install() {
        entry_table.slots = table.begin();
        entry_table.count = static_cast<uint16_t>(table.count);
    }
    // This body runs before the member table is destroyed, so entry_table lets go of the slots
    // before the records are freed.
    ~GlobalTable() {
        entry_table.slots = nullptr;
        entry_table.count = 0;
    }
};

EntryRecord* find(const std::string& name) {
    return find_entry(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// Covers both forms of an empty table: no slot array, and an array that holds just the sentinel
// with a count of 0.
TEST(FindEntry, FindsNothingWithoutATable) {
    entry_table.slots = nullptr;
    entry_table.count = 0;
    EXPECT_EQ(find("A"), nullptr);
    GlobalTable empty(0);
    empty.install();
    EXPECT_EQ(find("A"), nullptr);
}

TEST(FindEntry, FindsNamesRegardlessOfLetterCase) {
    GlobalTable g(4);
    const char* names[] = {"A.TXT", "B/C.TXT", "README", "Z"};
    for (size_t i = 0; i < 4; ++i) g.table.slots[i] = record(static_cast<uint32_t>(i), names[i]);
    g.install();
    EXPECT_EQ(find("readme"), g.table.slots[2]);
    EXPECT_EQ(find("A.TXT"), g.table.slots[0]);
    EXPECT_EQ(find("Z"), g.table.slots[3]);
    EXPECT_EQ(find("b/c.txt"), g.table.slots[1]);
    // A name that is the beginning of an entry's name, or one character longer than it, is no
    // match: the whole length counts.
    EXPECT_EQ(find("READ"), nullptr);
    EXPECT_EQ(find("README."), nullptr);
    EXPECT_EQ(find(""), nullptr);
}

// 40,000 fits the 16-bit count but would be negative as a signed 16-bit number, so an index kept
// in one would go wrong here.
TEST(FindEntry, SearchesTablesOfMoreThan32767Entries) {
    const size_t n = 40000;
    GlobalTable g(n);
    for (size_t i = 0; i < n; ++i) {
        char name[16];
        // Padding to six digits makes name order equal number order, as the search needs; without
        // it F10 would come before F2.
        std::snprintf(name, sizeof name, "F%06zu", i);
        g.table.slots[i] = record(static_cast<uint32_t>(i), name);
    }
    g.install();
    // Probes both ends of the table and the indexes on each side of 32,767.
    for (size_t i : {size_t{0}, size_t{1}, size_t{32766}, size_t{32767}, size_t{32768}, n - 1}) {
        char name[16];
        std::snprintf(name, sizeof name, "F%06zu", i);
        EXPECT_EQ(find(name), g.table.slots[i]) << name;
    }
    // G sorts after every F name, so this search runs off the upper end.
    EXPECT_EQ(find("G"), nullptr);
}

}  // namespace
