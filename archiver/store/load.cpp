// Opening the archive (or creating a new one), the backward search for the
// end record, and loading the central directory into the entry table.
//
// Nothing is ever taken from bytes that were not read: a record, name,
// extra field or comment that would run past the end of the file, and an
// end record whose entry count or directory offset cannot fit in front of
// it, make the archive invalid.
#include "archiver/store/load.h"

#include <cstring>

#include "archiver/run/console_out.h"
#include "archiver/run/errors.h"
#include "archiver/run/settings.h"
#include "archiver/store/buffers.h"
#include "archiver/store/finish.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"

bool archive_is_new = false;
int archive_attributes = 0;
uint64_t archive_size = 0;
uint64_t end_record_offset = 0;
std::string archive_file_name;
std::string archive_target;
DosOwner archive_owner;

namespace {

constexpr size_t kSearchWindow = 1024;
constexpr uint32_t kSlotStep = 32749;  // prime: the slots visit every index once
constexpr uint8_t kEndSig[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr uint8_t kCentralSig[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr int kLockViolation = 33;

const char* archive_name() { return settings.archive_name.c_str(); }

[[noreturn]] void bad_end_record() {
    error_exit(archive_name(), msg_damaged_archive, msg_bad_end_record, exit_no_end_record);
}

[[noreturn]] void bad_directory() {
    error_exit(archive_name(), msg_damaged_archive, msg_bad_directory, exit_bad_archive);
}

// Reads exactly `count` bytes at the archive read position; a short read
// makes the central directory invalid.
void read_directory_bytes(void* memory, size_t count) {
    if (archive_read(memory, count) != count) bad_directory();
}

// The offset in buf[0, length) of the last record start with all 22 fixed
// bytes inside, or -1.
long last_end_signature(const uint8_t* buf, size_t length) {
    if (length < kEndRecordSize) return -1;
    for (size_t p = length - kEndRecordSize + 1; p-- > 0;)
        if (std::memcmp(buf + p, kEndSig, 4) == 0) return static_cast<long>(p);
    return -1;
}

// The number of signature bytes matched after `matched` bytes matched and
// then `byte`: the longest prefix of the signature that ends here.
int next_match(const uint8_t signature[4], int matched, uint8_t byte) {
    if (byte == signature[matched]) return matched + 1;
    // Fall back to a shorter partial match that this byte can still continue.
    for (int k = matched; k > 0; --k) {
        // Does signature[0, k) end the text signature[0, matched) + byte?
        bool fits = signature[k - 1] == byte;
        for (int t = 0; fits && t < k - 1; ++t) fits = signature[t] == signature[matched - (k - 1) + t];
        if (fits) return k;
    }
    return 0;
}

// How long a run waits for another run on the same archive to end.
constexpr unsigned kLockWaitSeconds = 300;

void tell_waiting() {
    end_line();
    put_text(msg_program_name);
    put_text(msg_lock_wait);
    put_line(archive_name());
    console_flush();
}

// Runs that change the archive take turns, from loading it until they end;
// a listing reads a whole archive at any moment and needs no turn.
void take_turn() {
    archive_target = settings.list_mode ? settings.archive_name : dos_link_target(archive_name());
    if (settings.list_mode) return;
    if (dos_lock_archive(archive_target.c_str(), kLockWaitSeconds, tell_waiting) == dos_lock_timed_out)
        error_exit(msg_cannot_open, archive_name(), msg_in_use, exit_access_denied);
}

// Ends the run with code 1 when no file can be made beside the archive's
// name, before anything else is done.
void probe_directory() {
    std::string probe = temp_name_for(archive_target);
    int h = dos_create_new(probe.c_str());
    if (h < 0) {
        if (dos_last_error() == dos_file_exists) return;  // a unique name is found later
        error_exit_named(msg_cannot_create, archive_name(), exit_cannot_create);
    }
    dos_close(h);
    dos_delete(probe.c_str());
}

void announce_existing() {
    if (settings.list_mode)
        put_text(msg_announce_list);
    else if (settings.freshen_mode)
        put_text(msg_announce_freshen);
    else
        put_text(msg_announce_update);
}

}  // namespace

void find_signature(const uint8_t signature[4]) {
    int matched = 0;
    while (matched < 4) {
        int b = archive_read_byte();
        if (b < 0) error_exit(archive_name(), msg_not_archive, msg_empty, exit_bad_archive);
        matched = next_match(signature, matched, static_cast<uint8_t>(b));
    }
}

void open_archive() {
    memory_exit_code = exit_no_memory_entry;
    archive_slot.path = settings.archive_name;
    take_turn();
    int mode = settings.list_mode ? settings.shared_read_mode : kOpenReadWrite;
    int handle = dos_open(archive_name(), mode);
    if (handle < 0) {
        DosError why = dos_last_error();
        if (why == dos_access_denied || why == dos_sharing_violation || why == kLockViolation)
            error_exit(msg_cannot_open, archive_name(), msg_access_denied, exit_access_denied);
        constexpr uint16_t kNeedsArchive = kOptD | kOptF | kOptV;
        if (settings.option_mask & kNeedsArchive) error_exit_named(msg_archive_missing, archive_name(), exit_cannot_open);
        // A new archive is built under a temporary name beside its final
        // one, which it takes only when it is complete.  Whether a file can be made there at all is known now.
        probe_directory();
        archive_is_new = true;
        make_empty_end_record();
        end_line();
        put_text(msg_announce_new);
        put_text_line(msg_archive_lead_in, archive_name());
    } else {
        archive_slot.handle = handle;
        archive_position = 0;
        // Writing the new archive in place of a file with other names would
        // need the old one overwritten; renaming it into place would leave
        // the other names with the old archive.  Neither is sound.
        if (dos_get_owner(handle, &archive_owner) && archive_owner.links > 1 && !settings.list_mode)
            error_exit(msg_cannot_update, archive_name(), msg_hard_links, exit_access_denied);
        archive_attributes = dos_get_attributes(archive_name());
        if (archive_attributes < 0) archive_attributes = 0;
        end_line();
        announce_existing();
        put_text(msg_archive_lead_in);
        put_text(archive_name());
        load_end_record();
        load_directory();
    }

    DosFindData found;
    if (dos_find_first(archive_name(), kAttrReadOnly | kAttrHidden | kAttrSystem, &found)) {
        archive_file_name = found.name;
        dos_find_close(&found);
    } else {
        const std::string& name = settings.archive_name;
        size_t at = name.find_last_of("/:");
        archive_file_name = at == std::string::npos ? name : name.substr(at + 1);
    }
    memory_exit_code = exit_no_memory_spec;
}

void load_end_record() {
    int64_t size = archive_seek(0, 2);
    archive_size = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint64_t n = archive_size < kSearchWindow ? archive_size : kSearchWindow;
    if (n < kEndRecordSize) error_exit(archive_name(), msg_not_archive, msg_empty, exit_too_short);

    // Windows from the end backwards, each overlapping the next by 21 bytes
    // so that every record start is examined exactly once.
    uint64_t window_start = archive_size - n;
    size_t window_length = static_cast<size_t>(n);
    long found;
    for (;;) {
        archive_seek(static_cast<int64_t>(window_start), 0);
        if (archive_read(work_buffer, window_length) != window_length) bad_end_record();
        found = last_end_signature(work_buffer, window_length);
        if (found >= 0) break;
        if (window_start == 0) error_exit(archive_name(), msg_not_archive, msg_no_end_record, exit_no_end_record);
        uint64_t window_end = window_start + (kEndRecordSize - 1);
        window_start = window_end > kSearchWindow ? window_end - kSearchWindow : 0;
        window_length = static_cast<size_t>(window_end - window_start);
    }
    end_record_offset = window_start + static_cast<uint64_t>(found);

    const uint8_t* record = work_buffer + found;
    uint16_t comment_length = get16(record + kEndCommentLength);
    uint64_t record_end = end_record_offset + kEndRecordSize + comment_length;
    if (record_end > archive_size) bad_end_record();
    // The central headers (46 bytes each at least) must fit between the
    // directory's offset and the end record.
    uint64_t directory_offset = get32(record + kEndCentralOffset);
    uint64_t least_directory = uint64_t{get16(record + kEndTotalEntries)} * kCentralHeaderSize;
    if (directory_offset > end_record_offset || least_directory > end_record_offset - directory_offset)
        bad_end_record();

    size_t record_size = kEndRecordSize + comment_length;
    end_record.bytes = static_cast<uint8_t*>(alloc_or_exit(record_size, exit_no_memory_end_record));
    if (static_cast<size_t>(found) + record_size <= window_length) {
        std::memcpy(end_record.bytes, record, record_size);
    } else {
        // A comment longer than the window holds is read from the file whole.
        archive_seek(static_cast<int64_t>(end_record_offset), 0);
        if (archive_read(end_record.bytes, record_size) != record_size) bad_end_record();
    }

    if (comment_length != 0) {
        put_text(msg_comment_lead_in);
        put_archive_text(end_record.bytes + kEndRecordSize, comment_length);
    }
    end_line();
}

void load_directory() {
    uint16_t c = end16(kEndTotalEntries);
    entry_table.count = c;
    entry_table.slots = static_cast<EntryRecord**>(alloc_or_exit((size_t{c} + 1) * sizeof(EntryRecord*), exit_no_memory_table));
    build_sentinel();
    entry_table.slots[c] = &sentinel_entry;

    archive_seek(end32(kEndCentralOffset), 0);
    // Slot i x 32,749 mod c for the i-th header.  For the two counts that
    // 32,749 divides (32,749 and 65,498) that is no permutation, so those
    // tables are filled in the order of the headers instead.
    uint32_t step = c % kSlotStep == 0 ? 1 : kSlotStep;
    uint32_t slot = 0;
    for (uint32_t i = 1; i <= c; ++i) {
        slot = (slot + step) % c;
        find_signature(kCentralSig);
        uint8_t header[kCentralHeaderSize - 4];
        read_directory_bytes(header, sizeof header);
        // The header bytes land at kRecVersionMadeBy in the record.
        const uint8_t* lengths = header + (kRecNameLength - kRecVersionMadeBy);
        size_t variable_size = size_t{get16(lengths)} + get16(lengths + 2) + get16(lengths + 4);
        if (archive_position + variable_size > archive_size) bad_directory();
        EntryRecord* e = new_entry_record(variable_size);
        if (!e) error_exit_plain(msg_no_memory, exit_no_memory_entry);
        set_rec32(e, kRecSignature, kCentralSignature);
        std::memcpy(e->fixed + kRecVersionMadeBy, header, sizeof header);
        read_directory_bytes(e->variable, variable_size);
        set_rec16(e, kRecFlags, rec16(e, kRecFlags) & ~kInternalMarks);
        entry_table.slots[slot] = e;
    }
}
