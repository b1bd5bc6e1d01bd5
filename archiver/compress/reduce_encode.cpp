// The last stage of the reduce method: the intermediate stream, read back
// from the spool, is coded byte by byte with the follower set of the byte
// before it; the codes follow the follower-set table into the reduce output
// (reduce_output.cpp), which becomes the new contents of the spool.
//
// The intermediate file is checked as it is read back: a failing read, or a
// file that delivers fewer or more bytes than went into it, ends the stream
// and sets input.read_failed, so the driver leaves the entry out rather than
// store coded data of a stream cut short.
#include <cstring>

#include "archiver/compress/contract.h"
#include "archiver/compress/reduce_internal.h"
#include "archiver/store/buffers.h"
#include "platform/dos.h"

namespace {

constexpr size_t kFileChunk = 40960;

// The coding stage of one file: the intermediate stream it reads (the file
// of intermediate_slot, then the bytes left in spool_buffer).
struct CodingStage {
    uint64_t file_expected = 0;
    uint64_t file_delivered = 0;
    size_t buffer_left = 0;
    const uint8_t* buffer_next = nullptr;
};
thread_local constinit CodingStage coding;

}  // namespace

void reset_coding_stage() {
    coding = CodingStage{};
    reset_reduce_output();
}

void prepare_reduce_output(uint64_t intermediate_size) {
    temp_files.intermediate_slot = temp_files.spool_slot;
    temp_files.spool_slot.handle = -1;
    if (slot_open(temp_files.intermediate_slot)) seek_handle(temp_files.intermediate_slot.handle, 0, kSeekStart);
    compression.packed_size = 0;
    reset_coding_stage();
    coding.buffer_left = thread_io.spool_buffer.fill;
    coding.buffer_next = thread_io.spool_buffer.start;
    coding.file_expected = intermediate_size - coding.buffer_left;
    thread_io.spool_buffer.fill = 0;
    reset_bit_writer();
}

size_t read_intermediate() {
    if (compression_cancelled.load(std::memory_order_relaxed)) throw CompressionCancelled{};
    while (slot_open(temp_files.intermediate_slot)) {
        size_t n = read_bytes(temp_files.intermediate_slot.handle, thread_io.work_buffer, kFileChunk);
        bool failed = thread_io.last_read_failed;
        if (n > 0 && !failed) {
            coding.file_delivered += n;
            if (coding.file_delivered <= coding.file_expected) return n;
            failed = true;  // the file grew: its bytes are not ours
        }
        close_temp(temp_files.intermediate_slot);
        if (failed || coding.file_delivered != coding.file_expected) {
            input.read_failed = true;
            coding.buffer_left = 0;
            return 0;
        }
    }
    size_t n = coding.buffer_left < kWorkBufferSize ? coding.buffer_left : kWorkBufferSize;
    std::memcpy(thread_io.work_buffer, coding.buffer_next, n);
    coding.buffer_next += n;
    coding.buffer_left -= n;
    return n;
}

void encode_intermediate() {
    unsigned p = 0;
    size_t n;
    while ((n = read_intermediate()) > 0) {
        for (size_t k = 0; k < n; ++k) {
            unsigned c = thread_io.work_buffer[k];
            unsigned w = code_width[p];
            if (w == 0) {
                put_bits(8, c);
            } else {
                unsigned i = pair_counts[p][c];
                if (i != 255)
                    put_bits(w, i * 2);
                else
                    put_bits(9, c * 2 + 1);
            }
            p = c;
        }
    }
    finish_bits();
}
