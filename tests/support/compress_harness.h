// Runs one compressor over bytes exactly as the compression driver would:
// the bytes are written to a file that is opened as the input, the first
// read lies in copy_buffer and is folded into the CRC register, packed_size
// is 0 and the spool is empty.  Returns what the spool holds afterwards (its
// overflow file's content followed by spool_buffer's) and the result fields.
#pragma once

#include <cstdint>

#include "tests/support/harness.h"

struct CompressRun {
    Bytes output;          // the compressed data, as the spool holds it
    uint32_t packed_size;  // the compressor's own count
    uint32_t crc;          // the complemented CRC register (the stored CRC-32)
    uint16_t method;       // method_used
    bool spool_file_used;  // the spool overflowed into a temporary file
    bool unusable;         // the compressor stopped short: the file is to be stored
    uint64_t bytes_read;   // input read, to the end of the file under the contract
};

// `paragraphs` sizes the I/O block (11,904 gives three 63,488-byte buffers;
// 384 gives three 2,048-byte buffers).
CompressRun run_shrink(const Bytes& input, bool is_text, unsigned paragraphs = 11904);
// As run_shrink, with packed_size already at `counted` when the compressor
// starts, as if that much output had gone before: how the count behaves
// near its 32-bit limit, without gigabytes of data.
CompressRun run_shrink_counted_from(const Bytes& input, bool is_text, uint32_t counted);
// As run_shrink, stopping once the output reaches the input's size, as the
// driver asks when a file that gains nothing is to be stored.
CompressRun run_shrink_stopping(const Bytes& input, bool is_text, unsigned paragraphs = 11904);
CompressRun run_reduce(const Bytes& input, int factor, bool is_text, unsigned paragraphs = 11904);
