// The helper pool and its in-order writer.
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
#include "archiver/compress/parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/driver_internal.h"
#include "archiver/select/scan.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"
#include "platform/dos_faults.h"

namespace {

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
    size_t next_to_take = 0;  // the first file in order not yet taken
    size_t next_to_write = 0;
    size_t ahead = 0;        // most files taken and not yet written
    size_t outstanding = 0;  // files taken and not yet written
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
    std::vector<ShownPiece> gathered;
    // The file's place in the run, and whether the helper is held after
    // each stage it reports for the file (a fault test's setting).
    size_t index = 0;
    bool held = false;
    void take(const void* bytes, size_t count) override {
        if (gathered.empty() || gathered.back().status) gathered.emplace_back();
        gathered.back().text.append(static_cast<const char*>(bytes), count);
    }
    void take_status(const char* word) override { gathered.push_back({word, {}}); }
    void show() override {
        if (gathered.empty() || helpers->awaited.load(std::memory_order_relaxed) != file) return;
        std::lock_guard<std::mutex> hold(helpers->lock);
        hand_over();
        helpers->progress.notify_one();
    }
    // With the lock held.
    void hand_over() {
        for (ShownPiece& piece : gathered) file->words.push_back(std::move(piece));
        gathered.clear();
    }
};

// A helper held after it reported a stage (HOARDEX_FAULT_HOLD_HELPER, the
// fault build only) waits until the writer has written file k and freed its
// record, or 5 seconds: whatever the helper still does with the record then
// comes after the writer is done with it.
void hold_helper(size_t k) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_lock<std::mutex> hold(helpers->lock);
    while (helpers->next_to_write <= k && !helpers->stopping && std::chrono::steady_clock::now() < until) {
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hold.lock();
    }
}

// Only the main thread waits for progress, and only for the file it waits
// for: the others' changes wake nobody.  Once the stage is set the writer
// may go on with the file (and free its record) at any moment.
void set_stage(FileWork& w, int stage, WordSink& sink) {
    {
        std::lock_guard<std::mutex> hold(helpers->lock);
        sink.hand_over();
        w.stage = stage;
        if (helpers->awaited.load(std::memory_order_relaxed) == &w) helpers->progress.notify_one();
    }
    if (sink.held) hold_helper(sink.index);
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
            h.work.wait(hold,
                        [&] { return h.stopping || (h.next_to_take < h.files.size() && h.outstanding < h.ahead); });
            if (h.stopping) break;
            size_t in_order = h.next_to_take;
            k = take_next(h);
            // A large file taken early leaves the next in order to another.
            if (k != in_order) h.work.notify_one();
            taken = &work_of(h, k);
        }
        FileWork& w = *taken;
        sink.file = &w;
        sink.index = k;
        sink.held = fault_hold_helper(w.path.c_str());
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
            std::vector<ShownPiece> more(w.words.begin() + static_cast<std::ptrdiff_t>(w.words_shown), w.words.end());
            w.words_shown = w.words.size();
            hold.unlock();
            for (const ShownPiece& piece : more) {
                if (piece.status)
                    put_status_word(piece.status);
                else
                    put_bytes(piece.text.data(), piece.text.size());
            }
            console_flush_on_terminal();
            hold.lock();
            continue;
        }
        if (w.stage == 2) return;
        h.progress.wait_for(hold, std::chrono::milliseconds(20));
        hold.unlock();
        // The part done of the file the line is about, as the helper reads it.
        if (w.words_shown > 0)
            put_part_done(w.work.done.load(std::memory_order_relaxed), w.work.whole.load(std::memory_order_relaxed));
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

// HOARDEX_JOBS as a number from 1 to kMostHelpers, digits only; 0 when it
// is anything else (empty, a sign, a space, a letter, out of range).
unsigned jobs_setting(const char* setting) {
    unsigned v = 0;
    for (const char* c = setting; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        v = v * 10 + static_cast<unsigned>(*c - '0');
        if (v > kMostHelpers) return 0;
    }
    return v;
}

// The helpers for a run: HOARDEX_JOBS if set (1 means none), else one per
// processor the process may use but no more than one per kBytesPerHelper of
// data (a helper costs its start and its buffers); never more than there
// are files.  An empty setting counts as none; one that is not a number
// from 1 to kMostHelpers gets a warning line and the default.
unsigned helper_count(size_t files, uint64_t bytes) {
    unsigned n = dos_processor_count();
    uint64_t worth = bytes / kBytesPerHelper;
    if (worth < n) n = worth > 0 ? static_cast<unsigned>(worth) : 1;
    const char* setting = dos_getenv("HOARDEX_JOBS");
    if (setting && *setting) {
        if (unsigned v = jobs_setting(setting)) {
            n = v;
        } else {
            put_warning_heading();
            put_text(msg_jobs_variable);
            put_escaped(setting);
            put_text(msg_jobs_ignored);
            end_line();
        }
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
        uint8_t* work =
            buffer_sizes.work_area_size ? static_cast<uint8_t*>(std::malloc(buffer_sizes.work_area_size)) : nullptr;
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
    dos_block_breaks(true);  // each helper starts with the breaks blocked
    for (HelperMemory& m : memory) {
        pthread_t t;
        if (pthread_create(&t, &attributes, helper_start, &m) != 0) break;
        h->threads.push_back(t);
    }
    dos_block_breaks(false);
    pthread_attr_destroy(&attributes);
    if (h->threads.empty()) {
        stop_helpers();
        return;
    }
    std::lock_guard<std::mutex> hold(h->lock);
    h->ahead = files_ahead(h->threads.size());
}

void end_compression() { stop_helpers(); }

EntryRecord* compress_with_helpers(EntryRecord* entry) {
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
    return nullptr;
}
