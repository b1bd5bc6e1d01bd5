// What the compression driver and the compressors exchange: the one
// CompressionResult of the run and the shared input state over copy_buffer.
//
// Preconditions of shrink_file and reduce_file: the input file is open
// (input.handle); copy_buffer holds its first read, input.pos is at its start
// and input.left is the count of that read; crc_register already covers that
// read; packed_size is 0; is_text is set; the spool is empty.
// While running, a compressor refills copy_buffer with one read_bytes of
// copy_size bytes whenever input.left reaches 0, folds exactly those bytes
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

// The work done on one file, in bytes read, out of `whole` (the file's
// size, twice that for the text trial's two passes): the part done that a
// terminal shows, counted by the thread that reads and shown by the main
// thread.
struct WorkDone {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> whole{0};
    // Called after each read with done and whole (the console's part done).
    void (*show)(uint64_t done, uint64_t whole) = nullptr;
};

// The input file as the driver and the compressors share it: the current
// file's handle, where the compressor stands in copy_buffer, and what has
// been read.  start_input sets it up for each file.
struct CompressorInput {
    int handle = -1;
    uint8_t* pos = nullptr;  // the next byte in copy_buffer
    size_t left = 0;         // the bytes of copy_buffer from pos on
    // Total bytes read from the input file so far (the driver checks it
    // against the size recorded by the scan).
    uint64_t total = 0;
    // Set when a read of the input file failed (as opposed to reaching its end).
    bool read_failed = false;
    // The size the scan saw.  Once more than that has been read the file has
    // changed, and refill_input reads no further: a file that keeps growing,
    // or a device put in its place, is not read for ever.
    uint64_t limit = UINT64_MAX;
    // Set when the file was seen at that size as it was opened: once that
    // many bytes have been read, no read is made to find the end.  (A file
    // that grows after that look no longer has the state in which it was
    // opened, which the driver checks when the file has been read.)
    bool end_known = false;
    // Where the reads are counted (none: not counted).
    WorkDone* work_done = nullptr;
};
extern thread_local constinit CompressorInput input;
// The calling thread's input as at the start of the program (no file).
void reset_input();

// The compressor state of the calling thread, input and result, as at the
// start of the program (the fuzz target starts each input with it).
void reset_compression();

// Set when the run ends while helper threads still compress: the next read
// of the input (refill_input, read_intermediate) throws CompressionCancelled.
extern std::atomic<bool> compression_cancelled;
struct CompressionCancelled {};

// Sets up the compressor's preconditions for one file: the spool empty, a
// fresh CompressionResult with the initial CRC register, the input reset
// with the given limit (and end_known), and the first read in
// copy_buffer.  Returns the count of that read.
size_t start_input(int handle, uint64_t limit, bool end_known = false);

// Refills copy_buffer from the input file as the contract says; returns the
// count read (0 at the end of the file, on a read error, once more than
// input.limit bytes were read, or once input.limit bytes were read of a file
// whose end is known).
size_t refill_input();

// Status words are shown by each compressor unless the driver's
// best-of-both trial is running (see shrink_file / reduce_file).
