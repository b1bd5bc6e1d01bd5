// The run's CompressionResult and the input state shared by the driver and
// the compressors.
#include "archiver/compress/contract.h"

#include "archiver/compress/crc32.h"
#include "archiver/store/buffers.h"

thread_local constinit CompressionResult compression;
thread_local constinit int input_handle = -1;
thread_local constinit uint8_t* input_pos = nullptr;
thread_local constinit size_t input_left = 0;
thread_local constinit uint64_t input_total = 0;
thread_local constinit bool input_read_failed = false;
thread_local constinit uint64_t input_limit = UINT64_MAX;
thread_local constinit bool input_end_known = false;

std::atomic<bool> compression_cancelled{false};

size_t refill_input() {
    if (compression_cancelled.load(std::memory_order_relaxed)) throw CompressionCancelled{};
    input_pos = copy_buffer.start;
    if (input_total > input_limit || (input_end_known && input_total == input_limit)) {
        input_left = 0;
        return 0;
    }
    size_t n = read_bytes(input_handle, copy_buffer.start, copy_size);
    if (last_read_failed) input_read_failed = true;
    input_left = n;
    input_total += n;
    if (n != 0) compression.crc_register = crc32_update(compression.crc_register, copy_buffer.start, n);
    return n;
}

size_t start_input(int handle, uint64_t limit, bool end_known) {
    spool_slot.handle = -1;
    aside_slot.handle = -1;
    spool_buffer.fill = 0;
    input_handle = handle;
    input_total = 0;
    input_limit = limit;
    input_end_known = end_known;
    input_read_failed = false;
    compression = CompressionResult{};
    compression.crc_register = kCrcInitial;
    return refill_input();
}
