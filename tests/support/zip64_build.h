// ZIP64 archives made byte by byte for the tests: entries whose sizes or
// local header offset go in the ZIP64 extra field (0x0001), the ZIP64 end
// record with its locator, and the end record whose fields say "see the
// ZIP64 record" or hold the values themselves.  Built on zip_build.h; it
// shares no code with any reader.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/zip_build.h"

inline void push64(Bytes& b, uint64_t v) {
    push32(b, static_cast<uint32_t>(v));
    push32(b, static_cast<uint32_t>(v >> 32));
}

inline void set64(Bytes& b, size_t at, uint64_t v) {
    set32(b, at, static_cast<uint32_t>(v));
    set32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// The ZIP64 extra field holding `values` in the order given.
inline Bytes zip64_field(const std::vector<uint64_t>& values) {
    Bytes b;
    push16(b, 0x0001);
    push16(b, static_cast<uint32_t>(values.size() * 8));
    for (uint64_t v : values) push64(b, v);
    return b;
}

struct Zip64Entry {
    CraftEntry entry;
    bool sizes_in_zip64 = false;    // both sizes read 0xFFFFFFFF, their values in the field
    bool offset_in_zip64 = false;   // the local header's offset likewise
    uint64_t size = 0, packed = 0;  // the sizes to put in the field (when sizes_in_zip64)
};

inline Zip64Entry zip64_entry(const CraftEntry& e, bool sizes, bool offset) {
    Zip64Entry z{e, sizes, offset, e.uncompressed_size, e.compressed_size};
    return z;
}

struct Zip64Archive {
    Bytes bytes;
    size_t record_at = 0;   // the ZIP64 end record
    size_t locator_at = 0;  // its locator
    size_t end_at = 0;      // the end record
};

// The whole archive: local headers and data, the central directory, the
// ZIP64 end record (with `extensible` data), its locator and the end record
// (its counts and directory fields 0xFFFF and 0xFFFFFFFF with `sentinels`,
// else the values themselves).
inline Zip64Archive craft_zip64(const std::vector<Zip64Entry>& entries, bool sentinels = true,
                                const Bytes& extensible = {}) {
    Zip64Archive a;
    Bytes& z = a.bytes;
    std::vector<uint64_t> offsets;
    for (const Zip64Entry& x : entries) {
        offsets.push_back(z.size());
        CraftEntry local = x.entry;
        if (x.sizes_in_zip64) {
            local.compressed_size = local.uncompressed_size = 0xFFFFFFFF;
            Bytes f = zip64_field({x.size, x.packed});
            local.extra.insert(local.extra.begin(), f.begin(), f.end());
        }
        Bytes h = local_header_bytes(local);
        z.insert(z.end(), h.begin(), h.end());
        z.insert(z.end(), x.entry.data.begin(), x.entry.data.end());
    }
    uint64_t directory_offset = z.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Zip64Entry& x = entries[i];
        CraftEntry central = x.entry;
        std::vector<uint64_t> values;
        if (x.sizes_in_zip64) {
            central.compressed_size = central.uncompressed_size = 0xFFFFFFFF;
            values = {x.size, x.packed};
        }
        if (x.offset_in_zip64) values.push_back(offsets[i]);
        if (!values.empty()) {
            Bytes f = zip64_field(values);
            central.extra.insert(central.extra.begin(), f.begin(), f.end());
        }
        Bytes h = central_header_bytes(central, x.offset_in_zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offsets[i]));
        z.insert(z.end(), h.begin(), h.end());
    }
    uint64_t directory_size = z.size() - directory_offset;
    a.record_at = z.size();
    push32(z, 0x06064B50);
    push64(z, 44 + extensible.size());
    push16(z, 0x031E);
    push16(z, 45);
    push32(z, 0);
    push32(z, 0);
    push64(z, entries.size());
    push64(z, entries.size());
    push64(z, directory_size);
    push64(z, directory_offset);
    z.insert(z.end(), extensible.begin(), extensible.end());
    a.locator_at = z.size();
    push32(z, 0x07064B50);
    push32(z, 0);
    push64(z, a.record_at);
    push32(z, 1);
    a.end_at = z.size();
    Bytes end = sentinels
                    ? end_record_bytes(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {})
                    : end_record_bytes(static_cast<uint16_t>(entries.size()), static_cast<uint32_t>(directory_size),
                                       static_cast<uint32_t>(directory_offset), {});
    z.insert(z.end(), end.begin(), end.end());
    return a;
}
