// The run's file slots, the I/O buffers, the spool and temporary files, and
// the thin read/write/seek operations.
#include "archiver/store/buffers.h"

#include <cstdlib>
#include <cstring>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/reasons.h"
#include "archiver/base/settings.h"
#include "messages.h"
#include "platform/dos.h"

RunFiles run_files;
thread_local TempFiles temp_files;
thread_local constinit ThreadIo thread_io;
BufferSizes buffer_sizes;

namespace {

constexpr unsigned kLargestBlock = 11904;  // paragraphs: three 63,488-byte buffers
constexpr unsigned kSmallestBlock = 384;   // paragraphs: three 2,048-byte buffers
constexpr unsigned kBlockStep = 128;       // 2,048 bytes

// Read-ahead of the archive, so that byte-at-a-time scans cost no system
// call per byte.  archive_position is the logical position: the file's
// position less the bytes still waiting here.
struct ReadAhead {
    uint8_t bytes[8192];
    size_t pos = 0;
    size_t len = 0;
};
ReadAhead ahead;

void drop_read_ahead() {
    ahead.pos = 0;
    ahead.len = 0;
}

// Where the output's handle stands, once asked (-1: not known).  Every
// write, copy and seek through this file moves it on, so that the position
// of each entry costs no call; making or closing a file forgets it.  Each
// thread keeps its own: only the main thread writes the output, and a
// helper's spool files must not make it forget the output's position.
struct TrackedPosition {
    int handle = -1;
    int64_t at = -1;
};
thread_local constinit TrackedPosition tracked;

void forget_position() { tracked = TrackedPosition{}; }

void moved_on(int handle, uint64_t count) {
    if (handle == tracked.handle && tracked.at >= 0) tracked.at += static_cast<int64_t>(count);
}

}  // namespace

// Carves the thread's I/O block into the three buffers.
static void split_io_block(unsigned paragraphs);

void allocate_buffers_of(unsigned paragraphs) {
    std::free(thread_io.io_block);
    thread_io.io_block = static_cast<uint8_t*>(std::malloc(size_t{paragraphs} * 16 + 16));
    if (!thread_io.io_block) error_exit_plain(msg_no_memory, exit_no_memory_buffers);
    split_io_block(paragraphs);
}

static void split_io_block(unsigned paragraphs) {
    unsigned q = paragraphs / 384;
    unsigned r = paragraphs % 384;
    size_t each = size_t{q} * 2048;
    thread_io.output_buffer.size = each + (r >= 128 ? 2048 : 0);
    thread_io.spool_buffer.size = each + (r >= 256 ? 2048 : 0);
    thread_io.copy_buffer.size = each;
    thread_io.output_buffer.start = thread_io.io_block;
    thread_io.spool_buffer.start = thread_io.output_buffer.start + thread_io.output_buffer.size;
    thread_io.copy_buffer.start = thread_io.spool_buffer.start + thread_io.spool_buffer.size;
    thread_io.output_buffer.fill = 0;
    thread_io.spool_buffer.fill = 0;
    thread_io.copy_buffer.fill = 0;
    thread_io.copy_size = thread_io.copy_buffer.size;
}

void allocate_buffers() {
    if (!settings.delete_mode) {
        size_t want = settings.reduce_requested ? 65536 : 40976;
        thread_io.work_area = static_cast<uint8_t*>(std::malloc(want));
        if (!thread_io.work_area && want != 40976) {
            want = 40976;
            thread_io.work_area = static_cast<uint8_t*>(std::malloc(want));
            if (thread_io.work_area) {
                put_warning_heading();
                put_text(msg_reduce_memory);
                end_line();
                settings.reduce_requested = false;
            }
        }
        if (!thread_io.work_area) error_exit_plain(msg_no_memory, exit_no_memory_work_area);
        buffer_sizes.work_area_size = want;
    }
    // One request for the largest block; smaller ones only if it is refused.
    unsigned p = kLargestBlock;
#ifdef HOARDEX_FAULTS
    // Test builds may ask for a smaller block to exercise the small buffers.
    if (const char* limit = dos_getenv("HOARDEX_IO_PARAGRAPHS")) {
        unsigned v = static_cast<unsigned>(std::strtoul(limit, nullptr, 10));
        if (v >= kSmallestBlock && v <= kLargestBlock) p = v - (v - kSmallestBlock) % kBlockStep;
    }
#endif
    for (;;) {
        void* probe = std::malloc(size_t{p} * 16 + 16);
        if (probe) {
            std::free(probe);
            allocate_buffers_of(p);
            buffer_sizes.io_block_paragraphs = p;
            return;
        }
        if (p < kSmallestBlock + kBlockStep) break;
        p -= kBlockStep;
    }
    error_exit_plain(msg_no_memory, exit_no_memory_buffers);
}

void adopt_thread_buffers(uint8_t* work, uint8_t* io) {
    thread_io.work_area = work;
    thread_io.io_block = io;
    split_io_block(buffer_sizes.io_block_paragraphs);
}

void write_checked(FileSlot& slot, const void* memory, size_t count) {
    if (write_bytes(slot.handle, memory, count) != count)
        error_exit_named(msg_write_failed, slot.path.c_str(), exit_write_failed);
}

namespace {

// Appends to a buffer, calling `empty_full_buffer` each time it fills.
template <typename EmptyFullBuffer>
void append_to(IoBuffer& buffer, const void* memory, size_t count, EmptyFullBuffer empty_full_buffer) {
    const uint8_t* p = static_cast<const uint8_t*>(memory);
    while (count > 0) {
        size_t n = buffer.size - buffer.fill;
        if (n > count) n = count;
        std::memcpy(buffer.start + buffer.fill, p, n);
        buffer.fill += n;
        p += n;
        count -= n;
        if (buffer.fill == buffer.size) empty_full_buffer();
    }
}

// Appends to a buffer, writing the whole buffer to its file each time it
// fills; the spool's file is made at its first overflow.
void buffered_write(IoBuffer& buffer, FileSlot& slot, bool create_on_overflow, const void* memory, size_t count) {
    append_to(buffer, memory, count, [&] {
        if (create_on_overflow && !slot_open(slot)) create_temp(slot);
        write_checked(slot, buffer.start, buffer.fill);
        buffer.fill = 0;
    });
}

}  // namespace

namespace {

// The new archive's bytes written or copied since its write-back was last
// started.  The write-back is started a window at a time, so that the
// commit at the end of the run waits for little; a window is large enough
// that starting it costs next to nothing beside the copy, small enough that
// the disk is kept busy from early on.
uint64_t unsynced_output = 0;
constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;

// Where the output's handle stands.
int64_t output_handle_position() {
    if (tracked.handle != run_files.output_slot.handle || tracked.at < 0) {
        tracked.at = seek_handle(run_files.output_slot.handle, 0, kSeekCurrent);
        tracked.handle = run_files.output_slot.handle;
    }
    return tracked.at;
}

void note_output_written(uint64_t count) {
    unsynced_output += count;
    if (unsynced_output < kWriteBackStep) return;
    int64_t at = output_handle_position();
    if (at >= static_cast<int64_t>(unsynced_output))
        dos_start_write_back(run_files.output_slot.handle, static_cast<uint64_t>(at) - unsynced_output,
                             unsynced_output);
    unsynced_output = 0;
}

// A copy of old archive bytes to the output not made yet: it follows what
// the output buffer holds.  Kept entries that lie one after another in the
// old archive and go out as they are grow it into one copy, made when
// anything else is written or the output's end is needed.
struct LaterCopy {
    uint64_t from = 0;
    uint64_t count = 0;
};
LaterCopy later;

uint64_t archive_copy_to_output(uint64_t count);

void make_later_copy() {
    if (later.count == 0) return;
    uint64_t count = later.count;
    later.count = 0;
    if (archive_seek(static_cast<int64_t>(later.from), kSeekStart) != static_cast<int64_t>(later.from) ||
        archive_copy_to_output(count) != count)
        error_exit(settings.archive_name.c_str(), msg_damaged_archive, msg_bad_entry, exit_bad_archive);
}

}  // namespace

void out_write(const void* memory, size_t count) {
    if (later.count > 0) flush_output();
    append_to(thread_io.output_buffer, memory, count, flush_output);
}

void flush_output() {
    if (thread_io.output_buffer.fill > 0) {
        write_checked(run_files.output_slot, thread_io.output_buffer.start, thread_io.output_buffer.fill);
        note_output_written(thread_io.output_buffer.fill);
        thread_io.output_buffer.fill = 0;
    }
    make_later_copy();
}

void archive_copy_later(uint64_t from, uint64_t count) {
    if (count == 0) return;
    if (later.count > 0 && later.from + later.count == from) {
        later.count += count;
        return;
    }
    make_later_copy();
    later.from = from;
    later.count = count;
}

uint64_t out_position() {
    int64_t at = tracked.handle == run_files.output_slot.handle ? tracked.at : -1;
    if (at < 0) {
        at = seek_handle(run_files.output_slot.handle, 0, kSeekCurrent);
        tracked.handle = run_files.output_slot.handle;
        tracked.at = at;
    }
    return static_cast<uint64_t>(at < 0 ? 0 : at) + thread_io.output_buffer.fill + later.count;
}

uint32_t out_offset32() {
    uint64_t at = out_position();
    if (at > 0xFFFFFFFFu) error_exit_plain(msg_archive_too_large, exit_write_failed);
    return static_cast<uint32_t>(at);
}

void out_truncate(uint64_t position) {
    flush_output();
    if (seek_handle(run_files.output_slot.handle, static_cast<int64_t>(position), kSeekStart) !=
            static_cast<int64_t>(position) ||
        dos_write(run_files.output_slot.handle, nullptr, 0) != 0)
        error_exit_named(msg_write_failed, run_files.output_slot.path.c_str(), exit_write_failed);
}

void spool_write(const void* memory, size_t count) {
    buffered_write(thread_io.spool_buffer, temp_files.spool_slot, true, memory, count);
}

std::string temp_name_for(const std::string& path) {
    std::string name = path;
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    return name + msg_temp_extension;
}

void create_file(FileSlot& slot) {
    forget_position();
    int h = dos_create(slot.path.c_str());
    if (h < 0) error_exit(msg_cannot_create, slot.path.c_str(), failure_reason(), exit_cannot_create);
    slot.handle = h;
    slot.unnamed = false;
}

void create_temp(FileSlot& slot) {
    forget_position();
    if (dos_version() >= kDosVersion30) {
        char path[4096];
        size_t n = settings.temp_dir.size();
        if (n >= sizeof path - 16) error_exit_named(msg_cannot_create, settings.temp_dir.c_str(), exit_cannot_create);
        std::memcpy(path, settings.temp_dir.c_str(), n + 1);
        int h = dos_create_unnamed(path, sizeof path);
        slot.path = path;
        if (h < 0) error_exit(msg_cannot_create, slot.path.c_str(), failure_reason(), exit_cannot_create);
        slot.handle = h;
        // The path grew by a name only when the file kept one.
        slot.unnamed = slot.path.size() == n;
        return;
    }
    std::string name = msg_temp_template;
    name[9] = run_files.temp_letter;
    ++run_files.temp_letter;
    slot.path = settings.temp_dir + name;
    // The fixed name is never written through a file or link already there,
    // and it is given up as soon as the file is open.
    create_exclusive(slot);
    slot.unnamed = dos_delete(slot.path.c_str());
}

void create_exclusive(FileSlot& slot) {
    forget_position();
    int h = dos_create_new(slot.path.c_str());
    if (h < 0 && dos_last_error() == dos_file_exists) {
        size_t slash = slot.path.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : slot.path.substr(0, slash + 1);
        char path[4096];
        if (dir.size() < sizeof path - 16) {
            std::memcpy(path, dir.c_str(), dir.size() + 1);
            h = dos_create_unique(path, sizeof path);
            if (h >= 0) slot.path = path;
        }
    }
    if (h < 0) error_exit(msg_cannot_create, slot.path.c_str(), failure_reason(), exit_cannot_create);
    slot.handle = h;
    slot.unnamed = false;
}

void create_unnamed_beside(FileSlot& slot) {
    forget_position();
    int h = dos_create_unnamed_beside(slot.path.c_str());
    if (h < 0) {
        create_exclusive(slot);
        return;
    }
    slot.handle = h;
    slot.unnamed = true;
}

void give_name(FileSlot& slot) {
    if (!slot.unnamed) return;
    char path[4096];
    if (slot.path.size() >= sizeof path - 16)
        error_exit_named(msg_cannot_create, slot.path.c_str(), exit_cannot_create);
    std::memcpy(path, slot.path.c_str(), slot.path.size() + 1);
    if (!dos_name_unnamed(slot.handle, path, sizeof path))
        error_exit(msg_cannot_create, slot.path.c_str(), failure_reason(), exit_cannot_create);
    slot.path = path;
    slot.unnamed = false;
}

void discard_file(FileSlot& slot) {
    if (!slot_open(slot)) return;
    forget_position();
    dos_close(slot.handle);
    // A file without a name went with its handle; its former name may be
    // another program's file by now.
    if (!slot.unnamed) dos_delete(slot.path.c_str());
    slot.handle = -1;
}

namespace {

// The files clean_up_files deletes.  The new archive, also one that did not
// exist before, is written under a temporary name: the archive itself is
// never the run's to delete.
void discard_own_files() {
    discard_file(run_files.output_slot);
    discard_file(temp_files.spool_slot);
    discard_file(temp_files.intermediate_slot);
    discard_file(temp_files.aside_slot);
}
// Handed to the error exits before main runs, so that no exit can come
// before it.
[[maybe_unused]] const bool own_files_handed = (discard_run_files = discard_own_files, true);

}  // namespace

void close_temp(FileSlot& slot) {
    if (!slot_open(slot)) return;
    discard_file(slot);
    if (dos_version() < kDosVersion30) --run_files.temp_letter;
}

void close_handle(int handle) {
    if (handle == tracked.handle) forget_position();
    if (handle != 0 && handle != -1) dos_close(handle);
}

size_t read_bytes(int handle, void* memory, size_t count) {
    long n = dos_read(handle, memory, count);
    thread_io.last_read_failed = n < 0;
    if (n < 0 && handle == tracked.handle) forget_position();
    if (n > 0) moved_on(handle, static_cast<uint64_t>(n));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

int read_byte(int handle) {
    uint8_t b;
    return read_bytes(handle, &b, 1) == 1 ? b : -1;
}

size_t write_bytes(int handle, const void* memory, size_t count) {
    if (count == 0) return 0;
    long n = dos_write(handle, memory, count);
    if (n < 0) {
        if (handle == tracked.handle) forget_position();
        return 0;
    }
    moved_on(handle, static_cast<uint64_t>(n));
    return static_cast<size_t>(n);
}

int64_t seek_handle(int handle, int64_t offset, int origin) {
    int64_t at = dos_seek(handle, offset, origin);
    if (handle == tracked.handle) tracked.at = at;
    return at;
}

int64_t archive_seek(int64_t offset, int origin) {
    if (origin == 0 && static_cast<uint64_t>(offset) == run_files.archive_position) return offset;
    if (origin == 0 && ahead.len > 0) {
        // A target inside what was read ahead costs no call.
        uint64_t buffered_start = run_files.archive_position - ahead.pos;
        if (static_cast<uint64_t>(offset) >= buffered_start &&
            static_cast<uint64_t>(offset) <= buffered_start + ahead.len) {
            ahead.pos = static_cast<size_t>(static_cast<uint64_t>(offset) - buffered_start);
            run_files.archive_position = static_cast<uint64_t>(offset);
            return offset;
        }
    }
    if (origin == 1) offset -= static_cast<int64_t>(ahead.len - ahead.pos);
    drop_read_ahead();
    int64_t at = seek_handle(run_files.archive_slot.handle, offset, origin);
    if (at >= 0) run_files.archive_position = static_cast<uint64_t>(at);
    return at;
}

size_t archive_read(void* memory, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(memory);
    size_t got = 0;
    if (ahead.pos < ahead.len) {
        size_t n = ahead.len - ahead.pos;
        if (n > count) n = count;
        std::memcpy(p, ahead.bytes + ahead.pos, n);
        ahead.pos += n;
        got = n;
    }
    if (got < count) {
        drop_read_ahead();
        got += read_bytes(run_files.archive_slot.handle, p + got, count - got);
    }
    run_files.archive_position += got;
    return got;
}

int archive_read_byte() {
    if (ahead.pos == ahead.len) {
        ahead.pos = 0;
        ahead.len = read_bytes(run_files.archive_slot.handle, ahead.bytes, sizeof ahead.bytes);
        if (ahead.len == 0) return -1;
    }
    ++run_files.archive_position;
    return ahead.bytes[ahead.pos++];
}

namespace {

// Copies `count` bytes of the archive from archive_position to the output,
// in the kernel where it can; the count copied (fewer only at the end of
// the archive or on a read error).
uint64_t archive_copy_to_output(uint64_t count) {
    uint64_t copied = 0;
    // Whatever was read ahead goes first, through the output buffer.
    while (copied < count && ahead.pos < ahead.len) {
        size_t n = ahead.len - ahead.pos;
        if (n > count - copied) n = static_cast<size_t>(count - copied);
        out_write(ahead.bytes + ahead.pos, n);
        ahead.pos += n;
        run_files.archive_position += n;
        copied += n;
    }
    if (copied < count) {
        drop_read_ahead();
        flush_output();
        while (copied < count) {
            // Up to the end of the write-back window, so that the window's
            // write-back starts while the next one is copied.
            uint64_t want = count - copied;
            if (want > kWriteBackStep - unsynced_output) want = kWriteBackStep - unsynced_output;
            long long n = dos_copy_range(run_files.archive_slot.handle, run_files.output_slot.handle, want);
            if (n <= 0) break;
            moved_on(run_files.output_slot.handle, static_cast<uint64_t>(n));
            run_files.archive_position += static_cast<uint64_t>(n);
            copied += static_cast<uint64_t>(n);
            note_output_written(static_cast<uint64_t>(n));
        }
    }
    // What the kernel would not copy goes through the copy buffer, whose
    // reads and writes report any error.
    while (copied < count) {
        size_t want = count - copied < thread_io.copy_size ? static_cast<size_t>(count - copied) : thread_io.copy_size;
        size_t got = archive_read(thread_io.copy_buffer.start, want);
        if (got == 0) break;
        out_write(thread_io.copy_buffer.start, got);
        copied += got;
    }
    return copied;
}

}  // namespace
namespace {

// Closes a slot's handle if it is open (not the standard handles).
void forget_slot(FileSlot& slot) {
    if (slot_open(slot) && slot.handle > 2) dos_close(slot.handle);
    slot = FileSlot{};
}

}  // namespace

void reset_run_files() {
    // The new archive's slot may hold the archive's own handle.
    if (run_files.output_slot.handle == run_files.archive_slot.handle) run_files.output_slot.handle = 0;
    forget_slot(run_files.archive_slot);
    forget_slot(run_files.output_slot);
    run_files = RunFiles{};
    drop_read_ahead();
    unsynced_output = 0;
    later = LaterCopy{};
    forget_position();
}

void reset_temp_files() {
    forget_slot(temp_files.spool_slot);
    forget_slot(temp_files.aside_slot);
    forget_slot(temp_files.intermediate_slot);
}

void reset_thread_io() {
    std::free(thread_io.io_block);
    std::free(thread_io.work_area);
    thread_io = ThreadIo{};
    forget_position();
}

void reset_buffers() {
    reset_run_files();
    reset_temp_files();
    reset_thread_io();
    buffer_sizes = BufferSizes{};
}
