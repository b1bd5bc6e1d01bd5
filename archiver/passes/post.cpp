// Post-processing after a successful run: -m deletes the files the run
// stored or found in the archive, -i clears their archive attribute.
//
// Either happens only to a file whose exact bytes are in the archive now in
// place:
//  - a file this run stored must still be the file in the state in which it
//    was read (same file, size and modification time);
//  - a file whose entry was kept (under -u or -f, not newer than the entry)
//    must have the entry's size and CRC-32, read from the disk now.
// Any other file is kept, with a warning.
#include "archiver/passes/post.h"

#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/compress/driver.h"
#include "archiver/select/scan.h"
#include "archiver/store/crc32.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"
#include "platform/dos_identity.h"

namespace {

void warn(const char* text, const std::string& path) {
    put_warning_heading();
    put_text(text);
    put_escaped(path);
    end_line();
}

// True when the file at `path` holds the entry's bytes: its size and CRC-32
// are the entry's, and it did not change while it was read.  `state` gets
// the state in which it was read.
bool holds_entry_bytes(const std::string& path, const EntryRecord* entry, DosFileState* state) {
    int handle = dos_open(path.c_str(), settings.shared_read_mode);
    if (handle < 0) return false;
    bool same = dos_handle_state(handle, state) && state->size == rec32(entry, kRecUncompressedSize);
    if (same) {
        std::vector<uint8_t> buffer(1 << 16);
        uint32_t crc = kCrcInitial;
        uint64_t total = 0;
        for (;;) {
            long got = dos_read(handle, buffer.data(), buffer.size());
            if (got < 0) {
                same = false;
                break;
            }
            if (got == 0) break;
            crc = crc32_update(crc, buffer.data(), static_cast<size_t>(got));
            total += static_cast<uint64_t>(got);
            if (total > state->size) break;
        }
        DosFileState after;
        same = same && total == state->size && ~crc == rec32(entry, kRecCrc32) && dos_handle_state(handle, &after) &&
               dos_same_state(after, *state);
    }
    dos_close(handle);
    return same;
}

}  // namespace

void process_file(const EntryRecord* entry) {
    std::string path = entry_disk_path(entry);
    DosFileState now;
    if (!dos_path_state(path.c_str(), &now)) {
        // Gone, or no longer a file: nothing to delete or mark.
        if (settings.move_mode) warn(msg_cannot_delete, path);
        return;
    }
    DosFileState stored;
    if (const DosFileState* read = stored_state_of(entry)) {
        stored = *read;
        if (!dos_same_state(now, stored)) {
            warn(settings.move_mode ? msg_changed_not_deleted : msg_changed_not_marked, path);
            return;
        }
    } else if (!holds_entry_bytes(path, entry, &stored) ||
               !(dos_path_state(path.c_str(), &now) && dos_same_state(now, stored))) {
        warn(settings.move_mode ? msg_differs_not_deleted : msg_changed_not_marked, path);
        return;
    }
    if (settings.move_mode) {
        if (!dos_delete(path.c_str())) warn(msg_cannot_delete, path);
        return;
    }
    dos_set_attributes_for_state(
        path.c_str(), static_cast<uint8_t>(rec32(entry, kRecExternalAttributes) & ~uint32_t{kAttrArchive}), stored);
}

void post_process(uint32_t loaded_count) {
    // Stopped part way, the run would have deleted or marked some of the
    // stored files and not the others.
    hold_breaks();
    for (uint32_t i = 0; i < loaded_count; ++i) {
        const EntryRecord* e = entry_table.slots[i];
        uint16_t flags = rec16(e, kRecFlags);
        if ((flags & kMatchedMark) && !(flags & kPendingMark)) process_file(e);
    }
    for (const EntryRecord* r = new_file_list; r; r = r->next)
        if (!(rec16(r, kRecFlags) & kPendingMark)) process_file(r);
    dos_check_break();  // a break during the last file's turn is told too
}
