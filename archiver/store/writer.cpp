// The entry writer.
#include "archiver/store/writer.h"

#include "archiver/compress/crc32.h"
#include "archiver/run/console_out.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "platform/dos.h"

void local_header_fixed_part(const EntryRecord* entry, uint8_t* header) {
    put32(header, kLocalSignature);
    for (size_t i = 0; i < kLocalBlockSize; ++i) header[kLocalBlock + i] = entry->fixed[kRecLocalBlock + i];
    put16(header + kLocalFlags, static_cast<uint16_t>(rec16(entry, kRecFlags) & ~kInternalMarks));
}

void write_local_header(const EntryRecord* entry) {
    uint8_t header[kLocalHeaderSize];
    local_header_fixed_part(entry, header);
    out_write(header, sizeof header);
    out_write(entry->variable, size_t{entry_name_length(entry)} + entry_extra_length(entry));
}

namespace {

// The saving shown, the entry's offset taken and its local header written.
void start_entry(EntryRecord* entry) {
    put_space();
    put_char('(');
    put_percent(rec32(entry, kRecCompressedSize), rec32(entry, kRecUncompressedSize));
    put_char(')');
    console_flush_on_terminal();
    set_rec32(entry, kRecLocalHeaderOffset, out_offset32());
    set_rec16(entry, kRecDiskStart, 0);
    write_local_header(entry);
}

}  // namespace

void write_stored_entry(const void* bytes, size_t count, EntryRecord* entry) {
    start_entry(entry);
    out_write(bytes, count);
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
            out_write(thread_io.copy_buffer.start, n);
        }
        if (thread_io.last_read_failed) return false;
    }
    if (stored) return copied == rec32(entry, kRecUncompressedSize) && ~crc == rec32(entry, kRecCrc32);
    out_write(thread_io.spool_buffer.start, thread_io.spool_buffer.fill);
    return true;
}
