// Opening the archive (or creating a new one), the backward search for the
// end record, and loading the central directory into the entry table.
//
// Nothing is ever taken from bytes that were not read: a record, name,
// extra field or comment that would run past the end of the file makes the
// archive invalid.  An end record is taken only when the file agrees with
// it, so that the bytes of a record inside an archive comment (a comment
// read from a file, a small archive) are passed over.  ZIP64 archives are
// refused as such.
#include "archiver/passes/load.h"

#include <cstring>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/reasons.h"
#include "archiver/base/settings.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"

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
    put_escaped(settings.archive_name);
    end_line();
    console_flush();
}

// Runs that change the archive take turns, from loading it until they end;
// a listing reads a whole archive at any moment and needs no turn.  The
// lock finds, after any wait, where the name's links lead (archive.target:
// the file locked, loaded and replaced).  Where the file system cannot
// lock, the run says so and relies on the check at the commit alone.
void take_turn() {
    if (settings.list_mode) {
        archive.target = settings.archive_name;
        return;
    }
    DosLock got = dos_lock_archive(archive_name(), kLockWaitSeconds, tell_waiting, &archive.target);
    if (got == dos_lock_timed_out) error_exit(msg_cannot_open, archive_name(), msg_in_use, exit_access_denied);
    if (got == dos_lock_unsupported) {
        end_line();
        put_warning_heading();
        put_text(msg_cannot_lock);
        put_text(archive_name());
        put_line(msg_lock_unsupported);
    }
}

// Opens the file that the lock was taken on.  Should the name lead to
// another file by the time it is opened, the turn is taken again.
int open_locked_archive(int mode) {
    for (;;) {
        take_turn();
        int handle = dos_open(archive.target.c_str(), mode);
        if (handle < 0 || settings.list_mode || dos_handle_is_locked_file(handle)) return handle;
        dos_close(handle);
        dos_release_locks();
    }
}

// Ends the run with code 1 when no file can be made beside the archive's
// name, before anything else is done.  A probe without a name, where the
// file system makes one, is all it takes; a named probe is the output
// slot's while it exists, so that a break in that instant removes it with
// the run's other files.
void probe_directory() {
    run_files.output_slot.path = temp_name_for(archive.target);
    int unnamed = dos_create_unnamed_beside(run_files.output_slot.path.c_str());
    if (unnamed >= 0) {
        dos_close(unnamed);
        return;
    }
    run_files.output_slot.handle = dos_create_new(run_files.output_slot.path.c_str());
    if (run_files.output_slot.handle < 0) {
        if (dos_last_error() == dos_file_exists) return;  // a unique name is found later
        error_exit(msg_cannot_create, archive_name(), failure_reason(), exit_cannot_create);
    }
    discard_file(run_files.output_slot);
}

// Reads `count` bytes at `position`; false when the file holds fewer.
bool read_at(uint64_t position, void* memory, size_t count) {
    if (position > archive.size || count > archive.size - position) return false;
    archive_seek(static_cast<int64_t>(position), kSeekStart);
    return archive_read(memory, count) == count;
}

bool signature_at(uint64_t position, uint32_t signature) {
    uint8_t b[4];
    return read_at(position, b, sizeof b) && get32(b) == signature;
}

// What one candidate end record says, and whether the file agrees.
struct Verdict {
    bool ok = false;               // the record agrees with the file
    bool directory_fault = false;  // it fits, but no directory is where it says
    bool exact = false;            // a central header starts right where the directory does
    uint64_t at = 0;
    uint16_t total = 0;
    uint16_t comment_length = 0;
    uint32_t directory_size = 0;
    uint64_t directory_start = 0;  // where the first header is looked for
    uint64_t shift = 0;            // bytes in front of the archive that its offsets leave out
};

// `total` central headers back to back from `start`, all in front of `limit`.
bool headers_walk(uint64_t start, uint32_t total, uint64_t limit) {
    uint64_t at = start;
    for (uint32_t i = 0; i < total; ++i) {
        uint8_t h[kCentralHeaderSize];
        if (at + kCentralHeaderSize > limit || !read_at(at, h, sizeof h) || get32(h) != kCentralSignature) return false;
        at += kCentralHeaderSize + uint64_t{get16(h + kCentralNameLength)} + get16(h + kCentralExtraLength) +
              get16(h + kCentralCommentLength);
    }
    return at <= limit;
}

// A record counts when its comment ends inside the file and its central
// directory is there.  One whose comment reaches exactly to the end of the
// file may have bytes in front of its first header (they are passed over);
// one followed by other bytes must have its headers, all of them, where it
// says.  The directory is looked for at the stated offset, then where its
// size puts it right in front of the record: an archive whose offsets were
// not adjusted for bytes put in front of it (a stub, a self-extractor) has
// it there, and every offset moves by the same amount.
Verdict judge(uint64_t at) {
    Verdict v;
    v.at = at;
    uint8_t r[kEndRecordSize];
    if (!read_at(at, r, sizeof r)) return v;
    v.total = get16(r + kEndTotalEntries);
    v.directory_size = get32(r + kEndCentralSize);
    v.comment_length = get16(r + kEndCommentLength);
    uint64_t offset = get32(r + kEndCentralOffset);
    uint64_t record_end = at + kEndRecordSize + v.comment_length;
    if (record_end > archive.size) return v;
    // The central headers (46 bytes each at least) must fit between the
    // directory's offset and the end record.
    if (offset > at || uint64_t{v.total} * kCentralHeaderSize > at - offset) return v;
    bool reaches_end = record_end == archive.size;
    v.directory_start = offset;
    if (v.total == 0) {
        v.exact = offset == at;
        v.ok = true;
        return v;
    }
    if (signature_at(offset, kCentralSignature)) {
        v.exact = true;
    } else if (v.directory_size <= at && at - v.directory_size > offset &&
               signature_at(at - v.directory_size, kCentralSignature)) {
        uint64_t real = at - v.directory_size;
        uint64_t shift = real - offset;
        // Unless the first entry is where its unmoved offset says: then only
        // junk lies between the stated offset and the headers.
        uint8_t first[kCentralHeaderSize];
        if (read_at(real, first, sizeof first)) {
            uint64_t local = get32(first + kCentralLocalHeaderOffset);
            if (!signature_at(local + shift, kLocalSignature) && signature_at(local, kLocalSignature)) shift = 0;
        }
        v.exact = true;
        v.directory_start = real;
        v.shift = shift;
    } else if (!reaches_end) {
        v.directory_fault = true;
        return v;
    }
    if (!reaches_end && !headers_walk(v.directory_start, v.total, at)) {
        v.directory_fault = true;
        return v;
    }
    v.ok = true;
    return v;
}

// A record that agrees only loosely: its directory moved, not found where
// it starts, or not ending at the record.
bool doubtful(const Verdict& v) { return !v.exact || v.shift != 0 || v.directory_start + v.directory_size != v.at; }

// The earliest record whose comment holds the whole of `inner` and whose
// directory is exactly where it says.
bool find_enclosing(const Verdict& inner, Verdict& outer) {
    uint64_t inner_end = inner.at + kEndRecordSize + inner.comment_length;
    uint64_t reach = kEndRecordSize + uint64_t{0xFFFF};
    uint64_t low = inner_end > reach ? inner_end - reach : 0;
    if (inner.at < low + kEndRecordSize) return false;
    std::vector<uint8_t> before(static_cast<size_t>(inner.at - low));
    if (!read_at(low, before.data(), before.size())) return false;
    for (size_t p = 0; p + kEndRecordSize <= before.size(); ++p) {
        if (std::memcmp(before.data() + p, kEndSig, 4) != 0) continue;
        uint64_t at = low + p;
        if (at + kEndRecordSize + get16(before.data() + p + kEndCommentLength) < inner_end) continue;
        Verdict v = judge(at);
        if (v.ok && v.exact) {
            outer = v;
            return true;
        }
    }
    return false;
}

// A ZIP64 archive has its locator right in front of the end record.
void refuse_zip64(uint64_t at) {
    if (at >= kZip64LocatorSize && signature_at(at - kZip64LocatorSize, kZip64LocatorSignature))
        error_exit(archive_name(), msg_zip64_archive, msg_empty, exit_zip64_archive);
}

// An entry whose sizes, offset or disk number live in a ZIP64 extra field.
bool needs_zip64(const EntryRecord* e) {
    bool marked = rec32(e, kRecCompressedSize) == 0xFFFFFFFFu || rec32(e, kRecUncompressedSize) == 0xFFFFFFFFu ||
                  rec32(e, kRecLocalHeaderOffset) == 0xFFFFFFFFu || rec16(e, kRecDiskStart) == 0xFFFF;
    return marked && find_extra_field(entry_extra(e), entry_extra_length(e), kZip64ExtraId) != nullptr;
}

[[noreturn]] void refuse(const char* why) { error_exit(archive_name(), msg_damaged_archive, why, exit_bad_archive); }

// The entry's local header is where its central header says and names the
// same file, and its data ends before `limit`, the first central header.
void check_local_header(const EntryRecord* e, uint64_t limit, std::vector<uint8_t>& buffer) {
    uint64_t offset = rec32(e, kRecLocalHeaderOffset);
    size_t name_length = entry_name_length(e);
    size_t size = kLocalHeaderSize + name_length;
    if (offset > limit || size > limit - offset) refuse(msg_bad_local_header);
    buffer.resize(size);
    uint8_t* header = buffer.data();
    if (!read_at(offset, header, size)) refuse(msg_bad_entry);
    if (get32(header) != kLocalSignature || get16(header + kLocalNameLength) != name_length ||
        std::memcmp(header + kLocalHeaderSize, entry_name(e), name_length) != 0)
        refuse(msg_bad_local_header);
    uint64_t data_end = offset + size + get16(header + kLocalExtraLength) + rec32(e, kRecCompressedSize);
    if (data_end > limit) refuse(msg_entry_into_directory);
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
    run_files.archive_slot.path = settings.archive_name;
    int mode = settings.list_mode ? settings.shared_read_mode : kOpenReadWrite;
    int handle = open_locked_archive(mode);
    if (handle < 0) {
        DosError why = dos_last_error();
        if (why == dos_access_denied || why == dos_sharing_violation || why == kLockViolation)
            error_exit(msg_cannot_open, archive_name(), msg_access_denied, exit_access_denied);
        // Out of handles or memory: no sign that the archive is missing.
        if (why == dos_too_many_files)
            error_exit(msg_cannot_open, archive_name(), msg_reason_too_many, exit_cannot_open);
        if (why == dos_insufficient_memory) error_exit_plain(msg_no_memory, memory_exit_code);
        constexpr uint16_t kNeedsArchive = kOptD | kOptF | kOptV;
        if (settings.option_mask & kNeedsArchive)
            error_exit_named(msg_archive_missing, archive_name(), exit_cannot_open);
        // A new archive is built under a temporary name beside its final
        // one, which it takes only when it is complete.  Whether a file can
        // be made there at all is known now.
        probe_directory();
        archive.is_new = true;
        making_new_archive = true;
        make_empty_end_record();
        end_line();
        put_text(msg_announce_new);
        put_text(msg_archive_lead_in);
        put_escaped(settings.archive_name);
        end_line();
    } else {
        run_files.archive_slot.handle = handle;
        run_files.archive_position = 0;
        // What the commit proves the file it replaces to be.
        dos_archive_state(handle, &archive.loaded);
        // Writing the new archive in place of a file with other names would
        // need the old one overwritten; renaming it into place would leave
        // the other names with the old archive.  Neither is sound.
        if (dos_get_owner(handle, &archive.owner) && archive.owner.links > 1 && !settings.list_mode)
            error_exit(msg_cannot_update, archive_name(), msg_hard_links, exit_access_denied);
        archive.attributes = dos_get_attributes(archive.target.c_str());
        if (archive.attributes < 0) archive.attributes = 0;
        end_line();
        announce_existing();
        put_text(msg_archive_lead_in);
        put_escaped(settings.archive_name);
        load_end_record();
        load_directory();
        if (!settings.list_mode) check_archive();
    }

    DosFindData found;
    if (dos_find_first(archive_name(), kAttrReadOnly | kAttrHidden | kAttrSystem, &found)) {
        archive.file_name = found.name;
        dos_find_close(&found);
    } else {
        const std::string& name = settings.archive_name;
        size_t at = name.find_last_of("/:");
        archive.file_name = at == std::string::npos ? name : name.substr(at + 1);
    }
    memory_exit_code = exit_no_memory_spec;
}

void check_archive() {
    uint64_t at = archive.end_record_offset;
    if (end16(kEndDisk) != 0 || end16(kEndCentralDisk) != 0 || end16(kEndEntriesHere) != end16(kEndTotalEntries))
        refuse(msg_bad_disk);
    // The directory, as the end record's size and offset place it, lies in
    // front of the record and holds every header; no header runs into the
    // record.  (Bytes between the stated offset and the first header, and
    // bytes in front of the archive that the offsets leave out, are allowed.)
    uint64_t size = end32(kEndCentralSize);
    uint64_t offset = uint64_t{end32(kEndCentralOffset)} + archive.shift;
    if (size > at || offset > at - size) refuse(msg_bad_directory_size);
    uint32_t c = entry_table.count;
    if (c == 0) return;
    if (archive.headers_end > at) refuse(msg_header_into_end);
    if (archive.headers_start < at - size) refuse(msg_bad_directory_size);
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < c; ++i) check_local_header(entry_table.slots[i], archive.headers_start, buffer);
}

void load_end_record() {
    int64_t size = archive_seek(0, kSeekEnd);
    archive.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint64_t n = archive.size < kSearchWindow ? archive.size : kSearchWindow;
    if (n < kEndRecordSize) error_exit(archive_name(), msg_not_archive, msg_empty, exit_too_short);

    // Windows from the end backwards, each overlapping the next by 21 bytes
    // so that every record start is examined exactly once.  Within a window
    // the record starts are tried from its end backwards; the first record
    // that agrees with the file is the end record.
    uint64_t window_start = archive.size - n;
    size_t window_length = static_cast<size_t>(n);
    Verdict chosen;
    Verdict nearest;  // the first record found, for the report when none agrees
    bool any = false;
    for (;;) {
        archive_seek(static_cast<int64_t>(window_start), kSeekStart);
        if (archive_read(thread_io.work_buffer, window_length) != window_length) bad_end_record();
        size_t limit = window_length;
        long found;
        bool agreed = false;
        while ((found = last_end_signature(thread_io.work_buffer, limit)) >= 0) {
            uint64_t at = window_start + static_cast<uint64_t>(found);
            refuse_zip64(at);
            Verdict v = judge(at);
            if (!any) nearest = v;
            any = true;
            if (v.ok) {
                chosen = v;
                agreed = true;
                break;
            }
            limit = static_cast<size_t>(found) + kEndRecordSize - 1;
        }
        if (agreed) break;
        if (window_start == 0) {
            if (any) nearest.directory_fault ? bad_directory() : bad_end_record();
            error_exit(archive_name(), msg_not_archive, msg_no_end_record, exit_no_end_record);
        }
        uint64_t window_end = window_start + (kEndRecordSize - 1);
        window_start = window_end > kSearchWindow ? window_end - kSearchWindow : 0;
        window_length = static_cast<size_t>(window_end - window_start);
    }
    // A record that only agrees loosely may lie inside the comment of the
    // real one: an earlier record whose comment holds it and whose own
    // directory is where it says wins.
    while (doubtful(chosen)) {
        Verdict outer;
        if (!find_enclosing(chosen, outer)) break;
        chosen = outer;
    }

    archive.end_record_offset = chosen.at;
    archive.shift = chosen.shift;
    archive.directory_start = chosen.directory_start;
    size_t record_size = kEndRecordSize + chosen.comment_length;
    end_record.bytes = static_cast<uint8_t*>(alloc_or_exit(record_size, exit_no_memory_end_record));
    archive_seek(static_cast<int64_t>(archive.end_record_offset), kSeekStart);
    if (archive_read(end_record.bytes, record_size) != record_size) bad_end_record();

    uint16_t comment_length = chosen.comment_length;
    if (comment_length != 0) {
        put_text(msg_comment_lead_in);
        put_archive_text(end_record.bytes + kEndRecordSize, comment_length);
    }
    end_line();
}

void load_directory() {
    uint32_t c = end16(kEndTotalEntries);
    archive.headers_start = archive.headers_end = archive.directory_start;
    entry_table.count = c;
    entry_table.slots =
        static_cast<EntryRecord**>(alloc_or_exit((size_t{c} + 1) * sizeof(EntryRecord*), exit_no_memory_table));
    build_sentinel();
    entry_table.slots[c] = &sentinel_entry;

    archive_seek(static_cast<int64_t>(archive.directory_start), kSeekStart);
    // Slot i x 32,749 mod c for the i-th header.  For the two counts that
    // 32,749 divides (32,749 and 65,498) that is no permutation, so those
    // tables are filled in the order of the headers instead.
    uint32_t step = c % kSlotStep == 0 ? 1 : kSlotStep;
    uint32_t slot = 0;
    for (uint32_t i = 1; i <= c; ++i) {
        slot = (slot + step) % c;
        find_signature(kCentralSig);
        if (i == 1) archive.headers_start = run_files.archive_position - 4;
        uint8_t header[kCentralHeaderSize - 4];
        read_directory_bytes(header, sizeof header);
        // The header bytes land at kRecVersionMadeBy in the record.
        const uint8_t* lengths = header + (kRecNameLength - kRecVersionMadeBy);
        size_t variable_size = size_t{get16(lengths)} + get16(lengths + 2) + get16(lengths + 4);
        if (run_files.archive_position + variable_size > archive.size) bad_directory();
        EntryRecord* e = new_entry_record(variable_size);
        if (!e) error_exit_plain(msg_no_memory, exit_no_memory_entry);
        set_rec32(e, kRecSignature, kCentralSignature);
        std::memcpy(e->fixed + kRecVersionMadeBy, header, sizeof header);
        read_directory_bytes(e->variable, variable_size);
        if (run_files.archive_position > archive.headers_end) archive.headers_end = run_files.archive_position;
        set_rec16(e, kRecFlags, rec16(e, kRecFlags) & ~kInternalMarks);
        if (needs_zip64(e)) error_exit(archive_name(), msg_zip64_archive, msg_empty, exit_zip64_archive);
        // Offsets count from the archive's real start.
        uint64_t offset = uint64_t{rec32(e, kRecLocalHeaderOffset)} + archive.shift;
        if (offset > 0xFFFFFFFFu) bad_directory();
        set_rec32(e, kRecLocalHeaderOffset, static_cast<uint32_t>(offset));
        entry_table.slots[slot] = e;
    }
}
