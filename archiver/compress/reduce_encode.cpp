// The last stage of the reduce method: the intermediate stream, read back
// from the spool, is coded byte by byte with the follower set of the byte
// before it, and the follower-set table and the codes become the new
// contents of the spool.
//
// The output cannot go through spool_write, since spool_buffer still holds
// the end of the intermediate stream while the codes are produced.  It
// gathers in copy_buffer instead (the input file has been read to its end),
// which goes to a new spool file whenever it fills; at the end what it holds
// moves to spool_buffer, so the spool has the same shape as after shrink.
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
// of intermediate_slot, then the bytes left in spool_buffer) and the output
// gathered in copy_buffer, with its length.
struct CodingStage {
    uint64_t file_expected = 0;
    uint64_t file_delivered = 0;
    size_t buffer_left = 0;
    const uint8_t* buffer_next = nullptr;
    size_t output_fill = 0;
    uint64_t output_total = 0;
};
thread_local constinit CodingStage coding;

}  // namespace

void reset_coding_stage() { coding = CodingStage{}; }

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

void write_reduce_output(const uint8_t* bytes, size_t count) {
    // A file just below 4 GB can code to more than 32 bits can count; the
    // size then stays at its largest value, so the driver stores the file
    // instead of recording a wrapped-around size.
    coding.output_total += count;
    compression.packed_size =
        coding.output_total < 0xFFFFFFFFu ? static_cast<uint32_t>(coding.output_total) : 0xFFFFFFFFu;
    while (count > 0) {
        size_t n = thread_io.copy_size - coding.output_fill;
        if (n > count) n = count;
        std::memcpy(thread_io.copy_buffer.start + coding.output_fill, bytes, n);
        coding.output_fill += n;
        bytes += n;
        count -= n;
        if (coding.output_fill == thread_io.copy_size) {
            if (!slot_open(temp_files.spool_slot)) create_temp(temp_files.spool_slot);
            write_checked(temp_files.spool_slot, thread_io.copy_buffer.start, coding.output_fill);
            coding.output_fill = 0;
        }
    }
}

void finish_reduce_output() {
    std::memcpy(thread_io.spool_buffer.start, thread_io.copy_buffer.start, coding.output_fill);
    thread_io.spool_buffer.fill = coding.output_fill;
    coding.output_fill = 0;
}
