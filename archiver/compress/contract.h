// What the compression driver and the compressors exchange: the one
// CompressionResult of the run and the shared input state over copy_buffer.
//
// Preconditions of shrink_file and reduce_file: the input file is open
// (input_handle); copy_buffer holds its first read, input_pos is at its start
// and input_left is the count of that read; crc_register already covers that
// read; packed_size is 0; is_text is set; the spool is empty.
// While running, a compressor refills copy_buffer with one read_bytes of
// copy_size bytes whenever input_left reaches 0, folds exactly those bytes
// into crc_register with crc32_update, and treats a read of 0 bytes as the end
// of the file.  It appends its output to the spool and keeps packed_size equal
// to what the spool holds, and sets needed_version, added_flags and
// method_used before it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct CompressionResult {
    uint16_t needed_version = 0;
    uint16_t added_flags = 0;
    uint16_t method_used = 0;
    uint32_t crc_register = 0;
    uint32_t packed_size = 0;
    uint16_t is_text = 0;
    // 1 when the compressor stopped short of the end of the data (shrink,
    // when its dictionary can take no string any more): the spool holds
    // packed_size bytes that decode to less than the file, and the driver
    // stores the file.  The input has still been read to its end.
    uint16_t unusable = 0;
};
extern thread_local constinit CompressionResult compression;

// Input state shared by the driver and the compressors.
extern thread_local constinit int input_handle;
extern thread_local constinit uint8_t* input_pos;
extern thread_local constinit size_t input_left;
// Total bytes read from the input file so far (the driver checks it against
// the size recorded by the scan).
extern thread_local constinit uint64_t input_total;
// Set when a read of the input file failed (as opposed to reaching its end).
extern thread_local constinit bool input_read_failed;
// The size the scan saw.  Once more than that has been read the file has
// changed, and refill_input reads no further: a file that keeps growing, or
// a device put in its place, is not read for ever.
extern thread_local constinit uint64_t input_limit;
// Set when the file was seen at that size as it was opened: once that many
// bytes have been read, no read is made to find the end.  (A file that grows
// after that look no longer has the state in which it was opened, which the
// driver checks when the file has been read.)
extern thread_local constinit bool input_end_known;

// Set when the run ends while helper threads still compress: the next read
// of the input (refill_input, read_intermediate) throws CompressionCancelled.
extern std::atomic<bool> compression_cancelled;
struct CompressionCancelled {};

// Sets up the compressor's preconditions for one file: the spool empty, a
// fresh CompressionResult with the initial CRC register, the input counters
// reset with the given limit (and input_end_known), and the first read in
// copy_buffer.  Returns the count of that read.
size_t start_input(int handle, uint64_t limit, bool end_known = false);

// Refills copy_buffer from the input file as the contract says; returns the
// count read (0 at the end of the file, on a read error, once more than
// input_limit bytes were read, or once input_limit bytes were read of a file
// whose end is known).
size_t refill_input();

// Status words are shown by each compressor unless the driver's
// best-of-both trial is running (see shrink_file / reduce_file).
