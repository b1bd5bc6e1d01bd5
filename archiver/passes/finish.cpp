// Finishing and replacing the archive, the -z comment input and the
// comment-only update.
//
// The new archive takes the old one's name only when it is complete and on
// the disk: it is flushed and committed, given the old archive's owner,
// group and mode, then renamed over the old archive, which replaces it
// atomically, and the directory is committed.  A new archive is built the
// same way and takes a name that is still free only.  An error, Ctrl-Break
// or SIGKILL at any moment leaves either the complete old archive (or no
// archive) or the complete new one.  The temporary archive has no name
// while it is built, where the file system allows it: it is given its
// temporary name right before the rename, so a kill leaves it only in that
// instant, complete.  Elsewhere it is built under that name, which a kill
// leaves behind.
#include "archiver/passes/finish.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/reasons.h"
#include "archiver/base/settings.h"
#include "archiver/passes/update.h"
#include "archiver/store/buffers.h"
#include "archiver/store/opened_archive.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"

namespace {

// The old archive's owner, group and mode for its successor; none for a new
// archive, which gets the mode of any new file.
const DosOwner* kept_owner() { return archive.is_new || !archive.owner.known ? nullptr : &archive.owner; }

// Creates a fresh file beside the archive for a complete copy that is then
// renamed into place; exits with code 1 when it can't be made.
void create_beside(FileSlot& slot) {
    slot.path = temp_name_for(archive.target);
    create_unnamed_beside(slot);
}

// Keeps the run's temporary archive for the user after a failed copy-back:
// it gets its name if it had none, and is closed.
void keep_output() {
    give_name(run_files.output_slot);
    dos_close(run_files.output_slot.handle);
    run_files.output_slot.handle = -1;
}

// The rename (or the copy) is on the disk before anything may rely on it:
// under -m the stored files are deleted next.
void commit_in_place() {
    if (!dos_commit_directory(archive.target.c_str()))
        error_exit_named(msg_write_failed, settings.archive_name.c_str(), exit_write_failed);
    dos_check_break();  // a break held during the commit is told here
}

// Ends the run when the name no longer leads to the archive this run
// loaded, unchanged: another run that the lock did not hold back (two
// views of one directory, a file system whose locks do nothing) replaced
// or changed it.  Nothing was replaced and, under -m, nothing is deleted.
[[noreturn]] void changed_meanwhile() {
    error_exit(msg_cannot_update, settings.archive_name.c_str(), msg_changed_meanwhile, exit_access_denied);
}

// The finished file `slot` takes the old archive's name, replacing it only
// when it is still the archive loaded; on any other outcome the run ends.
void replace_loaded(FileSlot& slot) {
    std::string kept;
    switch (dos_replace_loaded(slot.path.c_str(), slot.handle, archive.target.c_str(), archive.loaded, &kept)) {
        case dos_replaced: return;
        case dos_replace_changed: changed_meanwhile();
        case dos_replace_kept: {
            if (kept == slot.path) {  // another file has the finished file's name now: it is not ours to delete
                dos_close(slot.handle);
                slot.handle = -1;
            }
            static std::string text;
            text = std::string(msg_changed_kept) + kept + ")";
            error_exit(msg_cannot_update, settings.archive_name.c_str(), text.c_str(), exit_access_denied);
        }
        case dos_replace_failed: break;
    }
    dos_close(slot.handle);
    slot.handle = -1;  // the complete new archive stays under its temporary name
    error_exit_named(msg_rename_failed, slot.path.c_str(), exit_cannot_create);
}

// Flushes a finished file to the disk, gives it the old archive's owner,
// mode and attributes and puts it in the old archive's place while it is
// still open (so the clean-up would still remove it until then); then
// closes it.  A new archive takes a name that is still free only: one that
// another program made meanwhile is never replaced.
void put_in_place(FileSlot& slot) {
    if (!dos_commit(slot.handle)) error_exit_named(msg_write_failed, slot.path.c_str(), exit_write_failed);
    dos_give_owner(slot.handle, kept_owner());
    give_name(slot);
    if (!archive.is_new) dos_set_attributes(slot.path.c_str(), static_cast<uint8_t>(archive.attributes | kAttrArchive));
    if (archive.is_new) {
        if (!dos_rename_new(slot.path.c_str(), archive.target.c_str())) {
            if (dos_last_error() == dos_file_exists)
                error_exit(msg_cannot_create, settings.archive_name.c_str(), msg_made_meanwhile, exit_cannot_create);
            dos_close(slot.handle);
            slot.handle = -1;  // the complete new archive stays under its temporary name
            error_exit_named(msg_rename_failed, slot.path.c_str(), exit_cannot_create);
        }
    } else {
        replace_loaded(slot);
    }
    hold_breaks();  // no layer call since the rename: a break is either before it or held
    int handle = slot.handle;
    slot.handle = -1;
    archive.is_new = false;
    dos_close(handle);
    commit_in_place();
}

// Copies the whole of `from` into `to` through output_buffer; false when a
// read or a write fails.
bool copy_whole(FileSlot& from, FileSlot& to) {
    if (seek_handle(from.handle, 0, kSeekStart) != 0) return false;
    size_t n;
    while ((n = read_bytes(from.handle, thread_io.output_buffer.start, thread_io.output_buffer.size)) > 0)
        if (write_bytes(to.handle, thread_io.output_buffer.start, n) != n) return false;
    return !thread_io.last_read_failed;
}

// The -b copy-back.  With room for a complete second copy beside the old
// archive, the copy is made there and renamed into place; otherwise the old
// archive is deleted first and the temporary archive copied over it, as on
// a nearly full floppy.  Either way Ctrl-Break waits until the copy is done,
// and a failure keeps the temporary archive and names it.
void copy_back(uint64_t new_size) {
    uint64_t free_space = dos_disk_free(archive.target.c_str());
    if (new_size > free_space + archive.size) {
        discard_file(run_files.output_slot);
        error_exit_named(msg_no_room_archive, settings.archive_name.c_str(), exit_write_failed);
    }
    FileSlot target;
    copy_back_active = true;
    bool beside = new_size <= free_space;
    if (beside) {
        copy_back_active = false;
        create_beside(target);
        copy_back_active = true;
    } else {
        // The old archive goes before the copy is made: until the copy is
        // complete the temporary archive, under its name, is the only one.
        give_name(run_files.output_slot);
        // Runs that start meanwhile must not load the archive half copied.
        dos_hold_directory(archive.target.c_str());
        if (!dos_is_loaded_archive(archive.target.c_str(), archive.loaded)) {
            copy_back_active = false;
            changed_meanwhile();
        }
        if (!dos_delete(archive.target.c_str()))
            error_exit_named(msg_cannot_delete_old, settings.archive_name.c_str(), exit_cannot_create);
        target.path = archive.target;
        target.handle = dos_create(target.path.c_str());
    }
    if (target.handle < 0) {
        const char* why = failure_reason();
        if (beside) {
            copy_back_active = false;
            discard_file(run_files.output_slot);
        }
        error_exit(msg_cannot_create, target.path.c_str(), why, exit_cannot_create);
    }
    if (!copy_whole(run_files.output_slot, target) || !dos_commit(target.handle)) {
        if (beside) {
            discard_file(target);
        } else {
            dos_close(target.handle);
        }
        keep_output();
        error_exit_named(msg_copy_back_failed, run_files.output_slot.path.c_str(), exit_write_failed);
    }
    if (settings.date_archive)
        dos_set_file_time(target.handle, static_cast<uint16_t>(latest_date_time >> 16),
                          static_cast<uint16_t>(latest_date_time));
    dos_give_owner(target.handle, kept_owner());
    if (beside) {
        give_name(target);
        std::string kept;
        DosReplace placed =
            dos_replace_loaded(target.path.c_str(), target.handle, archive.target.c_str(), archive.loaded, &kept);
        if (placed == dos_replace_changed || placed == dos_replace_kept) {
            copy_back_active = false;
            dos_close(target.handle);
            if (kept != target.path) dos_delete(target.path.c_str());
            if (placed == dos_replace_changed) changed_meanwhile();
            static std::string text;
            text = std::string(msg_changed_kept) + kept + ")";
            error_exit(msg_cannot_update, settings.archive_name.c_str(), text.c_str(), exit_access_denied);
        }
        if (placed != dos_replaced) {
            discard_file(target);
            keep_output();
            error_exit_named(msg_copy_back_failed, run_files.output_slot.path.c_str(), exit_cannot_create);
        }
    }
    hold_breaks();  // the copy has the archive's name: copy_back_active covered it until now
    dos_close(target.handle);
    dos_set_attributes(archive.target.c_str(), static_cast<uint8_t>(archive.attributes | kAttrArchive));
    discard_file(run_files.output_slot);
    copy_back_active = false;
    commit_in_place();
}

// A reader that searches backwards from the end of the file for the end
// record takes an end record's signature inside the comment for the
// archive's end (unzip then finds no entries): such a comment is refused
// before anything is written.  The two bytes of the length, right in front
// of the comment, count with it.
void refuse_end_signature(const uint8_t* comment, size_t length) {
    constexpr uint8_t kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
    std::vector<uint8_t> bytes(2 + length);
    put16(bytes.data(), static_cast<uint16_t>(length));
    std::memcpy(bytes.data() + 2, comment, length);
    if (std::search(bytes.begin(), bytes.end(), kEndSignature, kEndSignature + 4) != bytes.end())
        error_exit_plain(msg_comment_end_record, exit_bad_comment);
}

// Writes `count` bytes into the archive at `offset`; exit code 14 when that fails.
void write_archive_at(uint64_t offset, const uint8_t* bytes, size_t count) {
    if (seek_handle(run_files.archive_slot.handle, static_cast<int64_t>(offset), kSeekStart) !=
        static_cast<int64_t>(offset))
        error_exit_named(msg_write_failed, run_files.archive_slot.path.c_str(), exit_write_failed);
    write_checked(run_files.archive_slot, bytes, count);
}

}  // namespace

void check_still_loaded() {
    if (!archive.is_new && !dos_is_loaded_archive(archive.target.c_str(), archive.loaded)) changed_meanwhile();
}

void close_output(int handle) {
    if (settings.date_archive)
        dos_set_file_time(handle, static_cast<uint16_t>(latest_date_time >> 16),
                          static_cast<uint16_t>(latest_date_time));
    dos_close(handle);
}

void finish_archive() {
    set_end16(kEndEntriesHere, end16(kEndTotalEntries));
    out_write(end_record.bytes, kEndRecordSize + end16(kEndCommentLength));
    flush_output();
    int64_t new_size = seek_handle(run_files.output_slot.handle, 0, kSeekEnd);
    if (new_size < 0) error_exit_named(msg_write_failed, run_files.output_slot.path.c_str(), exit_write_failed);

    close_handle(run_files.archive_slot.handle);
    run_files.archive_slot.handle = -1;
    if (archive.is_new || !settings.temp_archive_dir_given) {
        if (settings.date_archive)
            dos_set_file_time(run_files.output_slot.handle, static_cast<uint16_t>(latest_date_time >> 16),
                              static_cast<uint16_t>(latest_date_time));
        put_in_place(run_files.output_slot);
        return;
    }
    copy_back(static_cast<uint64_t>(new_size));
}

void read_comment() {
    put_text(msg_comment_prompt);
    console_flush();
    // From the keyboard one edited line arrives with its line end; from a
    // file or a pipe up to the buffer's size.
    size_t got = 0;
    for (;;) {
        size_t n = read_bytes(kStdIn, thread_io.work_buffer + got, kWorkBufferSize - got);
        got += n;
        if (n == 0 || got == kWorkBufferSize || dos_is_device(kStdIn)) break;
    }
    // Input past the buffer would be lost without a word: such a comment is
    // refused whole, before anything is written.
    if (got == kWorkBufferSize && !dos_is_device(kStdIn)) {
        uint8_t more;
        if (read_bytes(kStdIn, &more, 1) != 0) error_exit_plain(msg_comment_too_long, exit_bad_comment);
    }
    // The line end goes: CR LF, which is also what a terminal's line and a
    // last LF of redirected input arrive as.  Input without one is taken
    // whole: every byte the user gave is kept.
    size_t length = got;
    if (length >= 2 && thread_io.work_buffer[length - 2] == '\r' && thread_io.work_buffer[length - 1] == '\n')
        length -= 2;
    refuse_end_signature(thread_io.work_buffer, length);
    uint8_t* block = static_cast<uint8_t*>(alloc_or_exit(kEndRecordSize + length, exit_no_memory_end_record));
    std::memcpy(block, end_record.bytes, kEndRecordSize);
    std::memcpy(block + kEndRecordSize, thread_io.work_buffer, length);
    put16(block + kEndCommentLength, static_cast<uint16_t>(length));
    std::free(end_record.bytes);
    end_record.bytes = block;
    if (dos_is_device(kStdIn)) {
        // The terminal echoed the line and its end already.
    } else {
        end_line();
    }
}

void update_comment_in_place() {
    uint16_t old_length = end16(kEndCommentLength);
    read_comment();
    size_t record_size = kEndRecordSize + end16(kEndCommentLength);
    if (archive.is_new) {
        create_beside(run_files.output_slot);
        write_checked(run_files.output_slot, end_record.bytes, record_size);
        put_in_place(run_files.output_slot);
        return;
    }
    uint64_t free_space = dos_disk_free(archive.target.c_str());
    uint16_t new_length = end16(kEndCommentLength);
    if (new_length > old_length && uint64_t{new_length} - old_length > free_space)
        error_exit_plain(msg_no_room_comment, exit_write_failed);
    uint16_t date = 0, time = 0;
    bool have_time = dos_get_file_time(run_files.archive_slot.handle, &date, &time);

    if (archive.end_record_offset + record_size <= free_space) {
        // Room for a whole copy: the entries are copied unchanged into a new
        // file with the new end record, which then replaces the archive.
        allocate_buffers_of(384);
        create_beside(run_files.output_slot);
        archive_seek(0, kSeekStart);
        uint64_t left = archive.end_record_offset;
        while (left > 0) {
            size_t want = left < thread_io.copy_size ? static_cast<size_t>(left) : thread_io.copy_size;
            if (archive_read(thread_io.copy_buffer.start, want) != want)
                error_exit(settings.archive_name.c_str(), msg_damaged_archive, msg_bad_entry, exit_bad_archive);
            write_checked(run_files.output_slot, thread_io.copy_buffer.start, want);
            left -= want;
        }
        write_checked(run_files.output_slot, end_record.bytes, record_size);
        if (have_time) dos_set_file_time(run_files.output_slot.handle, date, time);
        close_handle(run_files.archive_slot.handle);
        run_files.archive_slot.handle = -1;
        put_in_place(run_files.output_slot);
        return;
    }
    // A run that the lock did not hold back may have put another archive
    // in this one's place: the comment is not written into a file that the
    // name no longer leads to.
    if (!dos_is_loaded_archive(archive.target.c_str(), archive.loaded)) changed_meanwhile();
    // Too little room for a copy: the end record is rewritten in place and the
    // file cut after it.  The writes are ordered so that the archive still
    // loads whichever of them fails: first the comment (the old length covers
    // only bytes that are there), then the fixed bytes, then the length one
    // byte at a time, low byte first when the comment grows and high byte
    // first when it shrinks, so that it never names more bytes than the file
    // holds; the cut comes last.
    const uint8_t* record = end_record.bytes;
    hold_breaks();
    write_archive_at(archive.end_record_offset + kEndRecordSize, record + kEndRecordSize, new_length);
    write_archive_at(archive.end_record_offset, record, kEndCommentLength);
    size_t first = new_length > old_length ? kEndCommentLength : kEndCommentLength + 1;
    size_t second = first == kEndCommentLength ? kEndCommentLength + 1 : kEndCommentLength;
    write_archive_at(archive.end_record_offset + first, record + first, 1);
    write_archive_at(archive.end_record_offset + second, record + second, 1);
    if (seek_handle(run_files.archive_slot.handle, static_cast<int64_t>(archive.end_record_offset + record_size),
                    kSeekStart) != static_cast<int64_t>(archive.end_record_offset + record_size) ||
        dos_write(run_files.archive_slot.handle, nullptr, 0) != 0)
        error_exit_named(msg_write_failed, run_files.archive_slot.path.c_str(), exit_write_failed);
    if (have_time) dos_set_file_time(run_files.archive_slot.handle, date, time);
    int handle = run_files.archive_slot.handle;
    run_files.archive_slot.handle = -1;
    dos_close(handle);
    dos_check_break();
}
