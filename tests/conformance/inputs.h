// The inputs of the conformance corpus: fixed byte strings built from a
// fixed-seed generator, the same on every machine, and the plan saying
// which archive each goes into and with which options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/data_gen.h"

struct CorpusFile {
    std::string archive;  // archive stem, e.g. "SHRINK"
    std::string options;  // hoardex options for adding it ("" for the default)
    std::string name;     // file name, upper case 8.3
    Bytes data;
};

std::vector<CorpusFile> corpus_files();

// The building blocks, for searching new fixtures (with de_bruijn_pairs of
// tests/support/data_gen.h).
Bytes random_block(size_t n, uint32_t seed, unsigned alphabet = 256);
Bytes text_block(size_t n, uint32_t seed);
// About `n` bytes of blocks of varied kinds (text, small alphabets,
// repeated strings, runs), chosen by the seed.
Bytes mixed_blocks(size_t n, uint32_t seed);
// The archive of imploded streams of every form (the tests' implode
// encoder and its table of forms), with each entry's contents.
Bytes implode_archive(std::vector<CorpusFile>& contents);
// A self-extractor stub and one stored entry behind it, whose offsets count
// from the start of the file.
Bytes seed_archive();
// CRAFTED.ZIP: reduced entries of each factor written from the format by
// this generator, not by hoardex, for the shapes hoardex never writes
// (copies longer than their distance, follower sets of 9, 10 and 17 to 21
// members).  `contents` gets each entry's expected contents.
Bytes crafted_archive(std::vector<CorpusFile>& contents);
// ENCRYPT.ZIP: one entry of each method and factor hoardex writes (stored,
// shrunk, reduced 1 to 4), each encrypted with kCorpusPassword, without
// and with a data descriptor, the 12 header bytes from the fixed-seed
// generator.  `contents` gets each entry's expected contents.
constexpr const char* kCorpusPassword = "hoardex corpus";
Bytes encrypt_archive(std::vector<CorpusFile>& contents);
