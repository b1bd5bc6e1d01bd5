// soak_check: reads one ZIP archive without any of the archiver's code and
// prints what the soak test needs to compare it with its model.  Every entry
// of methods 0 to 5 is decoded by the test decoders; the decoded content is
// summed by CRC-32 and Adler-32 so that the caller can compare it with the
// files it made.  Entries of other methods (deflated ones written by other
// archivers) are only summed raw, since the archiver copies them unchanged.
//
//   soak_check ARCHIVE
//
// Output, one line each, fields separated by tabs:
//   archive  entries  comment-length  central-offset  end-offset  prefix-bytes
//   entry  name-in-hex  method  flags  compressed  uncompressed  crc  time  date
//          content-crc  content-adler  raw-crc  descriptor-length  ut-mtime  state
//   fault  text
// The exit code is 0 when the archive and every entry are sound, 1 when a
// fault was found, 2 when the archive can't be read at all.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bytes_le.h"
#include "tests/support/harness.h"
#include "tests/support/zip_check.h"

namespace {

uint32_t adler32(const Bytes& data) {
    uint64_t a = 1, b = 0;
    size_t i = 0;
    while (i < data.size()) {
        size_t block = std::min<size_t>(data.size() - i, 5000);
        for (size_t k = 0; k < block; ++k) {
            a += data[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += block;
    }
    return static_cast<uint32_t>((b << 16) | a);
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The modification time of an extended-timestamp field (0x5455) in `extra`,
// or -1 when there is none.
long long ut_mtime(const Bytes& extra) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = le16(extra, at), len = le16(extra, at + 2);
        if (at + 4 + len > extra.size()) break;
        if (id == 0x5455 && len >= 5 && (extra[at + 4] & 1)) return le32(extra, at + 5);
        at += 4 + len;
    }
    return -1;
}

bool has_zip64_field(const Bytes& extra) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = le16(extra, at), len = le16(extra, at + 2);
        if (id == 0x0001) return true;
        at += 4 + len;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soak_check ARCHIVE\n");
        return 2;
    }
    Bytes file = read_file(argv[1]);
    // An archive comment may itself hold the bytes of an end record.  The
    // real record is the last one whose comment reaches the end of the file
    // and whose central directory ends right before it; the signatures of
    // any records in its comment are hidden from read_zip.
    if (file.size() >= 22) {
        for (size_t at = file.size() - 22;; --at) {
            if (le32(file, at) == 0x06054B50 && at + 22 + le16(file, at + 20) == file.size() &&
                uint64_t{le32(file, at + 16)} + le32(file, at + 12) == at) {
                for (size_t k = at + 22; k + 4 <= file.size(); ++k)
                    if (le32(file, k) == 0x06054B50) file[k] ^= 0xFF;
                break;
            }
            if (at == 0 || file.size() - at > 22 + 65535) break;
        }
    }
    ZipArchive z = read_zip(file);
    if (!z.ok) {
        std::printf("fault\tarchive: %s\n", z.error.c_str());
        return 2;
    }
    bool fault = false;
    auto report = [&](const std::string& text) {
        std::printf("fault\t%s\n", text.c_str());
        fault = true;
    };
    // The first local header marks the end of any prefix (a stub); the
    // archive's offsets must then point at real local headers.
    uint32_t first = z.entries.empty() ? z.central_offset : UINT32_MAX;
    for (const ZipEntry& e : z.entries) first = std::min(first, e.local_offset);
    std::printf("archive\t%zu\t%zu\t%u\t%llu\t%u\n", z.entries.size(), z.comment.size(), z.central_offset,
                static_cast<unsigned long long>(z.end_offset), first);
    for (const ZipEntry& e : z.entries) {
        const Bytes& h = e.local_header;
        size_t lo = e.local_offset;
        uint16_t local_name = le16(h, 26), local_extra = le16(h, 28);
        std::string name_in_local(
            file.begin() + static_cast<long>(lo) + 30,
            file.begin() + static_cast<long>(lo) + 30 + std::min<size_t>(local_name, file.size() - lo - 30));
        if (name_in_local != e.name) report(hex(e.name) + ": local header names " + hex(name_in_local));
        bool streamed = (e.flags & 8) != 0;
        if (le16(h, 8) != e.method || le16(h, 6) != e.flags)
            report(hex(e.name) + ": local header's method or flags differ from the central directory");
        if (!streamed &&
            (le32(h, 14) != e.crc || le32(h, 18) != e.compressed_size || le32(h, 22) != e.uncompressed_size))
            report(hex(e.name) + ": local header's CRC or sizes differ from the central directory");
        // A streamed entry's data descriptor must follow its data whole: in
        // the form with 8-byte sizes when the local header has a ZIP64 field,
        // else in whichever form agrees with the central directory; the next
        // record must start right after it.
        size_t descriptor = 0;
        if (streamed) {
            size_t at = lo + 30 + local_name + local_extra + e.compressed_size;
            Bytes local_extra_bytes(file.begin() + static_cast<long>(lo) + 30 + local_name,
                                    file.begin() + static_cast<long>(lo) + 30 + local_name + local_extra);
            bool wide_field = has_zip64_field(local_extra_bytes);
            size_t sig = (at + 4 <= file.size() && le32(file, at) == 0x08074B50) ? 4 : 0;
            auto agrees = [&](bool wide) {
                size_t body = wide ? 20 : 12;
                if (at + sig + body > z.central_offset) return false;
                uint64_t packed = wide ? le64(file, at + sig + 4) : le32(file, at + sig + 4);
                uint64_t size = wide ? le64(file, at + sig + 12) : le32(file, at + sig + 8);
                return le32(file, at + sig) == e.crc && packed == e.compressed_size && size == e.uncompressed_size;
            };
            // where the next record starts
            size_t next = z.central_offset;
            for (const ZipEntry& o : z.entries)
                if (o.local_offset > lo && o.local_offset < next) next = o.local_offset;
            bool wide_ok = agrees(true) && (next == at + sig + 20 || !agrees(false));
            bool narrow_ok = !wide_field && agrees(false);
            if (wide_ok)
                descriptor = sig + 20;
            else if (narrow_ok)
                descriptor = sig + 12;
            if (descriptor == 0)
                report(hex(e.name) + ": no data descriptor that agrees with the central directory");
            else if (next != at + descriptor)
                report(hex(e.name) + ": data descriptor of " + std::to_string(descriptor) + " bytes, then " +
                       std::to_string(static_cast<long long>(next) - static_cast<long long>(at + descriptor)) +
                       " bytes before the next record");
        }
        uint32_t raw = reference_crc32(e.data);
        uint32_t ccrc = 0, cadler = 0;
        std::string state = "ok";
        if (e.method <= 5) {
            DecodedEntry d = decode_entry(e);
            if (!d.ok) {
                state = "undecodable";
                report(hex(e.name) + ": " + d.error);
            } else {
                ccrc = reference_crc32(d.content);
                cadler = adler32(d.content);
            }
        } else {
            state = "foreign";
        }
        std::printf("entry\t%s\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%zu\t%lld\t%s\n", hex(e.name).c_str(), e.method,
                    e.flags, e.compressed_size, e.uncompressed_size, e.crc, e.time, e.date, ccrc, cadler, raw,
                    descriptor, ut_mtime(e.extra), state.c_str());
    }
    return fault ? 1 : 0;
}
