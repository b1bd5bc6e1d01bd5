// Reading a ZIP archive in the tests, independently of the archiver, and
// checking every entry: decoded by unhoard's decoders (CRC and size
// checked) and extracted by the outside readers that can read it (unzip,
// 7zz, unar), whose output must match byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/harness.h"

struct ZipEntry {
    std::string name;
    uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, compressed_size = 0, uncompressed_size = 0, local_offset = 0, external_attributes = 0;
    uint16_t internal_attributes = 0, disk_start = 0;
    Bytes extra, comment;
    Bytes local_header;  // the 30-byte local header as found at local_offset
    Bytes data;          // the compressed data behind the local header
};

struct ZipArchive {
    bool ok = false;
    std::string error;
    std::vector<ZipEntry> entries;
    Bytes comment;
    uint32_t central_offset = 0, central_size = 0;
    uint64_t end_offset = 0;
};

ZipArchive read_zip(const Bytes& file);
ZipArchive read_zip_file(const std::string& path);

// The entry's data decoded with the test decoders; `ok` false with a reason
// when the data is not a valid stream of its method or doesn't match its CRC.
struct DecodedEntry {
    bool ok = false;
    std::string error;
    Bytes content;
    bool unzip_can_read = true;  // false for reduced data and the shrunk shape Debian's unzip misreads
    bool unar_can_read = true;   // false for shrunk streams with a partial clear, and reduced data
};
DecodedEntry decode_entry(const ZipEntry& entry);

// Every problem found with the archive at `path`: its structure (offsets,
// sizes, the central directory matching the local headers), each entry
// decoded, and with `oracles` unhoard's test and extraction and the outside
// readers' extraction.  Empty when all is well.
std::vector<std::string> check_archive(const std::string& path, bool oracles = true);
std::string join_problems(const std::vector<std::string>& problems);
