// The per-file compression driver.
#include "archiver/compress/driver.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiver/compress/contract.h"
#include "archiver/compress/crc32.h"
#include "archiver/compress/reduce.h"
#include "archiver/compress/shrink.h"
#include "archiver/run/console_out.h"
#include "archiver/run/errors.h"
#include "archiver/run/reasons.h"
#include "archiver/run/settings.h"
#include "archiver/select/scan.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "archiver/store/writer.h"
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
            bool control = b <= 0x08 || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x19) || (b >= 0x1B && b <= 0x1F) ||
                           b == 0x7F || b == 0x8F || b == 0x9F || b == 0xAF;
            w[b] = b == 0x1A ? 8 : text ? 0 : control ? 1 : 2;
        }
    }
};
constexpr TextWeights text_weights;

void show_status(const char* word) {
    put_text(word);
    console_flush_on_terminal();
}

// Leaves the file out: a warning on the progress line and pending_mark.
EntryRecord* leave_out(EntryRecord* entry, const char* why, const std::string& path) {
    end_line();
    put_warning_heading();
    put_text_line(why, path.c_str());
    set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | kPendingMark);
    return entry;
}

// The best-of-both trial on a text file of at least 2,048 bytes.
void run_trial(uint32_t size, int factor) {
    show_status(msg_status_trying);
    shrink_file(size);
    // While the whole file is still in copy_buffer the second pass reads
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
    show_status(msg_word_replace);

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
        show_status(msg_status_shrinking);
    } else {
        compression.crc_register = whole_crc;
        show_status(msg_status_reducing);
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

namespace {

// One file on its way into the archive.  The first part of the work (open
// the file, compress it) reads only the file and this record and may run on
// a helper thread; the second part (its progress line, its entry) runs on
// the main thread in the order of the entries.
struct FileWork {
    EntryRecord* entry = nullptr;
    size_t index = 0;  // among the run's files
    std::string path;
    uint32_t size = 0;
    int handle = -1;
    // Set when the file could not be opened: why.
    const char* open_failure = nullptr;
    bool too_large = false;
    DosFileState opened_state;
    bool state_known = false;
    // The opening gave the file's size (it is a regular file with storage).
    bool sized = false;
    // The compressor's result and what it read.
    CompressionResult result;
    bool read_failed = false;
    uint64_t total_read = 0;
    // The whole file was read in one piece and only shrink ran on it: a
    // stored entry takes the bytes the CRC was taken of, not a second read.
    bool whole_in_memory = false;
    // On a helper thread: the text the compressor showed, the spool's
    // contents and its overflow file, and an error exit met on the way.
    std::string words;
    size_t words_shown = 0;
    std::vector<uint8_t> spool;
    FileSlot spool_file{-1, {}};
    bool exit_deferred = false;
    DeferredExit deferred;
    // On a helper thread, for a file to be stored whole from memory: its
    // bytes (the helper's copy_buffer is its own and goes on to the next
    // file).  At most one copy_buffer, like the spool's contents.
    std::vector<uint8_t> whole;
    // 0 taken or waiting, 1 opened (open_failure, too_large and the state
    // are known), 2 done.
    int stage = 0;
};

// Opens the file and checks that the format can hold it.
void open_file(FileWork& w) {
    // The file's identity, size and time as it is opened: what gets stored
    // is this state, and -m and -i later act only on a file still in it.
    DosOpenedFile opened;
    w.handle = dos_open_with_state(w.path.c_str(), settings.shared_read_mode, &opened);
    if (w.handle < 0) {
        w.open_failure = failure_reason();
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
    if (real_size >= int64_t{0x100000000}) {
        close_handle(w.handle);
        w.handle = -1;
        w.too_large = true;
    }
}

bool kept_compressed(const CompressionResult& r, uint32_t size) { return size > r.packed_size && !r.unusable; }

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
    // Whether copy_buffer still holds the whole file after the compressor
    // ran: read in one piece, and only shrink (which leaves the buffer
    // alone) ran on it.
    bool whole_in_memory = count == size;
    if (size == 0) {
        put_spaces(9);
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
    if (!helper) return;
    bool complete = !w.read_failed && w.total_read == size;
    if (complete && kept_compressed(w.result, size)) {
        w.spool.assign(thread_io.spool_buffer.start, thread_io.spool_buffer.start + thread_io.spool_buffer.fill);
        w.spool_file = temp_files.spool_slot;
        temp_files.spool_slot.handle = -1;
    } else {
        close_temp(temp_files.spool_slot);
        if (complete && whole_in_memory) w.whole.assign(thread_io.copy_buffer.start, thread_io.copy_buffer.start + size);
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
        end_line();
        put_warning_heading();
        put_text(msg_cannot_open);
        put_text_line(path.c_str(), w.open_failure);
        set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | kPendingMark);
        return entry;
    }
    uint32_t size = w.size;

    put_entry_name(entry);
    int width = settings.store_paths && settings.recurse ? 45 : 12;
    put_spaces(width - entry_name_length(entry));
    put_two_spaces();
    if (w.too_large) return leave_out(entry, msg_too_large, path);
    console_flush();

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
        close_temp(temp_files.spool_slot);
        close_temp(temp_files.aside_slot);
        close_handle(handle);
        w.handle = -1;
        return leave_out(entry, why, path);
    }

    const CompressionResult& result = w.result;
    set_rec32(entry, kRecCrc32, ~result.crc_register);
    set_rec16(entry, kRecInternalAttributes, result.is_text);
    set_rec16(entry, kRecVersionMadeBy, kZipVersion10);
    uint64_t entry_start = out_position();
    bool written;
    if (kept_compressed(result, size)) {
        if (helped) {
            if (!w.spool.empty()) std::memcpy(thread_io.spool_buffer.start, w.spool.data(), w.spool.size());
            thread_io.spool_buffer.fill = w.spool.size();
            temp_files.spool_slot = w.spool_file;
            w.spool_file.handle = -1;
        }
        set_rec16(entry, kRecVersionNeeded, result.needed_version);
        set_rec16(entry, kRecFlags, rec16(entry, kRecFlags) | result.added_flags);
        set_rec16(entry, kRecMethod, result.method_used);
        set_rec32(entry, kRecCompressedSize, result.packed_size);
        written = write_new_entry(false, slot_open(temp_files.spool_slot) ? temp_files.spool_slot.handle : -1, entry);
    } else {
        close_temp(temp_files.spool_slot);
        set_rec16(entry, kRecVersionNeeded, 10);
        set_rec16(entry, kRecMethod, 0);
        set_rec32(entry, kRecCompressedSize, size);
        show_status(msg_word_replace);
        show_status(msg_status_storing);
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
        close_temp(temp_files.spool_slot);
        close_temp(temp_files.aside_slot);
        close_handle(handle);
        w.handle = -1;
        return leave_out(entry, msg_file_changed, path);
    }
    // A file written to while it was read (even without a change of size)
    // may have given a mixture of old and new bytes.
    DosFileState read_state;
    if (w.state_known && !(dos_handle_state(handle, &read_state) && dos_same_state(read_state, w.opened_state))) {
        out_truncate(entry_start);
        close_temp(temp_files.spool_slot);
        close_temp(temp_files.aside_slot);
        close_handle(handle);
        w.handle = -1;
        return leave_out(entry, msg_file_changed, path);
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

// ---- Helper threads ---------------------------------------------------------
//
// Each helper takes the next file not yet taken, opens and compresses it
// with its own compressor state and buffers (thread_local), and keeps the
// result in the file's record; the main thread writes the entries in order
// and shows each progress line as it reaches it.  The helpers take files at
// most files_ahead() past the one being written (kAheadPerHelper per helper,
// kMostAhead in all, fewer when handles are scarce), so the memory held is
// bounded: per file waiting, at most one spool buffer in memory, the rest
// of its compressed data in a temporary file as without helpers (or, for a
// file stored from memory, the one copy buffer it fitted in).

constexpr size_t kAheadPerHelper = 8;
constexpr uint64_t kBytesPerHelper = 256 * 1024;
// A file of this size or more is started early (take_next).
constexpr uint32_t kLargeFile = 256 * 1024;
constexpr size_t kMostAhead = 64;
// Handles left for the main thread: the standard ones, the archive, the new
// archive, its spool, and the file being written.
constexpr size_t kHandlesKept = 16;
constexpr size_t kHelperStack = size_t{4} << 20;

struct HelperMemory {
    uint8_t* work;
    uint8_t* io;
};
constexpr unsigned kMostHelpers = 64;

struct Helpers {
    std::mutex lock;
    std::condition_variable work;      // for helpers: a file may be taken, or stop
    std::condition_variable progress;  // for the main thread: a file's record changed
    // Each file's entry, name and size; its record exists only from when a
    // helper takes it or the writer reaches it until its entry is written,
    // so that a run of many files holds few records.
    struct Planned {
        EntryRecord* entry;
        std::string path;
        uint32_t size;
    };
    std::vector<Planned> planned;
    std::vector<std::unique_ptr<FileWork>> files;
    std::unordered_map<const EntryRecord*, size_t> index;
    size_t next_to_take = 0;   // the first file in order not yet taken
    size_t next_to_write = 0;
    size_t ahead = 0;          // most files taken and not yet written
    size_t outstanding = 0;    // files taken and not yet written
    std::vector<bool> taken;
    // The large files, largest first, and the first of them not yet taken.
    std::vector<size_t> large;
    size_t next_large = 0;
    bool stopping = false;
    // The file the main thread waits for (stored under the lock): only its
    // changes wake the main thread.
    std::atomic<const FileWork*> awaited{nullptr};
    std::vector<pthread_t> threads;
    std::vector<uint8_t*> blocks;
    std::vector<HelperMemory> memory;
};

Helpers* helpers = nullptr;

// The record of file k, made at the first call (h.lock held).
FileWork& work_of(Helpers& h, size_t k) {
    std::unique_ptr<FileWork>& slot = h.files[k];
    if (!slot) {
        slot = std::make_unique<FileWork>();
        Helpers::Planned& p = h.planned[k];
        slot->entry = p.entry;
        slot->index = k;
        slot->path = std::move(p.path);
        slot->size = p.size;
    }
    return *slot;
}

// The text a helper's compressor shows, kept with its file.  It gathers in
// the helper's own buffer and goes into the file's record when the main
// thread waits for that file (so that a terminal shows it as it comes) or
// when the file's stage changes: a helper working ahead takes the lock once
// per stage, not once per word.
struct WordSink final : ConsoleSink {
    FileWork* file = nullptr;
    std::string gathered;
    void take(const void* bytes, size_t count) override { gathered.append(static_cast<const char*>(bytes), count); }
    void show() override {
        if (helpers->awaited.load(std::memory_order_relaxed) != file) return;
        std::lock_guard<std::mutex> hold(helpers->lock);
        hand_over();
        helpers->progress.notify_one();
    }
    // With the lock held.
    void hand_over() {
        file->words += gathered;
        gathered.clear();
    }
};

// Only the main thread waits for progress, and only for the file it waits
// for: the others' changes wake nobody.
void set_stage(FileWork& w, int stage, WordSink& sink) {
    std::lock_guard<std::mutex> hold(helpers->lock);
    sink.hand_over();
    w.stage = stage;
    if (helpers->awaited.load(std::memory_order_relaxed) == &w) helpers->progress.notify_one();
}

// Closes and deletes whatever the helper had open for a file it abandons.
void drop_helper_files(FileWork& w) {
    close_temp(temp_files.spool_slot);
    close_temp(temp_files.aside_slot);
    close_temp(temp_files.intermediate_slot);
    thread_io.spool_buffer.fill = 0;
    close_handle(w.handle);
    w.handle = -1;
    input.handle = -1;
}

// The file a helper takes next (h.lock held, a file left, a place free).
// A large file is taken as soon as there is room beside one place kept for
// the next file in order, so that the longest work starts first and the
// writer never waits for a file that no helper may take; otherwise the
// next in order.  The files taken and not yet written stay within
// h.ahead, which bounds the memory and the handles held.
size_t take_next(Helpers& h) {
    while (h.next_large < h.large.size() && h.taken[h.large[h.next_large]]) ++h.next_large;
    size_t k;
    if (h.next_large < h.large.size() && h.outstanding + 1 < h.ahead && h.large[h.next_large] > h.next_to_take) {
        k = h.large[h.next_large++];
    } else {
        k = h.next_to_take;
    }
    h.taken[k] = true;
    ++h.outstanding;
    while (h.next_to_take < h.files.size() && h.taken[h.next_to_take]) ++h.next_to_take;
    return k;
}

void helper_main(uint8_t* work, uint8_t* io);

void* helper_start(void* memory) {
    auto* m = static_cast<HelperMemory*>(memory);
    helper_main(m->work, m->io);
    return nullptr;
}

void helper_main(uint8_t* work, uint8_t* io) {
    dos_become_helper_thread();
    defer_error_exits = true;
    adopt_thread_buffers(work, io);
    WordSink sink;
    console_sink = &sink;
    Helpers& h = *helpers;
    for (;;) {
        size_t k;
        FileWork* taken;
        {
            std::unique_lock<std::mutex> hold(h.lock);
            h.work.wait(hold, [&] {
                return h.stopping || (h.next_to_take < h.files.size() && h.outstanding < h.ahead);
            });
            if (h.stopping) break;
            size_t in_order = h.next_to_take;
            k = take_next(h);
            // A large file taken early leaves the next in order to another.
            if (k != in_order) h.work.notify_one();
            taken = &work_of(h, k);
        }
        FileWork& w = *taken;
        sink.file = &w;
        try {
            open_file(w);
            // A file that did not open (or is too large) is done at once:
            // the writer finishes it without waiting for more and may free
            // its record as soon as its stage says it is open, so it goes
            // straight to the last stage and is not touched after that.
            if (w.handle >= 0) {
                set_stage(w, 1, sink);
                compress_opened(w, true);
            }
        } catch (const DeferredExit& e) {
            w.exit_deferred = true;
            w.deferred = e;
            drop_helper_files(w);
        } catch (const CompressionCancelled&) {
            drop_helper_files(w);
            break;
        }
        set_stage(w, 2, sink);
        sink.file = nullptr;
    }
    console_sink = nullptr;
}

// Waits for the helper's result, showing the status words as they come.
// A break is looked for while waiting.
void await_compression(FileWork& w) {
    Helpers& h = *helpers;
    std::unique_lock<std::mutex> hold(h.lock);
    h.awaited.store(&w, std::memory_order_relaxed);
    for (;;) {
        if (w.words.size() > w.words_shown) {
            std::string more = w.words.substr(w.words_shown);
            w.words_shown = w.words.size();
            hold.unlock();
            put_bytes(more.data(), more.size());
            console_flush_on_terminal();
            hold.lock();
            continue;
        }
        if (w.stage == 2) return;
        h.progress.wait_for(hold, std::chrono::milliseconds(20));
        hold.unlock();
        dos_check_break();
        hold.lock();
    }
}

void await_opening(FileWork& w) {
    Helpers& h = *helpers;
    std::unique_lock<std::mutex> hold(h.lock);
    h.awaited.store(&w, std::memory_order_relaxed);
    size_t k = w.index;
    while (w.stage < 1) {
        // The helpers may all be asleep while the writer caught up with them.
        if (!h.taken[k]) h.work.notify_one();
        h.progress.wait_for(hold, std::chrono::milliseconds(20));
        hold.unlock();
        dos_check_break();
        hold.lock();
    }
}

// Stops the helpers (each abandons its file at its next read) and deletes
// every file they made that no entry took.
void stop_helpers() {
    Helpers* h = helpers;
    if (!h) return;
    compression_cancelled.store(true);
    {
        std::lock_guard<std::mutex> hold(h->lock);
        h->stopping = true;
    }
    h->work.notify_all();
    for (pthread_t t : h->threads) pthread_join(t, nullptr);
    for (std::unique_ptr<FileWork>& w : h->files) {
        if (!w) continue;
        close_handle(w->handle);
        w->handle = -1;
        discard_file(w->spool_file);
    }
    for (uint8_t* block : h->blocks) std::free(block);
    helpers = nullptr;
    stop_compression_threads = nullptr;
    compression_cancelled.store(false);
    delete h;
}

// The helpers for a run: HOARDEX_JOBS if set (1 means none), else one per
// processor the process may use but no more than one per kBytesPerHelper of
// data (a helper costs its start and its buffers); never more than there
// are files.
unsigned helper_count(size_t files, uint64_t bytes) {
    unsigned n = dos_processor_count();
    uint64_t worth = bytes / kBytesPerHelper;
    if (worth < n) n = worth > 0 ? static_cast<unsigned>(worth) : 1;
    if (const char* setting = dos_getenv("HOARDEX_JOBS")) {
        char* end = nullptr;
        unsigned long v = std::strtoul(setting, &end, 10);
        if (end != setting && *end == '\0' && v >= 1) n = v > kMostHelpers ? kMostHelpers : static_cast<unsigned>(v);
    }
    if (n > kMostHelpers) n = kMostHelpers;
    if (n > files) n = static_cast<unsigned>(files);
    // Temporary files under DOS 2 are named by a letter counted up and down
    // as they come and go: one file at a time.
    if (dos_version() < 0x0300) n = 1;
    return n <= 1 ? 0 : n;
}

// How many files may be taken ahead of the one being written: a waiting
// file holds its input open and maybe a spool file, a file being compressed
// up to four files, so that the helpers never run out of handles where one
// file at a time would not.
size_t files_ahead(size_t helpers_started) {
    size_t ahead = kAheadPerHelper * helpers_started;
    if (ahead > kMostAhead) ahead = kMostAhead;
    size_t limit = dos_handle_limit();
    size_t room = limit > kHandlesKept ? (limit - kHandlesKept) / 4 : 0;
    return ahead < room ? ahead : room;
}

}  // namespace

void start_compression(const std::vector<EntryRecord*>& entries) {
    uint64_t bytes = 0;
    for (const EntryRecord* e : entries) bytes += rec32(e, kRecUncompressedSize);
    unsigned n = helper_count(entries.size(), bytes);
    if (n > files_ahead(n)) n = static_cast<unsigned>(files_ahead(n));
    if (n <= 1) return;
    auto* h = new Helpers;
    h->files.resize(entries.size());
    h->planned.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t size = rec32(entries[i], kRecUncompressedSize);
        h->planned.push_back({entries[i], entry_disk_path(entries[i]), size});
        h->index[entries[i]] = i;
        if (size >= kLargeFile) h->large.push_back(i);
    }
    h->taken.assign(entries.size(), false);
    std::stable_sort(h->large.begin(), h->large.end(),
                     [&](size_t a, size_t b) { return h->planned[a].size > h->planned[b].size; });
    // Each helper's buffers come from here: one the memory can't hold is
    // not started.
    std::vector<HelperMemory>& memory = h->memory;
    for (unsigned i = 0; i < n; ++i) {
        uint8_t* work = buffer_sizes.work_area_size ? static_cast<uint8_t*>(std::malloc(buffer_sizes.work_area_size)) : nullptr;
        uint8_t* io = static_cast<uint8_t*>(std::malloc(size_t{buffer_sizes.io_block_paragraphs} * 16 + 16));
        if ((buffer_sizes.work_area_size && !work) || !io) {
            std::free(work);
            std::free(io);
            break;
        }
        h->blocks.push_back(work);
        h->blocks.push_back(io);
        memory.push_back({work, io});
    }
    if (memory.size() < 2) {
        for (uint8_t* block : h->blocks) std::free(block);
        delete h;
        return;
    }
    h->ahead = files_ahead(memory.size());
    helpers = h;
    stop_compression_threads = stop_helpers;
    compression_cancelled.store(false);
    // A helper's own data is thread_local, its stack holds little.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kHelperStack);
    for (HelperMemory& m : memory) {
        pthread_t t;
        if (pthread_create(&t, &attributes, helper_start, &m) != 0) break;
        h->threads.push_back(t);
    }
    pthread_attr_destroy(&attributes);
    if (h->threads.empty()) {
        stop_helpers();
        return;
    }
    std::lock_guard<std::mutex> hold(h->lock);
    h->ahead = files_ahead(h->threads.size());
}

void end_compression() { stop_helpers(); }

EntryRecord* compress_file(EntryRecord* entry) {
    if (helpers) {
        auto it = helpers->index.find(entry);
        if (it != helpers->index.end()) {
            FileWork* record;
            {
                std::lock_guard<std::mutex> hold(helpers->lock);
                record = &work_of(*helpers, it->second);
            }
            FileWork& w = *record;
            await_opening(w);
            EntryRecord* done = finish_file(w, true, await_compression);
            bool wake;
            {
                std::lock_guard<std::mutex> hold(helpers->lock);
                helpers->files[it->second].reset();
                helpers->next_to_write = it->second + 1;
                --helpers->outstanding;
                helpers->awaited.store(nullptr, std::memory_order_relaxed);
                // A helper asleep is woken once a quarter of the files ahead
                // may be taken, not for every place that frees: when the
                // writer is what holds the run back, one helper takes a
                // batch of small files instead of all of them waking for
                // each one.  A helper still busy takes the next file itself.
                size_t batch = helpers->ahead / 4 > 0 ? helpers->ahead / 4 : 1;
                wake = helpers->ahead - helpers->outstanding >= batch;
            }
            if (wake) helpers->work.notify_one();
            return done;
        }
    }
    FileWork w;
    w.entry = entry;
    w.path = entry_disk_path(entry);
    w.size = rec32(entry, kRecUncompressedSize);
    open_file(w);
    return finish_file(w, false, nullptr);
}
