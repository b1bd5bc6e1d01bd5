// The run's CompressionResult and the input state shared by the driver and
// the compressors.
#include "archiver/compress/contract.h"

#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "platform/dos.h"

// Keeps one result and one input state per thread, so that threads can compress different files at
// once; only the cancel flag is common to them. start_input resets both and makes the first read,
// and each refill_input adds what it read to the CRC and the total.
thread_local constinit CompressionResult compression;
thread_local constinit CompressorInput input;

std::atomic<bool> compression_cancelled{false};

void reset_input() { input = CompressorInput{}; }

void reset_compression() {
    // Handles 0 to 2 are the standard streams and -1 means no file: none of these is closed.
    if (input.handle > 2) dos_close(input.handle);
    reset_input();
    compression = CompressionResult{};
    compression_cancelled.store(false, std::memory_order_relaxed);
}

size_t refill_input() {
    if (compression_cancelled.load(std::memory_order_relaxed)) throw CompressionCancelled{};
    input.pos = thread_io.copy_buffer.start;
    // With limit 1000 and end_known, a total of 1000 ends the input without another read;
    // otherwise only 1001 or more does.
    if (input.total > input.limit || (input.end_known && input.total == input.limit)) {
        input.left = 0;
        return 0;
    }
    size_t n = read_bytes(input.handle, thread_io.copy_buffer.start, thread_io.copy_size);
    if (thread_io.last_read_failed) input.read_failed = true;
    input.left = n;
    input.total += n;
    if (n != 0) compression.crc_register = crc32_update(compression.crc_register, thread_io.copy_buffer.start, n);
    if (n != 0 && input.work_done) {
        // fetch_add returns the count before the addition, hence the second n.
        uint64_t done = input.work_done->done.fetch_add(n, std::memory_order_relaxed) + n;
        if (input.work_done->show) input.work_done->show(done, input.work_done->whole.load(std::memory_order_relaxed));
    }
    return n;
}

size_t start_input(int handle, uint64_t limit, bool end_known) {
    temp_files.spool_slot.handle = -1;
    temp_files.aside_slot.handle = -1;
    thread_io.spool_buffer.fill = 0;
    reset_input();
    input.handle = handle;
    input.limit = limit;
    input.end_known = end_known;
    compression = CompressionResult{};
    // Must precede refill_input, which folds the first read into this register.
    compression.crc_register = kCrcInitial;
    return refill_input();
}
