// The entry writer.
#include "archiver/store/writer.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "archiver/store/records.h"
#include "common/zip_crypto.h"
#include "platform/dos.h"

void local_header_fixed_part(const EntryRecord* entry, uint8_t* header) {
    put32(header, kLocalSignature);
    for (size_t i = 0; i < kLocalBlockSize; ++i) header[kLocalBlock + i] = entry->fixed[kRecLocalBlock + i];
    // The loop above has copied the flags with the internal marks still set, so this store has to
    // follow it. The record itself is const and keeps its marks.
    put16(header + kLocalFlags, static_cast<uint16_t>(rec16(entry, kRecFlags) & ~kInternalMarks));
}

void write_local_header(const EntryRecord* entry) {
    uint8_t header[kLocalHeaderSize];
    local_header_fixed_part(entry, header);
    out_write(header, sizeof header);
    out_write(entry->variable, size_t{entry_name_length(entry)} + entry_extra_length(entry));
}

void fill_random(uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = getrandom(bytes, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No source of randomness: the header's filler need not be
            // secret, only differ from entry to entry.
            static uint32_t state = 0x9E3779B9u;
            for (; count > 0; --count) {
                state = state * 1664525u + 1013904223u;
                *bytes++ = static_cast<uint8_t>(state >> 24);
            }
            return;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void encryption_header(const EntryRecord* entry, ZipCryptoKeys& keys, uint8_t* header) {
    uint8_t random[kZipCryptoHeaderSize];
    fill_random(random, sizeof random);
    // The byte before the check byte is the next byte of the same value,
    // for readers that check two.
    uint16_t flags = rec16(entry, kRecFlags);
    uint32_t crc = rec32(entry, kRecCrc32);
    uint16_t time = rec16(entry, kRecModTime);
    random[kZipCryptoHeaderSize - 2] = static_cast<uint8_t>(flags & kFlagDataDescriptor ? time : crc >> 16);
    zip_crypto_make_header(keys, random, zip_crypto_check_byte(flags, crc, time), header);
}

namespace {

// The keys of the entry being written, when it is encrypted.
ZipCryptoKeys entry_keys;
bool entry_encrypted = false;

// The saving shown, the entry's offset taken and its local header written,
// with the encryption header after it for an encrypted entry.
void start_entry(EntryRecord* entry) {
    put_space();
    put_char('(');
    put_percent(rec32(entry, kRecCompressedSize), rec32(entry, kRecUncompressedSize));
    put_char(')');
    console_flush_on_terminal();
    set_rec32(entry, kRecLocalHeaderOffset, out_offset32());
    set_rec16(entry, kRecDiskStart, 0);
    write_local_header(entry);
    entry_encrypted = (rec16(entry, kRecFlags) & kFlagEncrypted) != 0;
    if (entry_encrypted) {
        entry_keys = zip_crypto_keys(settings.password);
        uint8_t header[kZipCryptoHeaderSize];
        encryption_header(entry, entry_keys, header);
        out_write(header, sizeof header);
    }
}

// The entry's data, encrypted on its way out when the entry is.
void write_data(const void* bytes, size_t count) {
    if (!entry_encrypted) {
        out_write(bytes, count);
        return;
    }
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    uint8_t chunk[16384];
    while (count > 0) {
        size_t n = count < sizeof chunk ? count : sizeof chunk;
        std::memcpy(chunk, from, n);
        zip_crypto_encrypt(entry_keys, chunk, n);
        out_write(chunk, n);
        from += n;
        count -= n;
    }
}

}  // namespace

void write_stored_entry(const void* bytes, size_t count, EntryRecord* entry) {
    start_entry(entry);
    write_data(bytes, count);
}

bool write_new_entry(bool stored, int data_handle, EntryRecord* entry) {
    start_entry(entry);

    uint64_t copied = 0;
    uint32_t crc = kCrcInitial;
    if (data_handle != -1) {
        seek_handle(data_handle, 0, kSeekStart);
        start_part_done();
        size_t n;
        while ((n = read_bytes(data_handle, thread_io.copy_buffer.start, thread_io.copy_size)) > 0) {
            if (stored) {
                crc = crc32_update(crc, thread_io.copy_buffer.start, n);
                copied += n;
                if (copied > rec32(entry, kRecUncompressedSize)) return false;
                // A long file is copied again: its part done shows after the saving.
                put_part_done(copied, rec32(entry, kRecUncompressedSize));
            }
            write_data(thread_io.copy_buffer.start, n);
        }
        if (thread_io.last_read_failed) return false;
    }
    if (stored) return copied == rec32(entry, kRecUncompressedSize) && ~crc == rec32(entry, kRecCrc32);
    write_data(thread_io.spool_buffer.start, thread_io.spool_buffer.fill);
    return true;
}
