// The reduce output: the bit writer that carries the follower-set table
// and the codes, and the path by which its bytes become the new contents of
// the spool.
//
// The output cannot go through spool_write, since spool_buffer still holds
// the end of the intermediate stream while the codes are produced.  It
// gathers in copy_buffer instead (the input file has been read to its end),
// which goes to a new spool file whenever it fills; at the end what it holds
// moves to spool_buffer, so the spool has the same shape as after shrink.
#include <cstring>

#include "archiver/compress/contract.h"
#include "archiver/compress/reduce_internal.h"
#include "archiver/store/buffers.h"

thread_local BitWriter bit_writer;
thread_local constinit uint8_t bit_block[kBitBlockSize];

namespace {

// The output of one file gathered in copy_buffer, and its whole length.
struct ReduceOutput {
    size_t fill = 0;
    uint64_t total = 0;
};
thread_local constinit ReduceOutput output;

}  // namespace

void reset_reduce_output() { output = ReduceOutput{}; }

void reset_bit_writer() { bit_writer = BitWriter{}; }

void flush_bit_block() {
    write_reduce_output(bit_block, kBitBlockSize);
    bit_writer.restart();
}

void finish_bits() {
    bit_writer.finish(bit_block);
    write_reduce_output(bit_block, bit_writer.fill);
    bit_writer = BitWriter{};
}

void write_reduce_output(const uint8_t* bytes, size_t count) {
    // A file just below 4 GB can code to more than 32 bits can count; the
    // size then stays at its largest value, so the driver stores the file
    // instead of recording a wrapped-around size.
    output.total += count;
    compression.packed_size = output.total < 0xFFFFFFFFu ? static_cast<uint32_t>(output.total) : 0xFFFFFFFFu;
    while (count > 0) {
        size_t n = thread_io.copy_size - output.fill;
        if (n > count) n = count;
        std::memcpy(thread_io.copy_buffer.start + output.fill, bytes, n);
        output.fill += n;
        bytes += n;
        count -= n;
        if (output.fill == thread_io.copy_size) {
            if (!slot_open(temp_files.spool_slot)) create_temp(temp_files.spool_slot);
            write_checked(temp_files.spool_slot, thread_io.copy_buffer.start, output.fill);
            output.fill = 0;
        }
    }
}

void finish_reduce_output() {
    std::memcpy(thread_io.spool_buffer.start, thread_io.copy_buffer.start, output.fill);
    thread_io.spool_buffer.fill = output.fill;
    output.fill = 0;
}
