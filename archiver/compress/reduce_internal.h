// The reduce compressor's three passes and the tables they share: the
// string-matching pass (reduce_match.cpp, its match finder in
// reduce_match_finder.h), the pair counts and follower sets
// (reduce_follow.cpp), and the coding loop (reduce_encode.cpp); below them
// the bit writer and the reduce output path (reduce_output.cpp), which the
// sets and the codes go through.  reduce_file (reduce.cpp) runs them in
// order.  Each file uses only those after it in this list (the match
// finder and the output path use none).  Tests use these entry points to
// look at each pass on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archiver/compress/bit_writer.h"

// ---- String-matching pass -------------------------------------------------

// Runs the matching pass over the current input file (the compressor
// contract's input state), handing the intermediate stream to the spool and
// to count_pairs chunk by chunk.  Returns the length of the stream.
uint64_t run_matching_pass(int factor);

// The matching pass over bytes in memory; returns the intermediate stream.
// Pair counts and the spool are not touched.
std::vector<uint8_t> intermediate_stream(const uint8_t* data, size_t size, int factor);
// The pass's state as at the start of the program.
void reset_matching_pass();

// ---- Pair counts and follower sets ----------------------------------------

// count[prev][cur] during the matching pass; row n becomes the index table
// of S(n) (the member's index, or 255 for a byte outside the set) once a
// set of n that is not empty is chosen.  Written only through the functions
// below, which keep track of the rows in use.
extern thread_local constinit uint8_t pair_counts[256][256];
// How many times each row was halved (modulo 256).
extern thread_local constinit uint8_t halving_count[256];
// 0 for an empty set, else 1 + the index bits of the set.
extern thread_local constinit uint8_t code_width[256];

// Clears the counts, the halving counts and the counter's previous byte.
void reset_pair_counts();
// The counter as at the start of the program: the counts are taken as
// unknown, and the next reset_pair_counts clears every row.
void forget_pair_counts();
// Counts the pairs of the next chunk of the intermediate stream.
void count_pairs(const uint8_t* bytes, size_t count);

struct FollowerSet {
    unsigned size = 0;    // N, 0 to 32
    uint8_t members[32];  // highest count first; equal counts by descending value
};
// The set that the cost estimate chooses for a row of counts that was
// halved `halvings` times.
FollowerSet pick_follower_set(const uint8_t row[256], unsigned halvings);
// Chooses S(n), writes it through the bit writer, and turns row n into its
// index table.
void choose_follower_set(unsigned n);

// ---- Bit writer -----------------------------------------------------------

// The follower sets and the codes go through bit_writer into bit_block,
// which goes to write_reduce_output 1,024 bytes at a time.
extern thread_local BitWriter bit_writer;
extern thread_local constinit uint8_t bit_block[kBitBlockSize];

void reset_bit_writer();
void flush_bit_block();
// Appends the low `nbits` (1 to 9) bits of `value`, which has no higher bits.
inline void put_bits(unsigned nbits, uint32_t value) {
    bit_writer.add(value, nbits);
    if (bit_writer.flush(bit_block)) flush_bit_block();
}
// Pads the last partial byte with zero bits and sends everything left.
void finish_bits();

// ---- Coding and the reduce output -----------------------------------------

// The intermediate stream in the spool becomes the coder's input; the
// output starts empty in copy_buffer and packed_size is 0.
void prepare_reduce_output(uint64_t intermediate_size);
// The next chunk of the intermediate stream in work_buffer; 0 at its end.
// A failing or short read of the intermediate file ends the stream early
// and sets input.read_failed, so the entry is left out.
size_t read_intermediate();
// Codes the whole intermediate stream with the follower sets.
void encode_intermediate();
// Appends output bytes: counted in packed_size, gathered in copy_buffer,
// which goes to a new spool file each time it is full.
void write_reduce_output(const uint8_t* bytes, size_t count);
// Moves what copy_buffer holds to the start of spool_buffer.
void finish_reduce_output();
// The output's state (nothing gathered) as at the start of the program.
void reset_reduce_output();
// The coding stage's state (the stream read back, the output gathered) as
// at the start of the program; prepare_reduce_output starts with it.
void reset_coding_stage();
