// The per-file compression driver: the steps that take one file into the
// archive, which compress_file (compress_file.cpp) runs on this thread and
// the helper pool (parallel.cpp) runs on its threads.
#include "archiver/compress/driver.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/reasons.h"
#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/driver_internal.h"
#include "archiver/compress/reduce.h"
#include "archiver/compress/shrink.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "archiver/store/entry_names.h"
#include "archiver/store/records.h"
#include "archiver/store/writer.h"
#include "common/zip_crypto.h"
#include "messages.h"
#include "platform/dos.h"
#include "platform/dos_identity.h"

namespace {

// The state in which each file that went into the archive was opened.
std::unordered_map<const EntryRecord*, DosFileState> stored_states;

// Weight of each byte value in the text test: 0 for text characters, 1 for
// most control characters, 2 for most upper-half bytes, 8 for Ctrl-Z.
struct TextWeights {
    uint8_t w[256];
    constexpr TextWeights() : w{} {
        for (int b = 0; b < 256; ++b) {
            bool text = b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E) || b == 0x89 || b == 0x8A ||
                        b == 0x8D || b == 0xA0 || (b >= 0xB0 && b <= 0xFA);
            bool control = b <= 0x08 || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x19) ||
                           (b >= 0x1B && b <= 0x1F) || b == 0x7F || b == 0x8F || b == 0x9F || b == 0xAF;
            w[b] = b == 0x1A ? 8 : text ? 0 : control ? 1 : 2;
        }
    }
};
constexpr TextWeights text_weights;

// Leaves the file out: a warning on the progress line and pending_mark.
EntryRecord* leave_out(EntryRecord* entry, const char* why, const std::string& path) {
    end_line();
    put_warning_heading();
    put_text(why);
    put_escaped(path);
    end_line();
    set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | kPendingMark);
    return entry;
}

// Leaves out a file that was read: its temporary files and its handle are
// closed first.
EntryRecord* leave_out_after_reading(FileWork& w, const char* why) {
    close_temp(temp_files.spool_slot);
    close_temp(temp_files.aside_slot);
    close_handle(w.handle);
    w.handle = -1;
    return leave_out(w.entry, why, w.path);
}

// The best-of-both trial on a text file of at least 2,048 bytes.
void run_trial(uint32_t size, int factor) {
    put_status_word(msg_status_trying);
    shrink_file(size);
    // While the whole file is still in thread_io.copy_buffer the second pass reads
    // nothing, so the CRC work can be skipped; when the file is read again,
    // the second pass computes its own CRC so that a file that changed
    // between the passes is caught.
    bool reread = size > thread_io.copy_size;
    if (!reread) crc_suspended = true;
    CompressionResult shrunk = compression;

    uint8_t* far_copy = nullptr;
    if (!slot_open(temp_files.spool_slot)) {
        far_copy = static_cast<uint8_t*>(std::malloc(shrunk.packed_size ? shrunk.packed_size : 1));
        if (far_copy) {
            std::memcpy(far_copy, thread_io.spool_buffer.start, shrunk.packed_size);
        } else {
            create_temp(temp_files.spool_slot);
            write_checked(temp_files.spool_slot, thread_io.spool_buffer.start, shrunk.packed_size);
        }
    } else {
        write_checked(temp_files.spool_slot, thread_io.spool_buffer.start, thread_io.spool_buffer.fill);
    }
    temp_files.aside_slot = temp_files.spool_slot;
    temp_files.spool_slot.handle = -1;

    input.pos = thread_io.copy_buffer.start;
    uint64_t first_pass_total = input.total;
    if (reread) {
        seek_handle(input.handle, 0, kSeekStart);
        input.total = 0;
        compression.crc_register = kCrcInitial;
        refill_input();
    } else {
        input.left = size;
    }
    compression.packed_size = 0;
    compression.unusable = 0;
    uint32_t whole_crc = shrunk.crc_register;
    thread_io.spool_buffer.fill = 0;
    reduce_file(factor);
    crc_suspended = false;
    if (reread && (compression.crc_register != whole_crc || input.total != first_pass_total)) {
        // The file changed between the passes: make the size check fail.
        input.total = first_pass_total + 1;
    }

    if (!shrunk.unusable && shrunk.packed_size < compression.packed_size) {
        close_temp(temp_files.spool_slot);
        temp_files.spool_slot = temp_files.aside_slot;
        temp_files.aside_slot.handle = -1;
        compression = shrunk;
        if (!slot_open(temp_files.spool_slot)) {
            std::memcpy(thread_io.spool_buffer.start, far_copy, shrunk.packed_size);
            thread_io.spool_buffer.fill = shrunk.packed_size;
        } else {
            thread_io.spool_buffer.fill = 0;
        }
        put_status_word(msg_status_shrinking);
    } else {
        compression.crc_register = whole_crc;
        put_status_word(msg_status_reducing);
    }
    std::free(far_copy);
}

}  // namespace

const DosFileState* stored_state_of(const EntryRecord* entry) {
    auto it = stored_states.find(entry);
    return it == stored_states.end() ? nullptr : &it->second;
}

void forget_stored_states() { stored_states.clear(); }

int looks_like_text(const unsigned char* buffer, size_t count) {
    size_t n = count / 2;
    if (n == 0) return 1;
    if (n > 1024) n = 1024;
    unsigned score = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        score += text_weights.w[buffer[i]];
        if (score > 255) return 0;
    }
    return 1;
}

// Opens the file and checks that the format can hold it.
void open_file(FileWork& w) {
    // The file's identity, size and time as it is opened: what gets stored
    // is this state, and -m and -i later act only on a file still in it.
    DosOpenedFile opened;
    w.handle = dos_open_with_state(w.path.c_str(), settings.shared_read_mode, &opened);
    if (w.handle < 0) {
        w.open_failure = failure_reason();
        w.open_error = dos_last_error();
        return;
    }
    w.opened_state = opened.state;
    w.state_known = opened.state_known;
    w.sized = opened.sized;
    // The ZIP format can't hold a file of 4 GB or more in these records.
    // A file just opened is at its start, and a sized one's size is known.
    int64_t real_size;
    if (opened.sized) {
        real_size = static_cast<int64_t>(opened.state.size);
    } else {
        real_size = seek_handle(w.handle, 0, kSeekEnd);
        seek_handle(w.handle, 0, kSeekStart);
    }
    // (An encrypted entry's 12-byte header counts in its compressed size,
    // which a stored file fills.)
    int64_t limit = int64_t{0x100000000} - (settings.encrypt ? int64_t{kZipCryptoHeaderSize} : 0);
    if (real_size >= limit) {
        close_handle(w.handle);
        w.handle = -1;
        w.too_large = true;
    }
}

namespace {

bool kept_compressed(const CompressionResult& r, uint32_t size) { return size > r.packed_size && !r.unusable; }

}  // namespace

// Compresses the opened file into the spool.  On a helper thread
// (`helper`), the spool's contents and file (or the file itself, when it is
// stored from memory) move into the record and every other file the
// compressor made is closed, so that the thread can go on with the next
// file.
void compress_opened(FileWork& w, bool helper) {
    uint32_t size = w.size;
    // A sized file still of the size the scan saw is read up to that size
    // and no further: the state check after the reading sees any growth.
    size_t count = start_input(w.handle, size, w.sized && w.opened_state.size == size);
    compression.is_text = static_cast<uint16_t>(looks_like_text(thread_io.copy_buffer.start, count));

    int factor = compression.is_text ? settings.reduce_factor_text : settings.reduce_factor_binary;
    bool trial = size != 0 && settings.reduce_requested && factor != 0 && size >= 2048 && settings.trial_text &&
                 compression.is_text;
    w.work.whole.store(uint64_t{size} * (trial ? 2 : 1), std::memory_order_relaxed);
    w.work.done.store(count, std::memory_order_relaxed);
    w.work.show = put_part_done;
    input.work_done = &w.work;
    // Whether thread_io.copy_buffer still holds the whole file after the compressor
    // ran: read in one piece, and only shrink (which leaves the buffer
    // alone) ran on it.
    bool whole_in_memory = count == size;
    if (size == 0) {
        put_status_word(kBlankStatus);
    } else if (!settings.reduce_requested || factor == 0 || size < 2048) {
        // (Stored once the output reaches the file's size: no need to go on.
        // The trial compares the whole streams, so it lets shrink finish.)
        shrink_file(size, true);
    } else if (!settings.trial_text || !compression.is_text) {
        reduce_file(factor);
        whole_in_memory = false;
    } else {
        run_trial(size, factor);
        whole_in_memory = false;
    }
    w.result = compression;
    w.read_failed = input.read_failed;
    w.total_read = input.total;
    w.whole_in_memory = whole_in_memory;
    input.handle = -1;
    input.work_done = nullptr;
    if (!helper) return;
    bool complete = !w.read_failed && w.total_read == size;
    if (complete && kept_compressed(w.result, size)) {
        w.spool.assign(thread_io.spool_buffer.start, thread_io.spool_buffer.start + thread_io.spool_buffer.fill);
        w.spool_file = temp_files.spool_slot;
        temp_files.spool_slot.handle = -1;
    } else {
        close_temp(temp_files.spool_slot);
        if (complete && whole_in_memory)
            w.whole.assign(thread_io.copy_buffer.start, thread_io.copy_buffer.start + size);
    }
    thread_io.spool_buffer.fill = 0;
    close_temp(temp_files.aside_slot);
}

// The progress line and the entry of a file whose compression is done (or,
// without helpers, is done here): in the order of the entries.
EntryRecord* finish_file(FileWork& w, bool helped, void (*await_compression)(FileWork&)) {
    EntryRecord* entry = w.entry;
    const std::string& path = w.path;
    if (w.open_failure) {
        // The progress line is ended before the warning gets its own.
        put_entry_name(entry);
        // No handle or no memory left is no fault of this file: every
        // file after it would fail the same way, so the run ends here,
        // the old archive as it was.  (The exit stops the helpers and frees
        // their records first: the path is copied.)
        if (w.open_error == dos_too_many_files) {
            static std::string failed;
            failed = path;
            error_exit(msg_cannot_open, failed.c_str(), w.open_failure, exit_cannot_open);
        }
        if (w.open_error == dos_insufficient_memory) error_exit_plain(msg_no_memory, exit_no_memory_buffers);
        end_line();
        put_warning_heading();
        put_text(msg_cannot_open);
        put_escaped(path);
        put_line(w.open_failure);
        set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | kPendingMark);
        return entry;
    }
    uint32_t size = w.size;

    int shown = static_cast<int>(put_entry_name(entry));
    int width = settings.store_paths && settings.recurse ? 45 : 12;
    put_spaces(width - shown);
    put_two_spaces();
    if (w.too_large) return leave_out(entry, msg_too_large, path);
    console_flush();
    start_part_done();

    if (helped) {
        await_compression(w);
        if (w.exit_deferred) {
            // The exit stops the helpers and frees their records first.
            static DeferredExit e;
            e = w.deferred;
            error_exit(e.first.c_str(), e.second.c_str(), e.third.c_str(), e.code);
        }
    } else {
        compress_opened(w, false);
    }
    int handle = w.handle;

    // What was read must be the file the scan saw: same size, no read error.
    // (The compressors read until a read returns nothing, or up to a known
    // end, so a file that grew shows up here or in the state check below.)
    if (w.read_failed || w.total_read != size) {
        const char* why = w.read_failed ? msg_read_error : msg_file_changed;
        return leave_out_after_reading(w, why);
    }

    const CompressionResult& result = w.result;
    set_rec32(entry, kRecCrc32, ~result.crc_register);
    set_rec16(entry, kRecInternalAttributes, result.is_text);
    set_rec16(entry, kRecVersionMadeBy, kZipVersion10);
    uint64_t entry_start = out_position();
    // Encryption comes after the choice of method: the data chosen (or the
    // file, stored) is encrypted behind a 12-byte header, which the
    // compressed size counts.  The format's version for it is 2.0.
    uint32_t added = 0;
    if (settings.encrypt) {
        set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | kFlagEncrypted);
        added = kZipCryptoHeaderSize;
    }
    bool written;
    if (kept_compressed(result, size)) {
        if (helped) {
            if (!w.spool.empty()) std::memcpy(thread_io.spool_buffer.start, w.spool.data(), w.spool.size());
            thread_io.spool_buffer.fill = w.spool.size();
            temp_files.spool_slot = w.spool_file;
            w.spool_file.handle = -1;
        }
        set_rec16(entry, kRecVersionNeeded, added ? kZipVersion20 : result.needed_version);
        set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | result.added_flags);
        set_rec16(entry, kRecMethod, result.method_used);
        set_rec32(entry, kRecCompressedSize, result.packed_size + added);
        written = write_new_entry(false, slot_open(temp_files.spool_slot) ? temp_files.spool_slot.handle : -1, entry);
    } else {
        close_temp(temp_files.spool_slot);
        set_rec16(entry, kRecVersionNeeded, added ? kZipVersion20 : 10);
        set_rec16(entry, kRecMethod, 0);
        set_rec32(entry, kRecCompressedSize, size + added);
        put_status_word(msg_status_storing);
        if (w.whole_in_memory) {
            // The bytes the CRC was taken of go in as they are (from the
            // record when a helper read them).
            write_stored_entry(helped ? w.whole.data() : thread_io.copy_buffer.start, size, entry);
            written = true;
        } else {
            // The stored copy is read again: it must still match size and CRC.
            written = write_new_entry(true, handle, entry);
        }
    }
    if (!written) {
        out_truncate(entry_start);
        return leave_out_after_reading(w, msg_file_changed);
    }
    // A file written to while it was read (even without a change of size)
    // may have given a mixture of old and new bytes.
    DosFileState read_state;
    if (w.state_known && !(dos_handle_state(handle, &read_state) && dos_same_state(read_state, w.opened_state))) {
        out_truncate(entry_start);
        return leave_out_after_reading(w, msg_file_changed);
    }
    if (w.state_known) stored_states[entry] = w.opened_state;
    put_line(msg_entry_done);
    close_handle(handle);
    w.handle = -1;
    close_temp(temp_files.spool_slot);
    close_temp(temp_files.aside_slot);
    input.handle = -1;
    return entry;
}
