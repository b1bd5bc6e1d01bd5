// Entry records: the sentinel, the saving ratio and the five entry orders.
#include "archiver/store/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_tier.h"

// These tests pin how entry records are built, compared and scored, down to exact byte images and
// exact return values. Most tests fill records through make_entry, pass them to the comparison
// functions and release them with std::free. The sentinel and the end record are globals, so a
// test that reads one calls its builder first and does not depend on test order.
QUICK_TESTS();

namespace {

// Tests fill this by position, so the member order matters: uncompressed stands before compressed,
// the reverse of the arguments of sized(). Members left out are zero.
struct Keys {
    std::string name;
    uint32_t offset = 0, uncompressed = 0, compressed = 0;
    uint16_t date = 0, time = 0;
};

// The caller owns the record and frees it. The name is copied without a terminator and its length
// goes into a 16-bit field, so a name must stay below 65,536 bytes.
EntryRecord* make_entry(const Keys& k) {
    EntryRecord* e = new_entry_record(k.name.size());
    set_rec16(e, kRecNameLength, static_cast<uint16_t>(k.name.size()));
    std::memcpy(e->variable, k.name.data(), k.name.size());
    set_rec32(e, kRecLocalHeaderOffset, k.offset);
    set_rec32(e, kRecUncompressedSize, k.uncompressed);
    set_rec32(e, kRecCompressedSize, k.compressed);
    set_rec16(e, kRecModDate, k.date);
    set_rec16(e, kRecModTime, k.time);
    return e;
}

EntryRecord* named(const std::string& name) { return make_entry(Keys{name}); }

EntryRecord* sized(uint32_t compressed, uint32_t uncompressed) {
    Keys k;
    k.compressed = compressed;
    k.uncompressed = uncompressed;
    return make_entry(k);
}

// The comparison functions take the address of a record pointer, as qsort passes array elements,
// hence the two local pointers.
int by_name(const std::string& a, const std::string& b) {
    EntryRecord* ea = named(a);
    EntryRecord* eb = named(b);
    int r = compare_by_name(&ea, &eb);
    std::free(ea);
    std::free(eb);
    return r;
}

TEST(RecordsNameOrder, FoldsLettersOnlyWhereBytesDifferAndPutsPrefixesFirst) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // '_' (0x5F) lies between 'Z' (0x5A) and 'z' (0x7A), so A_B after AZB holds only if letters
    // fold to upper case. "`" against "@" catches folding that merely clears bit 0x20, which would
    // make them equal, and 0x80 against 0x7F catches signed bytes.
    const Case cases[] = {
        {"readme", "README", 0}, {"ABC", "ABCD", -1},
        {"ABCD", "ABC", 1},      {"A_B", "AZB", 1},
        {"a_b", "AZB", 1},       {"abc", "ABD", -1},
        {"ABD", "abc", 1},       {"", "", 0},
        {"", "A", -1},           {"A\x80", "A\x7F", 1},
        {"A/B", "A.B", 1},       {"`", "@", 1},
        {"{", "Z", 1},           {"Sub/File.C", "SUB/FILE.c", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(by_name(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // compare_name_to_entry follows the same rule.
        EntryRecord* eb = named(c.b);
        EXPECT_EQ(compare_name_to_entry(reinterpret_cast<const uint8_t*>(c.a), std::strlen(c.a), eb), c.expected)
            << c.a << " vs " << c.b;
        std::free(eb);
    }
}

TEST(RecordsSentinel, HasTheFixedByteImage) {
    build_sentinel();
    uint8_t expected[kRecFixedSize];
    std::memset(expected, 0xFF, sizeof expected);
    put32(expected + kRecCompressedSize, 1);
    put16(expected + kRecNameLength, 1);
    EXPECT_EQ(std::memcmp(sentinel_entry.fixed, expected, kRecFixedSize), 0);
    EXPECT_EQ(entry_name(&sentinel_entry)[0], 0xFF);
    // The sizes are 1 and 0xFFFFFFFF, so 256 * 1 / 0xFFFFFFFF rounds down to 0 and the ratio is
    // the full 256.
    EXPECT_EQ(saving_ratio(&sentinel_entry), 256);
}

TEST(RecordsSentinel, IsNotSmallerThanAnyEntryInEveryOrder) {
    build_sentinel();
    EntryRecord* end = &sentinel_entry;
    Keys extreme{"\xFF\xFF\xFF", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFF, 0xFFFF};  // ratio 256, everything maximal
    EntryRecord* entries[] = {make_entry(extreme), named("\xFF"), named(""), named("zzz"), sized(0, 5)};
    for (EntryRecord* e : entries) {
        for (EntryCompare compare :
             {compare_by_name, compare_by_offset, compare_by_size, compare_by_date, compare_by_ratio}) {
            // Ties are allowed here: the extreme entry equals the sentinel in offset, size, date
            // and ratio, and sized(0, 5) also reaches ratio 256.
            EXPECT_GE(compare(&end, &e), 0);
            EXPECT_LE(compare(&e, &end), 0);
        }
        // Under the name order the sentinel is strictly last, also after names
        // that begin with 0xFF, which the plain name rule would put after it.
        EXPECT_EQ(compare_by_name(&end, &e), 1);
        EXPECT_EQ(compare_by_name(&e, &end), -1);
        EXPECT_EQ(compare_name_to_entry(entry_name(e), entry_name_length(e), end), -1);
        std::free(e);
    }
    // Strictly last must not apply to the sentinel against itself, or the order would contradict
    // itself.
    EXPECT_EQ(compare_by_name(&end, &end), 0);
}

TEST(RecordsSavingRatio, FollowsTheThirtyTwoBitFormula) {
    struct Case {
        uint32_t compressed, uncompressed;
        int expected;
    };
    // The ratio is 256 - floor(compressed * 256 mod 2^32 / uncompressed), or 0 when uncompressed
    // is 0. For 101 and 100 that is 256 - floor(25856 / 100) = 256 - 258 = -2. For 70000 and 255
    // it would be 256 - 70274 = -70018, which is held at -32768.
    const Case cases[] = {
        {0, 0, 0},                      // empty file
        {7, 0, 0},                      // empty file, whatever its compressed size
        {101, 100, -2},                 // grew by one byte
        {250, 1000, 192},               // 256 - 64
        {0, 1000, 256},                 // nothing left
        {1000, 1000, 0},                //
        {333, 1000, 171},               // 256 - floor(85248 / 1000)
        {0x00FFFFFF, 0x01000000, 1},    // 256 - floor(0xFFFFFF00 / 0x1000000)
        {0x01000000, 0x02000000, 256},  // the product loses its top bits above 2^24
        {1000000, 1, -32768},           // grew enormously: held at the smallest value
        {70000, 255, -32768},
    };
    for (const Case& c : cases) {
        EntryRecord* e = sized(c.compressed, c.uncompressed);
        EXPECT_EQ(saving_ratio(e), c.expected) << c.compressed << "/" << c.uncompressed;
        std::free(e);
    }
}

TEST(RecordsFieldOrders, CompareOneUnsignedKeyWithoutTieBreak) {
    Keys low{"B", 1, 1, 0, 1, 1};
    // 0x80000000 and 0x8000 would be negative as signed values and sort first. The names run
    // against the keys, so an order that looked at them would show.
    Keys high{"A", 0x80000000u, 0x80000000u, 0, 0x8000, 0};
    EntryRecord* a = make_entry(low);
    EntryRecord* b = make_entry(high);
    EXPECT_EQ(compare_by_offset(&a, &b), -1);
    EXPECT_EQ(compare_by_offset(&b, &a), 1);
    // Both compressed sizes are 0, so this result can only come from the uncompressed size.
    EXPECT_EQ(compare_by_size(&a, &b), -1);
    // The date is the high half: a later date wins over any time.
    EXPECT_EQ(compare_by_date(&a, &b), -1);
    set_rec16(b, kRecModDate, 1);
    set_rec16(b, kRecModTime, 0);
    // With equal dates the time decides: 0x00010001 against 0x00010000.
    EXPECT_EQ(compare_by_date(&a, &b), 1);
    set_rec16(b, kRecModTime, 1);
    EXPECT_EQ(compare_by_date(&a, &b), 0);
    // Equal keys give 0 whatever the names.
    set_rec32(b, kRecLocalHeaderOffset, 1);
    set_rec32(b, kRecUncompressedSize, 1);
    EXPECT_EQ(compare_by_offset(&a, &b), 0);
    EXPECT_EQ(compare_by_size(&a, &b), 0);
    std::free(a);
    std::free(b);
}

TEST(RecordsFieldOrders, RatioPutsGrownEntriesFirst) {
    EntryRecord* grown = sized(101, 100);  // -2
    EntryRecord* same = sized(100, 100);   // 0
    EntryRecord* empty = sized(0, 0);      // 0
    EntryRecord* good = sized(10, 100);    // 231
    EXPECT_EQ(compare_by_ratio(&grown, &same), -1);
    EXPECT_EQ(compare_by_ratio(&grown, &empty), -1);
    // Both ratios are 0 by different routes: 256 - 256 for the stored size, and the zero-length
    // rule for the empty file.
    EXPECT_EQ(compare_by_ratio(&same, &empty), 0);
    EXPECT_EQ(compare_by_ratio(&good, &same), 1);
    for (EntryRecord* e : {grown, same, empty, good}) std::free(e);
}

TEST(RecordsEndRecord, EmptyOneHoldsOnlyTheSignature) {
    make_empty_end_record();
    // The initializer zeroes the bytes after the four given, so the comparison covers the whole
    // record.
    uint8_t expected[kEndRecordSize] = {0x50, 0x4B, 0x05, 0x06};
    EXPECT_EQ(std::memcmp(end_record.bytes, expected, kEndRecordSize), 0);
    std::free(end_record.bytes);
    // The global outlives this test, so it must not keep pointing at freed memory.
    end_record.bytes = nullptr;
}

TEST(RecordsNewRecord, StartsZeroedWithItsVariablePart) {
    EntryRecord* e = new_entry_record(300);
    ASSERT_NE(e, nullptr);
    for (uint8_t b : e->fixed) EXPECT_EQ(b, 0);
    ASSERT_NE(e->variable, nullptr);
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(e->variable[i], 0);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->loaded_fixed, nullptr);
    std::free(e);
}

}  // namespace
