// Opening an archive and reading its directory: the end record found by a
// backward search (and the ZIP64 end record it leads to), the shift of a
// prefix in front of the archive, each central header into an ArchiveEntry
// (its ZIP64 sizes and offset, its Unicode Path name), and the local header
// that leads to an entry's data.  Every offset and length is checked against the file's
// size before it is read.
#include "unhoard/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "unhoard/names.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
constexpr size_t kZip64LocatorSize = 20, kZip64EndSize = 56;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Relies on errno as read_at left it, so call it straight after the failed read.
std::string os_error(const char* what) {
    return std::string(what) + ": " + (errno ? std::strerror(errno) : "the file ends early");
}

}  // namespace

// pread leaves the descriptor's file position alone, so calls can come in any order. It may return
// fewer bytes than asked, hence the loop.
bool read_at(int fd, uint64_t offset, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void close_archive(Archive& a) {
    if (a.fd >= 0) close(a.fd);
    a.fd = -1;
}

namespace {

// Where the central directory ends and what the end records say of it.
struct DirectoryPlace {
    uint64_t end = 0;  // the offset at which the directory must end
    uint64_t total = 0, size = 0, offset = 0;
};

// Reads the ZIP64 end record that the locator at `locator_at` points to
// and fills `place` from it; false with the reason.
bool read_zip64_end(const Archive& a, uint64_t locator_at, DirectoryPlace& place, std::string& error) {
    uint8_t l[kZip64LocatorSize];
    if (!read_at(a.fd, locator_at, l, sizeof l)) {
        error = os_error("reading the ZIP64 end locator");
        return false;
    }
    uint32_t record_disk = le32(l + 4), disks = le32(l + 16);
    uint64_t stored = le64(l + 8);
    if (record_disk != 0 || disks > 1) {
        error = "archives split over several disks are not supported";
        return false;
    }
    // The record lies where the locator says; an unadjusted prefix puts it
    // further on by the prefix, just before the locator when the record
    // carries no extensible data.
    uint8_t r[kZip64EndSize];
    uint64_t at = stored;
    bool found = at <= locator_at && locator_at - at >= kZip64EndSize && read_at(a.fd, at, r, sizeof r) &&
                 le32(r) == kZip64EndSignature;
    if (!found && locator_at >= kZip64EndSize && locator_at - kZip64EndSize > stored) {
        at = locator_at - kZip64EndSize;
        found = read_at(a.fd, at, r, sizeof r) && le32(r) == kZip64EndSignature && le64(r + 4) == kZip64EndSize - 12;
    }
    if (!found) {
        error = "damaged: no ZIP64 end record at offset " + std::to_string(stored) + ", where its locator points";
        return false;
    }
    uint64_t record_size = le64(r + 4);
    if (record_size < kZip64EndSize - 12 || record_size > locator_at - at - 12) {
        error = "damaged: the ZIP64 end record's length (" + std::to_string(record_size) + ") is wrong";
        return false;
    }
    uint64_t here = le64(r + 24);
    place.total = le64(r + 32);
    place.size = le64(r + 40);
    place.offset = le64(r + 48);
    place.end = at;
    if (le32(r + 16) != 0 || le32(r + 20) != 0 || here != place.total) {
        error = "archives split over several disks are not supported";
        return false;
    }
    if (place.total > place.size / kCentralSize) {
        error = "damaged: the ZIP64 end record counts " + std::to_string(place.total) +
                " entries, more than its directory of " + std::to_string(place.size) + " bytes can hold";
        return false;
    }
    return true;
}

// Takes the values of the ZIP64 extra field (`field`, `length` bytes) for
// the header fields that read 0xFFFFFFFF, in their order: the size, the
// compressed size, the local header's offset (the disk is not used).
// False when the field is too short for them.
bool take_zip64_values(const uint8_t* field, size_t length, ArchiveEntry& x, uint64_t& offset) {
    size_t at = 0;
    for (uint64_t* value : {&x.size, &x.packed, &offset}) {
        if (*value != 0xFFFFFFFF) continue;
        if (at + 8 > length) return false;
        *value = le64(field + at);
        at += 8;
    }
    return true;
}

// The UTF-8 name of an Info-ZIP Unicode Path field (version 1, then the
// CRC-32 of the stored name), when the field is sound and its CRC matches.
bool unicode_path_of(const uint8_t* field, size_t length, const std::string& stored, std::string& name) {
    if (length < 5 || field[0] != 1) return false;
    uLong crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(stored.data()), stored.size());
    if (le32(field + 1) != static_cast<uint32_t>(crc)) return false;
    name.assign(reinterpret_cast<const char*>(field + 5), length - 5);
    return !name.empty() && is_utf8(name);
}

}  // namespace

bool open_archive(const std::string& path, Archive& a, std::string& error) {
    a.path = path;
    a.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (a.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(a.fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return false;
    }
    a.file_size = static_cast<uint64_t>(st.st_size);
    if (a.file_size < kEndSize) {
        error = "not a ZIP archive (too short for an end record)";
        return false;
    }

    // The end record lies in the last 22 + 65,535 bytes.  The last one whose
    // comment reaches exactly to the end of the file wins; failing that, the
    // last one whose comment fits (bytes were appended after the archive).
    size_t tail = static_cast<size_t>(std::min<uint64_t>(a.file_size, kEndSize + 65535));
    std::vector<uint8_t> t(tail);
    uint64_t tail_at = a.file_size - tail;
    if (!read_at(a.fd, tail_at, t.data(), tail)) {
        error = os_error("reading the end record");
        return false;
    }
    long found = -1, fallback = -1;
    for (long i = static_cast<long>(tail - kEndSize); i >= 0; --i) {
        if (le32(&t[i]) != kEndSignature) continue;
        size_t comment = le16(&t[i + 20]);
        if (i + kEndSize + comment == tail) {
            found = i;
            break;
        }
        if (fallback < 0 && i + kEndSize + comment <= tail) fallback = i;
    }
    if (found < 0) found = fallback;
    if (found < 0) {
        error = "not a ZIP archive (no end record)";
        return false;
    }
    const uint8_t* e = &t[found];
    uint64_t end_at = tail_at + static_cast<uint64_t>(found);
    a.comment.assign(reinterpret_cast<const char*>(e + kEndSize), le16(e + 20));
    uint16_t disk = le16(e + 4), cd_disk = le16(e + 6), here = le16(e + 8);
    DirectoryPlace place{end_at, le16(e + 10), le32(e + 12), le32(e + 16)};
    uint8_t locator[4];
    if (end_at >= kZip64LocatorSize && read_at(a.fd, end_at - kZip64LocatorSize, locator, 4) &&
        le32(locator) == kZip64LocatorSignature) {
        // The ZIP64 end record holds every value in full: it is read
        // whether or not the end record's own fields were big enough.
        if (!read_zip64_end(a, end_at - kZip64LocatorSize, place, error)) return false;
    } else if (disk != 0 || cd_disk != 0 || here != place.total) {
        error = "archives split over several disks are not supported";
        return false;
    }
    if (place.size > place.end) {
        error = "damaged: the central directory is larger than the archive";
        return false;
    }
    uint64_t cd_at = place.end - place.size;  // where the directory must lie
    if (place.offset > cd_at) {
        error = "damaged: the central directory offset lies past the directory";
        return false;
    }
    a.shift = cd_at - place.offset;

    std::vector<uint8_t> cd(place.size);
    if (place.size > 0 && !read_at(a.fd, cd_at, cd.data(), cd.size())) {
        error = os_error("reading the central directory");
        return false;
    }
    size_t at = 0;
    a.entries.reserve(std::min<uint64_t>(place.total, cd.size() / kCentralSize));
    for (uint64_t i = 0; i < place.total; ++i) {
        if (at + kCentralSize > cd.size() || le32(&cd[at]) != kCentralSignature) {
            error = "damaged: central header " + std::to_string(i + 1) + " of " + std::to_string(place.total) +
                    " is missing";
            return false;
        }
        const uint8_t* h = &cd[at];
        ArchiveEntry x;
        x.made_by = le16(h + 4);
        x.needed = le16(h + 6);
        x.flags = le16(h + 8);
        x.method = le16(h + 10);
        x.time = le16(h + 12);
        x.date = le16(h + 14);
        x.crc = le32(h + 16);
        x.packed = le32(h + 20);
        x.size = le32(h + 24);
        size_t n = le16(h + 28), m = le16(h + 30), k = le16(h + 32);
        x.external_attributes = le32(h + 38);
        uint64_t offset = le32(h + 42);
        if (at + kCentralSize + n + m + k > cd.size()) {
            error = "damaged: central header " + std::to_string(i + 1) + " runs past the directory";
            return false;
        }
        x.name.assign(reinterpret_cast<const char*>(h + kCentralSize), n);
        // A ZIP64 field holds a value only for a header field that reads
        // 0xFFFFFFFF; with no such field, such a header field holds its
        // value itself (an entry of 4 GB - 1 bytes).
        std::string unicode_path;
        bool have_unicode_path = false;
        const uint8_t* extra = h + kCentralSize + n;
        for (size_t f = 0; f + 4 <= m;) {
            uint16_t id = le16(extra + f);
            size_t length = std::min<size_t>(le16(extra + f + 2), m - f - 4);
            if (id == 0x0001 && !take_zip64_values(extra + f + 4, length, x, offset))
                x.damage = "damaged: its ZIP64 extra field is too short for the values its header leaves to it";
            if (id == 0x7075 && !have_unicode_path)
                have_unicode_path = unicode_path_of(extra + f + 4, length, x.name, unicode_path);
            f += 4 + length;
        }
        x.utf8_name = entry_utf8_name(x.name, x.flags, x.made_by, have_unicode_path ? &unicode_path : nullptr);
        // An offset past the file stays past it, the shift applied or taken
        // back.
        x.local_offset = offset <= a.file_size ? offset + a.shift : UINT64_MAX;
        at += kCentralSize + n + m + k;
        a.entries.push_back(std::move(x));
    }
    // The offsets are short by the prefix when a self-extractor's were not
    // adjusted; when bytes lie between the directory's stored offset and its
    // headers instead, the first local header shows that they are right.
    if (a.shift != 0 && !a.entries.empty()) {
        uint8_t sig[4];
        uint64_t stored = a.entries[0].local_offset - a.shift;
        if (!(read_at(a.fd, a.entries[0].local_offset, sig, 4) && le32(sig) == kLocalSignature) &&
            read_at(a.fd, stored, sig, 4) && le32(sig) == kLocalSignature) {
            for (ArchiveEntry& x : a.entries) x.local_offset -= a.shift;
            a.shift = 0;
        }
    }
    return true;
}

bool find_entry_data(const Archive& a, ArchiveEntry& x, std::string& error) {
    uint8_t h[kLocalSize];
    errno = 0;
    if (!x.damage.empty()) {
        error = x.damage;
        return false;
    }
    if (x.local_offset > a.file_size || a.file_size - x.local_offset < kLocalSize) {
        error = "damaged: the local header lies past the end of the archive";
        return false;
    }
    if (!read_at(a.fd, x.local_offset, h, sizeof h)) {
        error = os_error("reading the local header");
        return false;
    }
    if (le32(h) != kLocalSignature) {
        error = "damaged: no local header at offset " + std::to_string(x.local_offset);
        return false;
    }
    x.data_offset = x.local_offset + kLocalSize + le16(h + 26) + le16(h + 28);
    if (x.data_offset > a.file_size || a.file_size - x.data_offset < x.packed) {
        error = "damaged: the data runs past the end of the archive";
        return false;
    }
    return true;
}
