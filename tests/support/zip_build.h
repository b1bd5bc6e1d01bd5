// The tests' one ZIP builder: archives made byte by byte, entries with any
// field value (other hosts, extra fields, comments, odd methods and dates,
// data that need not match its sizes), and end records placed and sized at
// will.  It shares no code with the archiver.  (wrap_in_zip of harness.h
// makes its one-entry archives here too.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes_le.h"
#include "tests/support/crc_reference.h"
#include "tests/support/harness.h"

// DOS packed date and time.
inline uint16_t dos_date(unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
inline uint16_t dos_time(unsigned hours, unsigned minutes, unsigned seconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

struct CraftEntry {
    std::string name;
    uint16_t made_by = 10, needed = 10, flags = 0, method = 0, time = 0, date = dos_date(1990, 1, 1);
    uint32_t crc = 0, compressed_size = 0, uncompressed_size = 0;
    uint32_t external_attributes = 0x20;  // central header only
    Bytes extra, comment;
    Bytes data;  // written behind the local header (need not match the sizes)
};

// An entry holding `data` as method `method`, with the size and CRC of
// `content`, what the data decodes to.
inline CraftEntry entry_of(const std::string& name, uint16_t method, const Bytes& data, const Bytes& content) {
    CraftEntry e;
    e.name = name;
    e.method = method;
    e.crc = reference_crc32(content);
    e.compressed_size = static_cast<uint32_t>(data.size());
    e.uncompressed_size = static_cast<uint32_t>(content.size());
    e.data = data;
    return e;
}

// A stored entry holding `text`, its sizes and CRC right.
inline CraftEntry stored_entry(const std::string& name, const std::string& text) {
    const Bytes b(text.begin(), text.end());
    return entry_of(name, 0, b, b);
}

// The 22-byte end record with its comment.
inline Bytes end_record_bytes(uint16_t total, uint32_t directory_size, uint32_t directory_offset, const Bytes& comment,
                              int comment_length = -1) {
    Bytes b;
    push32(b, 0x06054B50);
    push16(b, 0);
    push16(b, 0);
    push16(b, total);
    push16(b, total);
    push32(b, directory_size);
    push32(b, directory_offset);
    push16(b, comment_length < 0 ? static_cast<uint32_t>(comment.size()) : static_cast<uint32_t>(comment_length));
    b.insert(b.end(), comment.begin(), comment.end());
    return b;
}

// The fields that the local and the central header share, from the version
// needed to extract to the extra field's length.
inline void push_shared_fields(Bytes& b, const CraftEntry& e) {
    push16(b, e.needed);
    push16(b, e.flags);
    push16(b, e.method);
    push16(b, e.time);
    push16(b, e.date);
    push32(b, e.crc);
    push32(b, e.compressed_size);
    push32(b, e.uncompressed_size);
    push16(b, static_cast<uint32_t>(e.name.size()));
    push16(b, static_cast<uint32_t>(e.extra.size()));
}

// The local header with its name and extra field (the data not included).
inline Bytes local_header_bytes(const CraftEntry& e) {
    Bytes b;
    push32(b, 0x04034B50);
    push_shared_fields(b, e);
    push_text(b, e.name);
    b.insert(b.end(), e.extra.begin(), e.extra.end());
    return b;
}

inline Bytes central_header_bytes(const CraftEntry& e, uint32_t local_offset) {
    Bytes b;
    push32(b, 0x02014B50);
    push16(b, e.made_by);
    push_shared_fields(b, e);
    push16(b, static_cast<uint32_t>(e.comment.size()));
    push16(b, 0);
    push16(b, 0);
    push32(b, e.external_attributes);
    push32(b, local_offset);
    push_text(b, e.name);
    b.insert(b.end(), e.extra.begin(), e.extra.end());
    b.insert(b.end(), e.comment.begin(), e.comment.end());
    return b;
}

// A whole archive: `prefix` (a self-extractor's stub, say) with every
// offset counted from the start of the file, local headers with their data,
// `junk` between the directory offset and the first central header, the
// central directory, and the end record with `comment`.
inline Bytes craft_zip_after(const Bytes& prefix, const std::vector<CraftEntry>& entries, const Bytes& comment = {},
                             const Bytes& junk = {}) {
    Bytes z = prefix;
    std::vector<uint32_t> offsets;
    for (const CraftEntry& e : entries) {
        offsets.push_back(static_cast<uint32_t>(z.size()));
        Bytes h = local_header_bytes(e);
        z.insert(z.end(), h.begin(), h.end());
        z.insert(z.end(), e.data.begin(), e.data.end());
    }
    uint32_t directory_offset = static_cast<uint32_t>(z.size());
    z.insert(z.end(), junk.begin(), junk.end());
    size_t directory_start = z.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        Bytes h = central_header_bytes(entries[i], offsets[i]);
        z.insert(z.end(), h.begin(), h.end());
    }
    Bytes end = end_record_bytes(static_cast<uint16_t>(entries.size()),
                                 static_cast<uint32_t>(z.size() - directory_start), directory_offset, comment);
    z.insert(z.end(), end.begin(), end.end());
    return z;
}

// The same with nothing before the first local header.
inline Bytes craft_zip(const std::vector<CraftEntry>& entries, const Bytes& comment = {}, const Bytes& junk = {}) {
    return craft_zip_after({}, entries, comment, junk);
}
