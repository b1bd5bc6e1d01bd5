// The update pass.
#include "archiver/passes/update.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/compress/driver.h"
#include "archiver/compress/parallel.h"
#include "archiver/passes/load.h"
#include "archiver/select/match.h"
#include "archiver/select/scan.h"
#include "archiver/select/sort.h"
#include "archiver/store/buffers.h"
#include "archiver/store/entry_names.h"
#include "archiver/store/extra_times.h"
#include "archiver/store/records.h"
#include "archiver/store/writer.h"
#include "messages.h"
#include "platform/dos.h"

EntryRecord* new_file_list = nullptr;
uint32_t latest_date_time = 0;
uint32_t stored_file_count = 0;

namespace {

// The kept entries before the damage are copied first (their copy waits
// for the output to move on), so that a read error among them ends the run
// as it would have had each been copied at once.
[[noreturn]] void archive_damaged() {
    flush_output();
    error_exit(settings.archive_name.c_str(), msg_damaged_archive, msg_bad_entry, exit_bad_archive);
}

[[noreturn]] void local_header_damaged() {
    flush_output();
    error_exit(settings.archive_name.c_str(), msg_damaged_archive, msg_bad_local_header, exit_bad_archive);
}

// A data descriptor: the CRC and the two sizes, with or without the
// signature in front, the sizes in 4 or (after a ZIP64 local header) in 8
// bytes: 12, 16, 20 or 24 bytes.
constexpr size_t kLongestDescriptor = 24;

bool descriptor_agrees(const uint8_t* d, size_t got, bool signature, bool wide, const EntryRecord* e) {
    size_t at = signature ? 4 : 0;
    size_t size = at + (wide ? 20 : 12);
    if (got < size || (signature && get32(d) != kDescriptorSignature)) return false;
    if (get32(d + at) != rec32(e, kRecCrc32)) return false;
    if (!wide)
        return get32(d + at + 4) == rec32(e, kRecCompressedSize) && get32(d + at + 8) == rec32(e, kRecUncompressedSize);
    return get32(d + at + 4) == rec32(e, kRecCompressedSize) && get32(d + at + 8) == 0 &&
           get32(d + at + 12) == rec32(e, kRecUncompressedSize) && get32(d + at + 16) == 0;
}

// The form that agrees with the central header, those the local header
// suggests (ZIP64 or not) tried first; when none agrees, the suggested form.
size_t descriptor_size(const uint8_t* d, size_t got, bool zip64, const EntryRecord* e) {
    for (bool wide : {zip64, !zip64})
        for (bool signature : {true, false})
            if (descriptor_agrees(d, got, signature, wide, e)) return (signature ? 4 : 0) + (wide ? 20 : 12);
    bool signature = got >= 4 && get32(d) == kDescriptorSignature;
    return (signature ? 4 : 0) + (zip64 ? 20 : 12);
}

// The new files in order of discovery, taken out of the table.
void build_new_file_list() {
    new_file_list = new_file_table.first;
    reset_new_file_table();
}

// The new archive can hold at most 65,535 entries: refused before anything is written.
void check_entry_count(uint32_t loaded) {
    uint64_t total = new_file_count;
    for (uint32_t i = 0; i < loaded; ++i) {
        EntryRecord* e = entry_table.slots[i];
        bool deleted = settings.delete_mode && entry_matches_specs(e);
        if (!deleted) ++total;
    }
    if (total > 0xFFFF) error_exit_plain(msg_too_many_entries, exit_write_failed);
}

// The -b directory as a prefix of the temporary archive's name.  The text is
// taken as it was typed; when it names an existing directory without its
// trailing separator (-b/tmp), it is that directory all the same, not a
// prefix glued to the name in its parent.
std::string temp_archive_prefix() {
    std::string dir = settings.temp_archive_dir;
    if (dir.empty()) return dir;
    char last = dir.back();
    if (last == '/' || last == '\\' || last == ':') return dir;
    int attributes = dos_get_attributes(dir.c_str());
    if (attributes >= 0 && (attributes & kAttrDirectory)) dir += '/';
    return dir;
}

void open_output() {
    // A new archive is built beside its name, an update beside the old
    // archive or in the -b directory.
    bool elsewhere = settings.temp_archive_dir_given && !archive.is_new;
    std::string path = elsewhere ? temp_archive_prefix() + archive.file_name : archive.target;
    run_files.output_slot.path = temp_name_for(path);
    create_unnamed_beside(run_files.output_slot);
}

// Carries an executable prefix ("MZ") of the old archive over.
void copy_prefix(uint32_t loaded) {
    if (loaded == 0) return;
    uint32_t first = rec32(entry_table.slots[0], kRecLocalHeaderOffset);
    if (first == 0) return;
    uint8_t mz[2];
    archive_seek(0, kSeekStart);
    if (archive_read(mz, 2) != 2) archive_damaged();
    if (mz[0] != 'M' || mz[1] != 'Z') return;
    if (first < 2) archive_damaged();
    archive_copy_later(0, first);
}

void note_date(const EntryRecord* e) {
    uint32_t dt = entry_date_time(e);
    if (dt > latest_date_time) latest_date_time = dt;
}

void write_central_header(const EntryRecord* e, bool new_record) {
    uint8_t header[kCentralHeaderSize];
    std::memcpy(header, e->fixed + kRecSignature, kCentralHeaderSize);
    if (new_record) {
        put32(header, kCentralSignature);
        put16(header + kCentralVersionMadeBy, kZipVersion10);
    }
    put16(header + kCentralFlags, static_cast<uint16_t>(rec16(e, kRecFlags) & ~kInternalMarks));
    out_write(header, sizeof header);
    out_write(e->variable, entry_variable_size(e));
    uint64_t size = uint64_t{end32(kEndCentralSize)} + kCentralHeaderSize + entry_variable_size(e);
    if (size > 0xFFFFFFFFu) error_exit_plain(msg_archive_too_large, exit_write_failed);
    set_end32(kEndCentralSize, static_cast<uint32_t>(size));
    note_date(e);
}

// A replaced entry whose file could not be stored keeps its old entry, and
// its disk file is not treated as stored (-m leaves it alone).
void keep_old_entry(EntryRecord* e, const std::vector<uint8_t>& old_extra) {
    std::memcpy(e->fixed, e->loaded_fixed, kRecFixedSize);
    if (!old_extra.empty()) std::memcpy(e->variable + entry_name_length(e), old_extra.data(), old_extra.size());
    set_rec16(e, kRecFlags, rec16(e, kRecFlags) & ~kInternalMarks);
    copy_entry(e);
}

}  // namespace

void copy_entry(EntryRecord* e) {
    // The local header must be where the central header says, and name the
    // same file: nothing is searched for, so a wrong offset never copies
    // another entry's bytes.
    uint64_t offset = rec32(e, kRecLocalHeaderOffset);
    if (offset + kLocalHeaderSize > archive.size) archive_damaged();
    // The header with its name and extra field in one read, unless the
    // local extra field is longer than the central one.
    uint64_t guess = kLocalHeaderSize + size_t{entry_name_length(e)} + entry_extra_length(e);
    if (guess > archive.size - offset) guess = archive.size - offset;
    std::vector<uint8_t> local(static_cast<size_t>(guess));
    archive_seek(static_cast<int64_t>(offset), kSeekStart);
    size_t got = archive_read(local.data(), local.size());
    if (got < kLocalHeaderSize) archive_damaged();
    if (get32(local.data()) != kLocalSignature) local_header_damaged();
    size_t name_length = get16(local.data() + kLocalNameLength);
    size_t extra_length = get16(local.data() + kLocalExtraLength);
    if (name_length != entry_name_length(e)) local_header_damaged();
    size_t names_size = name_length + extra_length;
    if (offset + kLocalHeaderSize + names_size > archive.size) archive_damaged();
    size_t header_size = kLocalHeaderSize + names_size;
    if (got < header_size) {
        local.resize(header_size);
        size_t rest = header_size - got;
        if (archive_read(local.data() + got, rest) != rest) archive_damaged();
    }
    const uint8_t* local_names = local.data() + kLocalHeaderSize;
    if (name_length > 0 && std::memcmp(local_names, entry_name(e), name_length) != 0) local_header_damaged();
    uint64_t data_start = offset + header_size;
    uint32_t compressed = rec32(e, kRecCompressedSize);
    if (data_start + compressed > archive.size) archive_damaged();
    set_rec32(e, kRecLocalHeaderOffset, out_offset32());
    // The local header is written from the central one.  Where that gives
    // the bytes already there, the header goes with the data in the copy,
    // which then runs on into the next entry's when that lies behind it.
    uint8_t fresh[kLocalHeaderSize];
    local_header_fixed_part(e, fresh);
    if (std::memcmp(fresh, local.data(), kLocalHeaderSize) == 0 &&
        std::memcmp(e->variable, local_names, names_size) == 0) {
        archive_copy_later(offset, header_size + uint64_t{compressed});
    } else {
        write_local_header(e);
        archive_copy_later(data_start, compressed);
    }
    // An entry written as a stream (flag bit 3) has a data descriptor after
    // its data: it goes with the entry, whole.
    if (rec16(e, kRecFlags) & kFlagDataDescriptor) {
        bool zip64 = find_extra_field(local_names + name_length, extra_length, kZip64ExtraId) != nullptr;
        uint64_t data_end = data_start + compressed;
        uint8_t descriptor[kLongestDescriptor];
        archive_seek(static_cast<int64_t>(data_end), kSeekStart);
        size_t read = archive_read(descriptor, sizeof descriptor);
        size_t size = descriptor_size(descriptor, read, zip64, e);
        if (read < size) archive_damaged();
        archive_copy_later(data_end, size);
    }
}

uint32_t update_pass() {
    uint32_t c = entry_table.slots ? entry_table.count : 0;
    check_entry_count(c);
    build_new_file_list();
    if (c > 0) sort_table(entry_table.slots, entry_table.slots + c, compare_by_offset);
    allocate_buffers();
    if (!settings.delete_mode) {
        // The files to compress, in the order their entries are written.
        std::vector<EntryRecord*> to_compress;
        for (uint32_t i = 0; i < c; ++i)
            if (rec16(entry_table.slots[i], kRecFlags) & kPendingMark) to_compress.push_back(entry_table.slots[i]);
        for (EntryRecord* r = new_file_list; r; r = r->next) to_compress.push_back(r);
        start_compression(to_compress);
    }
    open_output();
    copy_prefix(c);

    for (uint32_t i = 0; i < c; ++i) {
        EntryRecord* e = entry_table.slots[i];
        // The kept entries before a line is shown are copied before it, so
        // that an archive found damaged there ends the run before the line.
        if (settings.delete_mode) {
            if (entry_matches_specs(e)) {
                flush_output();
                set_rec16(e, kRecFlags, rec16(e, kRecFlags) | kPendingMark);
                put_text(msg_lead_deleting);
                put_entry_name(e);
                end_line();
            } else {
                copy_entry(e);
            }
        } else if (rec16(e, kRecFlags) & kPendingMark) {
            flush_output();
            // The flags go with the old data, except the one that says how
            // the kept name is written.
            uint16_t kept = rec16(e, kRecFlags) & (kInternalMarks | kFlagUtf8);
            set_rec16(e, kRecFlags, kept & ~kPendingMark);
            put_text(msg_lead_updating);
            // The kept extra field takes the new file's time too.
            uint8_t* extra = e->variable + entry_name_length(e);
            std::vector<uint8_t> old_extra(extra, extra + entry_extra_length(e));
            set_extra_times(extra, entry_extra_length(e), rec16(e, kRecModDate), rec16(e, kRecModTime));
            compress_file(e);
            if (!(rec16(e, kRecFlags) & kPendingMark))
                ++stored_file_count;
            else if (e->loaded_fixed)
                keep_old_entry(e, old_extra);
        } else {
            copy_entry(e);
        }
    }
    flush_output();
    for (EntryRecord* r = new_file_list; r; r = r->next) {
        put_text(msg_lead_adding);
        compress_file(r);
        if (!(rec16(r, kRecFlags) & kPendingMark)) ++stored_file_count;
    }
    end_compression();

    set_end32(kEndCentralOffset, out_offset32());
    set_end32(kEndCentralSize, 0);
    uint32_t total = c;
    for (uint32_t i = 0; i < c; ++i) {
        EntryRecord* e = entry_table.slots[i];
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
    set_end16(kEndTotalEntries, static_cast<uint16_t>(total));  // at most 65,535: checked before writing
    return c;
}

void reset_update() {
    while (new_file_list) {
        EntryRecord* next = new_file_list->next;
        std::free(new_file_list);
        new_file_list = next;
    }
    latest_date_time = 0;
    stored_file_count = 0;
}
