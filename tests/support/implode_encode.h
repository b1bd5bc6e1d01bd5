// The tests' implode encoder (ZIP method 6), written from the format alone
// and sharing no code with any decoder: imploded streams of every form,
// from data (a greedy matcher) or from a token list given as it is, with
// the Shannon-Fano trees built from the tokens' counts or given as bit
// lengths.  Free of the test framework, so that the corpus generator uses
// it too.
//
// The stream: the trees, each sent as bit-length runs (a byte holding the
// count of run bytes less one, then per run (count - 1) << 4 | (length - 1)),
// the literal tree of 256 values first when there are three trees, then
// the length tree and the distance tree of 64 values each; then the tokens,
// bits from the least significant bit of each byte up.  A token is a 1 bit
// and a literal (its code in the literal tree, or 8 plain bits with two
// trees), or a 0 bit and a copy: the distance less one as 6 plain low bits
// (7 with the 8 kB window) and its high bits through the distance tree,
// then the length less the minimum (3 with a literal tree, otherwise 2)
// through the length tree, 63 meaning that plus one more plain byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/data_gen.h"

struct ImplodeForm {
    bool big_window = false;    // general-purpose flag bit 1: the 8 kB window
    bool literal_tree = false;  // flag bit 2: three trees
    uint16_t flags() const { return static_cast<uint16_t>((big_window ? 2 : 0) | (literal_tree ? 4 : 0)); }
    unsigned window() const { return big_window ? 8192 : 4096; }
    unsigned shortest() const { return literal_tree ? 3 : 2; }
    unsigned longest() const { return shortest() + 63 + 255; }
};

// A literal when `length` is 0, otherwise a copy of `length` bytes from
// `distance` bytes back (before the data, the readers take zeros).
struct ImplodeToken {
    unsigned length = 0;
    unsigned distance = 0;
    uint8_t literal = 0;
};
inline ImplodeToken literal_token(uint8_t b) { return {0, 0, b}; }
inline ImplodeToken copy_token(unsigned length, unsigned distance) { return {length, distance, 0}; }

// Bit lengths (1 to 16) for the trees; an empty one is built from the
// tokens' counts.  A given tree must be complete.
struct ImplodeTrees {
    std::vector<uint8_t> literal;   // 256 values
    std::vector<uint8_t> length;    // 64
    std::vector<uint8_t> distance;  // 64
};

struct ImplodeStream {
    Bytes data;
    Bytes content;                   // what the tokens expand to
    unsigned padding_bits = 0;       // zero bits after the last code in the last byte
    std::string error;               // not empty: the tokens or trees don't fit the form
    ImplodeTrees trees;              // the bit lengths sent
    unsigned longest_code = 0;       // the longest code of any tree sent
    unsigned copies_into_zeros = 0;  // copies reaching back before the data, which reads as zeros
};

// The tokens as one stream of the form.
ImplodeStream implode_tokens(const std::vector<ImplodeToken>& tokens, const ImplodeForm& form,
                             const ImplodeTrees& trees = {});
// Greedy parsing of `data` into tokens the form can send.
std::vector<ImplodeToken> implode_parse(const Bytes& data, const ImplodeForm& form);
inline ImplodeStream implode(const Bytes& data, const ImplodeForm& form) {
    return implode_tokens(implode_parse(data, form), form);
}

// Complete trees of chosen shapes, for the tests: `n` values whose first
// gets the one-bit code and each next one a code a bit longer until one of
// `deepest` bits, the rest filling what is left (every code then `deepest`
// bits at most).
std::vector<uint8_t> deep_tree(unsigned n, unsigned deepest);
// `n` values (a power of two) all of one length.
std::vector<uint8_t> flat_tree(unsigned n);
