// The update pass.
#include "archiver/store/update.h"

#include <cstring>

#include "archiver/compress/driver.h"
#include "archiver/run/console_out.h"
#include "archiver/run/errors.h"
#include "archiver/run/settings.h"
#include "archiver/select/match.h"
#include "archiver/select/scan.h"
#include "archiver/select/sort.h"
#include "archiver/store/buffers.h"
#include "archiver/store/load.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"

// Null until build_new_file_list fills it. The update pass then walks it twice, once to compress
// the files and once to write their central headers.
EntryRecord* new_file_list = nullptr;
// The latest date and time among the entries put in the central directory. Deleted and dropped
// entries don't count, because only write_central_header calls note_date.
uint32_t latest_date_time = 0;

namespace {

constexpr uint8_t kLocalSig[4] = {0x50, 0x4B, 0x03, 0x04};

[[noreturn]] void archive_damaged() {
    error_exit(settings.archive_name.c_str(), msg_damaged_archive, msg_bad_entry, exit_bad_archive);
}

// Copies `count` bytes of the old archive from its read position to the
// output; an archive that ends before them is damaged.
void copy_archive_bytes(uint64_t count) {
    if (archive_copy_to_output(count) != count) archive_damaged();
}

// Takes the records out of the 64 chains in order of discovery.
void build_new_file_list() {
    // Runs from the highest sequence number down and pushes each record on the front, so the list
    // ends in ascending order: 2, 1, 0 taken gives 0, 1, 2.
    for (int i = static_cast<int>(new_file_count) - 1; i >= 0; --i) {
        for (EntryRecord*& head : new_file_table) {
            // Only chain heads are tested, so within a chain the higher numbers must come first.
            // The number sits in version_made_by, so this has to run before compress_file touches
            // the records.
            if (head && rec16(head, kRecVersionMadeBy) == i) {
                EntryRecord* r = head;
                head = r->next;
                r->next = new_file_list;
                new_file_list = r;
                break;
            }
        }
    }
}

// The new archive can hold at most 65,535 entries: refused before anything is written.
void check_entry_count(uint16_t loaded) {
    // 32 bits wide, so the sum can't wrap: 65,000 loaded and 1,000 new give 66,000, which is
    // refused. An entry to be replaced counts once, as it keeps its slot.
    uint32_t total = new_file_count;
    for (uint16_t i = 0; i < loaded; ++i) {
        EntryRecord* e = entry_table.slots[i];
        bool deleted = settings.delete_mode && entry_matches_specs(e);
        if (!deleted) ++total;
    }
    if (total > 0xFFFF) error_exit_plain(msg_too_many_entries, exit_write_failed);
}

void open_output() {
    if (archive_is_new) {
        output_slot = archive_slot;
        return;
    }
    std::string path = settings.temp_archive_dir_given ? settings.temp_archive_dir + archive_file_name : settings.archive_name;
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // Only a dot after the last slash starts an extension: "out/pack.zip" becomes "out/pack",
    // while "dir.v1/pack" stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    output_slot.path = path + msg_temp_extension;
    create_exclusive(output_slot);
}

// Carries an executable prefix ("MZ") of the old archive over.
void copy_prefix(uint16_t loaded) {
    if (loaded == 0) return;
    // Slot 0 has the lowest offset only because update_pass has already sorted the table by
    // offset. Everything before that offset is the prefix.
    uint32_t first = rec32(entry_table.slots[0], kRecLocalHeaderOffset);
    if (first == 0) return;
    uint8_t mz[2];
    archive_seek(0, 0);
    if (archive_read(mz, 2) != 2) archive_damaged();
    if (mz[0] != 'M' || mz[1] != 'Z') return;
    // An offset of 1 would make first - 2 wrap to 4,294,967,295.
    if (first < 2) archive_damaged();
    out_write(mz, 2);
    copy_archive_bytes(first - 2);
}

void note_date(const EntryRecord* e) {
    uint32_t dt = entry_date_time(e);
    if (dt > latest_date_time) latest_date_time = dt;
}

// Works on a copy of the header, so the record keeps its marks. A new record still needs its
// signature, and version_made_by may hold its sequence number, so both are set here.
void write_central_header(const EntryRecord* e, bool new_record) {
    uint8_t header[kCentralHeaderSize];
    std::memcpy(header, e->fixed + kRecSignature, kCentralHeaderSize);
    if (new_record) {
        put32(header, kCentralSignature);
        put16(header + 4, 10);
    }
    put16(header + 8, static_cast<uint16_t>(rec16(e, kRecFlags) & ~kInternalMarks));
    out_write(header, sizeof header);
    out_write(e->variable, entry_variable_size(e));
    // The end record's central size is the running total, so it must be zeroed before the first
    // call. The sum is taken in 64 bits to detect overflow of the 32-bit field.
    uint64_t size = uint64_t{end32(kEndCentralSize)} + kCentralHeaderSize + entry_variable_size(e);
    if (size > 0xFFFFFFFFu) error_exit_plain(msg_archive_too_large, exit_write_failed);
    set_end32(kEndCentralSize, static_cast<uint32_t>(size));
    note_date(e);
}

// A replaced entry whose file could not be stored keeps its old entry, and
// its disk file is not treated as stored (-m leaves it alone).
void keep_old_entry(EntryRecord* e) {
    // compress_file may have changed sizes and offset, and copy_entry needs the old ones to find
    // the data. Clearing the marks also keeps the entry in the central directory.
    std::memcpy(e->fixed, e->loaded_fixed, kRecFixedSize);
    set_rec16(e, kRecFlags, rec16(e, kRecFlags) & ~kInternalMarks);
    copy_entry(e);
}

}  // namespace

// Rebuilds the local header from the record and copies the data unchanged. The record's offset
// must still refer to the old archive on entry; on return it refers to the output.
void copy_entry(EntryRecord* e) {
    uint32_t offset = rec32(e, kRecLocalHeaderOffset);
    if (offset >= archive_size) archive_damaged();
    archive_seek(offset, 0);
    find_signature(kLocalSig);
    uint8_t local[kLocalHeaderSize - 4];
    if (archive_read(local, sizeof local) != sizeof local) archive_damaged();
    // Name and extra lengths at 26 and 28 of the local header, less the 4 signature bytes already
    // passed. The old header's own lengths are used because its extra field may differ from the
    // central one.
    uint64_t skip = uint64_t{get16(local + 22)} + get16(local + 24);
    uint64_t data_start = archive_position + skip;
    uint32_t compressed = rec32(e, kRecCompressedSize);
    if (data_start + compressed > archive_size) archive_damaged();
    archive_seek(static_cast<int64_t>(data_start), 0);
    set_rec32(e, kRecLocalHeaderOffset, out_offset32());
    uint8_t header[kLocalHeaderSize];
    put32(header, kLocalSignature);
    std::memcpy(header + 4, e->fixed + kRecLocalBlock, kLocalBlockSize);
    put16(header + 6, static_cast<uint16_t>(rec16(e, kRecFlags) & ~kInternalMarks));
    out_write(header, sizeof header);
    out_write(e->variable, size_t{entry_name_length(e)} + entry_extra_length(e));
    copy_archive_bytes(compressed);
    // An entry written as a stream (flag bit 3) has a data descriptor after
    // its data: it goes with the entry, with or without its signature.
    if (rec16(e, kRecFlags) & 0x0008) {
        uint8_t descriptor[16];
        size_t got = archive_read(descriptor, sizeof descriptor);
        // The read may run past a 12-byte descriptor into what follows. That does no harm, as the
        // next entry is reached by its own seek.
        size_t size = got >= 4 && get32(descriptor) == 0x08074B50 ? 16 : 12;
        if (got < size) archive_damaged();
        out_write(descriptor, size);
    }
}

// Writes all entry data first, then the central directory, and sets the end record's fields in
// memory. Returns the number of loaded entries, including those deleted or dropped.
uint16_t update_pass() {
    uint16_t c = end16(kEndTotalEntries);
    if (!entry_table.slots) c = 0;
    build_new_file_list();
    if (c > 0) sort_table(entry_table.slots, entry_table.slots + c, compare_by_offset);
    check_entry_count(c);
    allocate_buffers();
    open_output();
    copy_prefix(c);

    for (uint16_t i = 0; i < c; ++i) {
        EntryRecord* e = entry_table.slots[i];
        if (settings.delete_mode) {
            if (entry_matches_specs(e)) {
                // Nothing is copied; the mark makes the directory loop below leave the entry out.
                set_rec16(e, kRecFlags, rec16(e, kRecFlags) | kPendingMark);
                put_text(msg_lead_deleting);
                put_entry_name(e);
                end_line();
            } else {
                copy_entry(e);
            }
        } else if (rec16(e, kRecFlags) & kPendingMark) {
            uint16_t marks = rec16(e, kRecFlags) & kInternalMarks;
            // Before compression the pending mark means "replace"; afterwards it means "not
            // stored", so it is cleared in between. The loaded flag bits go too: 0xC008 becomes
            // 0x4000.
            set_rec16(e, kRecFlags, marks & ~kPendingMark);
            put_text(msg_lead_updating);
            compress_file(e);
            if ((rec16(e, kRecFlags) & kPendingMark) && e->loaded_fixed) keep_old_entry(e);
        } else {
            copy_entry(e);
        }
    }
    for (EntryRecord* r = new_file_list; r; r = r->next) {
        put_text(msg_lead_adding);
        compress_file(r);
    }

    set_end32(kEndCentralOffset, out_offset32());
    // write_central_header adds to this field, so the old archive's size must not remain in it.
    set_end32(kEndCentralSize, 0);
    uint16_t total = c;
    for (uint16_t i = 0; i < c; ++i) {
        EntryRecord* e = entry_table.slots[i];
        // Still pending here means deleted, or not stored and with no loaded copy to fall back on.
        if (rec16(e, kRecFlags) & kPendingMark) {
            --total;
            continue;
        }
        write_central_header(e, false);
    }
    for (EntryRecord* r = new_file_list; r; r = r->next) {
        if (rec16(r, kRecFlags) & kPendingMark) continue;
        write_central_header(r, true);
        ++total;
    }
    set_end16(kEndTotalEntries, total);
    return c;
}
