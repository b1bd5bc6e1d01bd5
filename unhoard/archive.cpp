/*
 * Reads a ZIP archive from its end backwards: the end record gives the size and place of the
 * central directory, whose headers become the entry list. open_archive does this in one pass and
 * settles whether stored offsets need a prefix shift, so the entries it leaves hold real file
 * positions. find_entry_data then works on one such entry at a time, since where its data begins
 * depends on its local header. Both go through read_at, whose errno os_error turns into the
 * message.
 */
#include "unhoard/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Values as le32 yields them: the end record's 0x06054B50 lies in the file as the bytes 50 4B 05
// 06.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// Fixed parts only; names, extra fields and comments follow them and are added from the lengths
// stored inside.
constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The cast comes before the shift because a uint16_t promotes to int, where shifting a high half
// of 0x8000 or more by 16 would overflow.
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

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

// Failures after the open leave a.fd open, so the caller still has to call close_archive.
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
    // Also keeps tail - kEndSize below from wrapping.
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
    // The index is signed so that the loop can end below zero. Starting 22 bytes before the end
    // keeps every field of a candidate inside the buffer.
    for (long i = static_cast<long>(tail - kEndSize); i >= 0; --i) {
        if (le32(&t[i]) != kEndSignature) continue;
        size_t comment = le16(&t[i + 20]);
        // In a 1,000-byte file without a comment, i = 978 matches at once: 978 + 22 + 0 = 1000.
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
    uint16_t disk = le16(e + 4), cd_disk = le16(e + 6), here = le16(e + 8), total = le16(e + 10);
    uint32_t cd_size = le32(e + 12), cd_offset = le32(e + 16);
    // The ZIP64 locator is 20 bytes long and sits right before the end record; the first test
    // keeps e - 20 inside the buffer.
    if (found >= 20 && le32(e - 20) == kZip64LocatorSignature) {
        error = "ZIP64 archives are not supported";
        return false;
    }
    if (disk != 0 || cd_disk != 0 || here != total) {
        error = "archives split over several disks are not supported";
        return false;
    }
    // Without this check the subtraction below could wrap. It also bounds the directory buffer by
    // the real file size.
    if (uint64_t{cd_size} > end_at) {
        error = "damaged: the central directory is larger than the archive";
        return false;
    }
    uint64_t cd_at = end_at - cd_size;  // where the directory must lie
    if (uint64_t{cd_offset} > cd_at) {
        error = "damaged: the central directory offset lies past the directory";
        return false;
    }
    // With the end record at 5000, a directory of 300 bytes and a stored offset of 3700, the
    // directory lies at 4700 and the shift is 1000.
    a.shift = cd_at - cd_offset;

    std::vector<uint8_t> cd(cd_size);
    if (cd_size > 0 && !read_at(a.fd, cd_at, cd.data(), cd_size)) {
        error = os_error("reading the central directory");
        return false;
    }
    size_t at = 0;
    a.entries.reserve(total);
    for (unsigned i = 0; i < total; ++i) {
        // The size test must come first, as it keeps le32 and the field reads below inside the
        // buffer.
        if (at + kCentralSize > cd.size() || le32(&cd[at]) != kCentralSignature) {
            error = "damaged: central header " + std::to_string(i + 1) + " of " + std::to_string(total) + " is missing";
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
        // Widened before adding, so a shifted offset past 4 GB does not wrap.
        x.local_offset = uint64_t{le32(h + 42)} + a.shift;
        if (at + kCentralSize + n + m + k > cd.size()) {
            error = "damaged: central header " + std::to_string(i + 1) + " runs past the directory";
            return false;
        }
        x.name.assign(reinterpret_cast<const char*>(h + kCentralSize), n);
        // A ZIP64 field holds a value only for a header field that reads
        // 0xFFFFFFFF (0xFFFF for the disk); with none of those, the entry's
        // 32-bit values are its values, and the field is passed over.
        bool marked =
            x.packed == 0xFFFFFFFF || x.size == 0xFFFFFFFF || le32(h + 42) == 0xFFFFFFFF || le16(h + 34) == 0xFFFF;
        // Each extra field is a 2-byte id, a 2-byte length and that many bytes, so a length of 5
        // advances f by 9. A length running past m just ends the loop.
        for (size_t f = 0; f + 4 <= m; f += 4 + le16(h + kCentralSize + n + f + 2))
            if (le16(h + kCentralSize + n + f) == 0x0001 && marked) x.zip64 = true;
        at += kCentralSize + n + m + k;
        a.entries.push_back(std::move(x));
    }
    // The offsets are short by the prefix when a self-extractor's were not
    // adjusted; when bytes lie between the directory's stored offset and its
    // headers instead, the first local header shows that they are right.
    if (a.shift != 0 && !a.entries.empty()) {
        uint8_t sig[4];
        uint64_t stored = a.entries[0].local_offset - a.shift;
        // The shift is dropped only if the shifted place has no local header and the stored one
        // does; if neither has one, it stays.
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
    if (x.local_offset + kLocalSize > a.file_size) {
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
    // The name and extra lengths come from the local header, because its extra field may differ in
    // length from the central one.
    x.data_offset = x.local_offset + kLocalSize + le16(h + 26) + le16(h + 28);
    // The packed size is the central directory's, as open_archive stored it.
    if (x.data_offset + x.packed > a.file_size) {
        error = "damaged: the data runs past the end of the archive";
        return false;
    }
    return true;
}
