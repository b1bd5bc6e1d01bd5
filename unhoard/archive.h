// Reading a ZIP archive's directory for unhoard: the end record (found by a
// backward search past any comment) and, when a locator precedes it, the
// ZIP64 end record; the central directory with each entry's ZIP64 values
// and its name in UTF-8; and each entry's local header, with every offset
// and size checked against the file.  An archive behind a prefix (a
// self-extractor) is read whether or not its offsets were adjusted for the
// prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveEntry {
    std::string name;       // as stored: bytes, "/" between components
    std::string utf8_name;  // as shown, matched and extracted (entry_utf8_name)
    uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0;  // from the ZIP64 extra field where it holds them
    uint32_t external_attributes = 0;
    uint64_t local_offset = 0;  // in the file, any prefix shift applied
    uint64_t data_offset = 0;   // set by find_entry_data
    std::string damage;         // why its header can't be trusted (a short ZIP64 field)
};

struct Archive {
    std::string path;
    int fd = -1;
    uint64_t file_size = 0;
    uint64_t shift = 0;  // bytes the stored offsets are short by (an unadjusted prefix)
    std::vector<ArchiveEntry> entries;
    std::string comment;
};

// Opens and reads the directory; false with the reason in `error`.
bool open_archive(const std::string& path, Archive& archive, std::string& error);
void close_archive(Archive& archive);

// Reads the entry's local header and sets data_offset; false with the
// reason when the header is missing or the data would run past the file,
// or when its central header is damaged.
bool find_entry_data(const Archive& archive, ArchiveEntry& entry, std::string& error);

// Reads exactly `size` bytes at `offset`; false with errno set (0 for a file
// that ends first).
bool read_at(int fd, uint64_t offset, void* data, size_t size);
