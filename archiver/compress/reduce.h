// The reduce compressor: ZIP methods 2 to 5 (factors 1 to 4).
#pragma once

// Compresses the current input file into the spool under the compressor
// contract (contract.h); factor is 1 to 4.
void reduce_file(int factor);

// The compressor's per-file state of the calling thread as at the start of
// the program.
void reset_reduce();
