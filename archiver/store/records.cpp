// Entry records, the entry table with its sentinel, the end record, and the
// five entry orders.
#include "archiver/store/records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "archiver/base/errors.h"

EntryTable entry_table = {nullptr, 0};
EntryRecord sentinel_entry;
EndRecord end_record = {nullptr};

namespace {

uint8_t sentinel_name[1] = {0xFF};

int order_of(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

uint8_t fold(uint8_t c) { return c >= 0x61 && c <= 0x7A ? static_cast<uint8_t>(c - 0x20) : c; }

// The name rule: bytewise, ASCII letters folded only where the bytes differ,
// a prefix before its extensions.
int compare_names(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
    size_t shorter = a_length < b_length ? a_length : b_length;
    for (size_t i = 0; i < shorter; ++i) {
        if (a[i] == b[i]) continue;
        uint8_t fa = fold(a[i]);
        uint8_t fb = fold(b[i]);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    return order_of(static_cast<uint32_t>(a_length), static_cast<uint32_t>(b_length));
}

}  // namespace

const uint8_t* find_extra_field(const uint8_t* extra, size_t length, uint16_t id) {
    size_t at = 0;
    while (at + 4 <= length) {
        size_t size = get16(extra + at + 2);
        if (at + 4 + size > length) return nullptr;
        if (get16(extra + at) == id) return extra + at;
        at += 4 + size;
    }
    return nullptr;
}

EntryRecord* new_entry_record(size_t variable_size) {
    // One block: the record, then its variable part.
    void* block = std::calloc(1, sizeof(EntryRecord) + variable_size);
    if (!block) return nullptr;
    EntryRecord* e = new (block) EntryRecord;
    e->variable = static_cast<uint8_t*>(block) + sizeof(EntryRecord);
    return e;
}

void build_sentinel() {
    std::memset(sentinel_entry.fixed, 0xFF, kRecFixedSize);
    set_rec32(&sentinel_entry, kRecCompressedSize, 1);
    set_rec16(&sentinel_entry, kRecNameLength, 1);
    sentinel_entry.variable = sentinel_name;
    sentinel_entry.next = nullptr;
    sentinel_entry.loaded_fixed = nullptr;
}

void make_empty_end_record() {
    end_record.bytes = static_cast<uint8_t*>(alloc_or_exit(kEndRecordSize, exit_no_memory_end_record));
    std::memset(end_record.bytes, 0, kEndRecordSize);
    put32(end_record.bytes, kEndSignature);
}

int16_t saving_ratio(const EntryRecord* e) {
    uint32_t uncompressed = rec32(e, kRecUncompressedSize);
    if (uncompressed == 0) return 0;
    // The product in 32 bits: exact for compressed sizes below 2^24.
    uint32_t product = rec32(e, kRecCompressedSize) << 8;
    int64_t ratio = 256 - int64_t{product / uncompressed};
    // An entry that grew many times over still sorts among the grown ones.
    return static_cast<int16_t>(ratio < -32768 ? -32768 : ratio);
}

int compare_by_name(EntryRecord* const* a, EntryRecord* const* b) {
    // The sentinel sorts after every name, also after names that begin with
    // the byte 0xFF, so that the sort's upward scan always stops at it.
    bool a_end = *a == &sentinel_entry;
    bool b_end = *b == &sentinel_entry;
    if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? 1 : -1);
    return compare_names(entry_name(*a), entry_name_length(*a), entry_name(*b), entry_name_length(*b));
}

int compare_by_offset(EntryRecord* const* a, EntryRecord* const* b) {
    return order_of(rec32(*a, kRecLocalHeaderOffset), rec32(*b, kRecLocalHeaderOffset));
}

int compare_by_size(EntryRecord* const* a, EntryRecord* const* b) {
    return order_of(rec32(*a, kRecUncompressedSize), rec32(*b, kRecUncompressedSize));
}

int compare_by_date(EntryRecord* const* a, EntryRecord* const* b) {
    return order_of(entry_date_time(*a), entry_date_time(*b));
}

int compare_by_ratio(EntryRecord* const* a, EntryRecord* const* b) {
    int16_t ra = saving_ratio(*a);
    int16_t rb = saving_ratio(*b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

int compare_name_to_entry(const uint8_t* name, size_t length, const EntryRecord* e) {
    if (e == &sentinel_entry) return -1;
    return compare_names(name, length, entry_name(e), entry_name_length(e));
}

void reset_records() {
    entry_table = EntryTable{nullptr, 0};
    std::free(end_record.bytes);
    end_record = EndRecord{nullptr};
}
