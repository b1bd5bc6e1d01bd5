// An entry's data read from the archive in chunks, decoded by its method
// (stored, shrunk, reduced, imploded, deflated) and checked against its size and
// CRC-32 on the way to the caller's sink.
#include "unhoard/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "unhoard/decode/inflate.h"
#include "unhoard/decode/unhoard.h"

namespace {

constexpr size_t kReadSize = 256 * 1024;

struct FileReader {
    ByteSource source;
    int fd = -1;
    uint64_t offset = 0, left = 0;
    uint8_t* buffer = nullptr;
};

bool refill_from_file(ByteSource& s) {
    auto* f = static_cast<FileReader*>(s.context);
    if (f->left == 0) return false;
    size_t n = static_cast<size_t>(std::min<uint64_t>(f->left, kReadSize));
    if (!read_at(f->fd, f->offset, f->buffer, n)) {
        s.failed = true;
        s.failure = errno ? std::strerror(errno) : "the archive ends early";
        return false;
    }
    f->offset += n;
    f->left -= n;
    s.next = f->buffer;
    s.end = f->buffer + n;
    return true;
}

struct CrcSink {
    ByteSink* out;
    uLong crc;
};

bool crc_and_pass(void* context, const uint8_t* data, size_t size) {
    auto* c = static_cast<CrcSink*>(context);
    c->crc = crc32_z(c->crc, data, size);
    return c->out == nullptr || c->out->write(c->out->context, data, size);
}

std::string hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

constexpr size_t kOutSize = 128 * 1024;

struct DecoderGuard {
    unhoard_decoder* d = nullptr;
    ~DecoderGuard() { unhoard_decoder_free(d); }
};

// Methods 0 to 6 through libunhoard, the archive read in blocks into it and
// its output handed to `sink`; false with `r` set when the entry is not
// sound.
bool decode_with_library(const ArchiveEntry& e, FileReader& f, ByteSink& sink, EntryOutcome& r) {
    unhoard_params p;
    unhoard_params_init(&p);
    p.method = e.method;
    p.flags = e.flags;
    p.uncompressed_size = e.size;
    DecoderGuard g;
    int status = unhoard_decoder_new(&p, &g.d);
    if (status != UNHOARD_OK) {
        r.status = EntryStatus::damaged;
        r.error = method_name(e.method) + " data: " + unhoard_error_text(status);
        return false;
    }
    auto out = std::make_unique_for_overwrite<unsigned char[]>(kOutSize);
    const unsigned char* in = nullptr;
    size_t in_left = 0;
    for (;;) {
        if (in_left == 0 && f.left > 0) {
            if (!refill_from_file(f.source)) {
                r.status = EntryStatus::read_failed;
                r.error = "reading the archive: " + f.source.failure;
                return false;
            }
            in = f.source.next;
            in_left = static_cast<size_t>(f.source.end - f.source.next);
        }
        unsigned char* at = out.get();
        size_t room = kOutSize;
        status = unhoard_decode(g.d, &in, &in_left, &at, &room, f.left == 0);
        const size_t got = kOutSize - room;
        if (got > 0) {
            if (!sink.write(sink.context, out.get(), got)) {
                r.status = EntryStatus::write_failed;
                return false;
            }
            r.produced += got;
        }
        if (status == UNHOARD_END) return true;
        if (status < 0) {
            char why[256];
            unhoard_decoder_message(g.d, why, sizeof why);
            r.status = EntryStatus::damaged;
            r.error = method_name(e.method) + " data: " + why;
            return false;
        }
    }
}

}  // namespace

std::string method_name(uint16_t method) {
    switch (method) {
        case 0: return "stored";
        case 1: return "shrunk";
        case 2:
        case 3:
        case 4:
        case 5: return "reduced-" + std::to_string(method - 1);
        case 6: return "imploded";
        case 7: return "tokenized";
        case 8: return "deflated";
        case 9: return "deflate64";
        case 10: return "DCL-imploded";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 16: return "CMPSC";
        case 18: return "TERSE";
        case 19: return "LZ77";
        case 20:
        case 93: return "zstd";
        case 94: return "MP3";
        case 95: return "xz";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES";
        default: return "method-" + std::to_string(method);
    }
}

bool entry_supported(const ArchiveEntry& e, std::string& why) {
    if (e.flags & 1) {
        why = "encrypted entries are not supported";
        return false;
    }
    if (e.method > 6 && e.method != 8) {
        why = "method " + std::to_string(e.method) + " (" + method_name(e.method) + ") is not supported";
        return false;
    }
    return true;
}

EntryOutcome decode_entry_data(const Archive& archive, ArchiveEntry& e, ByteSink* out) {
    EntryOutcome r;
    if (!entry_supported(e, r.error)) {
        r.status = EntryStatus::unsupported;
        return r;
    }
    if (!find_entry_data(archive, e, r.error)) {
        r.status = errno && r.error.rfind("reading", 0) == 0 ? EntryStatus::read_failed : EntryStatus::damaged;
        return r;
    }
    FileReader f;
    f.fd = archive.fd;
    f.offset = e.data_offset;
    f.left = e.packed;
    static thread_local std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kReadSize);
    f.buffer = buffer.get();
    f.source.next = f.source.end = f.buffer;
    f.source.refill = refill_from_file;
    f.source.context = &f;
    CrcSink c{out, crc32_z(0, nullptr, 0)};
    ByteSink sink{crc_and_pass, &c};

    if (e.method == 0 && e.packed != e.size) {
        r.status = EntryStatus::damaged;
        r.error = "stored, yet its sizes differ (" + std::to_string(e.packed) + " and " + std::to_string(e.size) + ")";
        return r;
    }
    if (e.method <= 6) {
        if (!decode_with_library(e, f, sink, r)) return r;
    } else {
        DecodeOutcome d = inflate_stream(f.source, e.size, sink);
        r.produced = d.produced;
        switch (d.status) {
            case DecodeStatus::ok: break;
            case DecodeStatus::bad_data:
                r.status = EntryStatus::damaged;
                r.error = method_name(e.method) + " data: " + d.error;
                return r;
            case DecodeStatus::read_failed:
                r.status = EntryStatus::read_failed;
                r.error = "reading the archive: " + f.source.failure;
                return r;
            case DecodeStatus::sink_stopped: r.status = EntryStatus::write_failed; return r;
        }
    }
    if (c.crc != e.crc) {
        r.status = EntryStatus::damaged;
        r.error = "CRC-32 is " + hex32(static_cast<uint32_t>(c.crc)) + ", the archive says " + hex32(e.crc);
        return r;
    }
    return r;
}
