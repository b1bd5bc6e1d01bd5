// The ZIP records as the archiver reads and writes them, and their in-memory
// forms: EntryRecord (one per entry), the EntryTable with its sentinel, the
// EndRecord, the new-file list and the five entry orders.
//
// An EntryRecord's fixed part is a 2-byte dir_id followed by an exact byte
// image of the 46-byte central directory header, so the central header is
// written straight from it and the local header's 26-byte block is the slice
// from version_needed to extra_length.  Fields are read and written through
// the little-endian accessors below, never through a packed struct.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
// ZIP64 records, recognised only to refuse them.
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;

// General purpose flag bit 3: the entry was written as a stream, its CRC and
// sizes follow its data in a data descriptor.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
// "Version made by" and "version needed" of the entries hoardex writes: 1.0.
constexpr uint16_t kZipVersion10 = 10;
// Needed by an encrypted entry.
constexpr uint16_t kZipVersion20 = 20;

// Offsets in the EntryRecord's fixed part (48 bytes).
constexpr size_t kRecDirId = 0;          // 16 bits, signed
constexpr size_t kRecSignature = 2;      // 32 bits
constexpr size_t kRecVersionMadeBy = 6;  // new-file records: seq_no until compressed
constexpr size_t kRecVersionNeeded = 8;
constexpr size_t kRecFlags = 10;
constexpr size_t kRecMethod = 12;
constexpr size_t kRecModTime = 14;
constexpr size_t kRecModDate = 16;
constexpr size_t kRecCrc32 = 18;
constexpr size_t kRecCompressedSize = 22;
constexpr size_t kRecUncompressedSize = 26;
constexpr size_t kRecNameLength = 30;
constexpr size_t kRecExtraLength = 32;
constexpr size_t kRecCommentLength = 34;
constexpr size_t kRecDiskStart = 36;
constexpr size_t kRecInternalAttributes = 38;
constexpr size_t kRecExternalAttributes = 40;
constexpr size_t kRecLocalHeaderOffset = 44;
constexpr size_t kRecFixedSize = 48;
// The local header's 26-byte block: version_needed .. extra_length.
constexpr size_t kRecLocalBlock = kRecVersionNeeded;
constexpr size_t kLocalBlockSize = 26;

// Offsets in a central header as in the file: the fixed part less dir_id.
constexpr size_t kCentralVersionMadeBy = kRecVersionMadeBy - kRecSignature;
constexpr size_t kCentralFlags = kRecFlags - kRecSignature;
constexpr size_t kCentralNameLength = kRecNameLength - kRecSignature;
constexpr size_t kCentralExtraLength = kRecExtraLength - kRecSignature;
constexpr size_t kCentralCommentLength = kRecCommentLength - kRecSignature;
constexpr size_t kCentralLocalHeaderOffset = kRecLocalHeaderOffset - kRecSignature;
// Offsets in a local header: the signature, then the 26-byte block.
constexpr size_t kLocalBlock = 4;
constexpr size_t kLocalFlags = kLocalBlock + (kRecFlags - kRecLocalBlock);
constexpr size_t kLocalNameLength = kLocalBlock + (kRecNameLength - kRecLocalBlock);
constexpr size_t kLocalExtraLength = kLocalBlock + (kRecExtraLength - kRecLocalBlock);
static_assert(kCentralNameLength == 28 && kLocalFlags == 6 && kLocalNameLength == 26 && kLocalExtraLength == 28);

// Internal marks in the flag word; never written to a file.
constexpr uint16_t kPendingMark = 0x8000;  // replace, delete or drop
constexpr uint16_t kMatchedMark = 0x4000;  // a disk file belongs to this entry (-m, -i)
constexpr uint16_t kInternalMarks = kPendingMark | kMatchedMark;

struct EntryRecord {
    uint8_t fixed[kRecFixedSize] = {};  // dir_id, then the central header image
    uint8_t* variable = nullptr;  // name, extra field, comment (name_length + extra_length + comment_length bytes)
    EntryRecord* next = nullptr;  // link of the new-file chains and list
    // A loaded entry that the scan marked for replacement keeps its fixed part
    // as loaded here, so that it can be copied unchanged when its file can't
    // be stored after all.
    uint8_t* loaded_fixed = nullptr;
    // For an entry that stands for a disk file whose name differs from the
    // stored one (a name stored in code page 437): the name as found, which
    // the directory's prefix is put in front of to reach the file.  Owned
    // by the scan.
    const char* disk_name = nullptr;
};

inline uint16_t rec16(const EntryRecord* e, size_t off) { return get16(e->fixed + off); }
inline uint32_t rec32(const EntryRecord* e, size_t off) { return get32(e->fixed + off); }
inline void set_rec16(EntryRecord* e, size_t off, uint16_t v) { put16(e->fixed + off, v); }
inline void set_rec32(EntryRecord* e, size_t off, uint32_t v) { put32(e->fixed + off, v); }

inline int16_t entry_dir_id(const EntryRecord* e) { return static_cast<int16_t>(rec16(e, kRecDirId)); }
inline void set_entry_dir_id(EntryRecord* e, int16_t d) { set_rec16(e, kRecDirId, static_cast<uint16_t>(d)); }
inline uint16_t entry_name_length(const EntryRecord* e) { return rec16(e, kRecNameLength); }
inline uint16_t entry_extra_length(const EntryRecord* e) { return rec16(e, kRecExtraLength); }
inline uint16_t entry_comment_length(const EntryRecord* e) { return rec16(e, kRecCommentLength); }
inline const uint8_t* entry_name(const EntryRecord* e) { return e->variable; }
inline const uint8_t* entry_extra(const EntryRecord* e) { return e->variable + entry_name_length(e); }
inline const uint8_t* entry_comment(const EntryRecord* e) {
    return e->variable + entry_name_length(e) + entry_extra_length(e);
}
inline size_t entry_variable_size(const EntryRecord* e) {
    return size_t{entry_name_length(e)} + entry_extra_length(e) + entry_comment_length(e);
}
inline uint32_t entry_date_time(const EntryRecord* e) {
    return (uint32_t{rec16(e, kRecModDate)} << 16) | rec16(e, kRecModTime);
}

// The field with header id `id` in an extra field of `length` bytes (its
// 4-byte header, then its data), or nullptr.  Only fields that lie wholly
// inside are seen.
const uint8_t* find_extra_field(const uint8_t* extra, size_t length, uint16_t id);

// Allocates a record with a variable part of `variable_size` bytes, all zero.
// Returns nullptr when memory is short (callers choose the exit code).
EntryRecord* new_entry_record(size_t variable_size);

// The loaded entries: slots 0 .. count-1, slot `count` is the sentinel.
struct EntryTable {
    EntryRecord** slots;
    uint32_t count;
};
extern EntryTable entry_table;
// The sentinel: every comparator finds it not smaller than a real entry.
extern EntryRecord sentinel_entry;
void build_sentinel();

// The end of central directory record with its comment, as in the file.
struct EndRecord {
    uint8_t* bytes;  // 22 + comment length bytes
};
constexpr size_t kEndDisk = 4;
constexpr size_t kEndCentralDisk = 6;
constexpr size_t kEndEntriesHere = 8;
constexpr size_t kEndTotalEntries = 10;
constexpr size_t kEndCentralSize = 12;
constexpr size_t kEndCentralOffset = 16;
constexpr size_t kEndCommentLength = 20;
extern EndRecord end_record;
// No entries and no end record, as at the start of the program.  The
// table's slots are filled in a scattered order and may be partly unset
// after a failed load, so its records are not freed; the end record is.
void reset_records();
inline uint16_t end16(size_t off) { return get16(end_record.bytes + off); }
inline uint32_t end32(size_t off) { return get32(end_record.bytes + off); }
inline void set_end16(size_t off, uint16_t v) { put16(end_record.bytes + off, v); }
inline void set_end32(size_t off, uint32_t v) { put32(end_record.bytes + off, v); }
// A zeroed end record with its signature and no comment.
void make_empty_end_record();

// New files found by the scan, in order of discovery (built by the update pass).
extern EntryRecord* new_file_list;

// 0 for an empty file, else 256 - (compressed*256)/uncompressed, the product
// taken in 32 bits (exact for compressed sizes below 2^24).  An entry that
// grew more than 128-fold is held at -32768, so it still sorts as grown.
int16_t saving_ratio(const EntryRecord* e);

// Comparators over table slots: -1, 0 or 1.
using EntryCompare = int (*)(EntryRecord* const* a, EntryRecord* const* b);
int compare_by_name(EntryRecord* const* a, EntryRecord* const* b);
int compare_by_offset(EntryRecord* const* a, EntryRecord* const* b);
int compare_by_size(EntryRecord* const* a, EntryRecord* const* b);
int compare_by_date(EntryRecord* const* a, EntryRecord* const* b);
int compare_by_ratio(EntryRecord* const* a, EntryRecord* const* b);
// A plain name against an entry's name, under the rule of compare_by_name.
int compare_name_to_entry(const uint8_t* name, size_t length, const EntryRecord* e);
