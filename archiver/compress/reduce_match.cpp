// The reduce compressor's string-matching pass.
//
// The pass parses the file greedily into the first-stage stream of the ZIP
// reduce method.  At each position it takes the longest eligible match:
// its source starts 4 to W bytes back (the W bytes before the file read as
// zeros), it is at least 4 bytes long and no longer than its distance, the
// longest match of the factor, or the bytes left in the file; among equally
// long matches the farthest wins, and no match starts in the last three
// bytes.  Otherwise the byte is a literal.  The match finder
// (reduce_match_finder.h) finds that match.
//
// Blocks are 32 KB: the parse does not depend on the blocking, and larger
// blocks re-index the window less often.
#include <algorithm>
#include <cstring>

#include "archiver/compress/contract.h"
#include "archiver/compress/reduce_internal.h"
#include "archiver/compress/reduce_match_finder.h"
#include "archiver/store/buffers.h"

namespace {

constexpr int kHistory = MatchFinder::kHistory;
constexpr int kBlock = MatchFinder::kBlock;
constexpr int kBufferSize = MatchFinder::kBufferSize;
constexpr int kSlack = MatchFinder::kSlack;
constexpr int kFullReserve = 386;  // bytes kept back at the end of a full block
constexpr unsigned kEscape = 144;

thread_local MatchFinder finder;

// Per-file constants of the factor.
thread_local unsigned factor_now;
thread_local int window;
thread_local unsigned short_limit;  // L0: the shortest match written in the long form
thread_local unsigned longest;      // L0 + 255

// Input: the contract's input file, or bytes in memory for tests.
thread_local bool from_memory = false;
thread_local const uint8_t* memory_next = nullptr;
thread_local size_t memory_left = 0;
thread_local bool input_ended = false;

// Output tokens gather here and leave in chunks.
constexpr size_t kTokenChunk = 4096;
thread_local uint8_t tokens[kTokenChunk + 4];
thread_local size_t token_fill = 0;
thread_local uint64_t stream_length = 0;
thread_local std::vector<uint8_t>* memory_sink = nullptr;

void flush_tokens() {
    if (token_fill == 0) return;
    stream_length += token_fill;
    if (memory_sink) {
        memory_sink->insert(memory_sink->end(), tokens, tokens + token_fill);
    } else {
        spool_write(tokens, token_fill);
        count_pairs(tokens, token_fill);
    }
    token_fill = 0;
}

inline void emit_literal(uint8_t c) {
    tokens[token_fill++] = c;
    if (c == kEscape) tokens[token_fill++] = 0;
    if (token_fill >= kTokenChunk) flush_tokens();
}

// 144, V, [length - L0,] (D - 1) & 255, with V holding the high bits of
// D - 1 above the length bits.
void emit_match(unsigned length, unsigned distance) {
    unsigned d = distance - 1;
    unsigned high = (d >> 8) << (8 - factor_now);
    tokens[token_fill++] = kEscape;
    if (length < short_limit) {
        tokens[token_fill++] = static_cast<uint8_t>(high | (length - 3));
    } else {
        tokens[token_fill++] = static_cast<uint8_t>(high | (255u >> factor_now));
        tokens[token_fill++] = static_cast<uint8_t>(length - short_limit);
    }
    tokens[token_fill++] = static_cast<uint8_t>(d & 255);
    if (token_fill >= kTokenChunk) flush_tokens();
}

// Fills the block area; the count is below kBlock only at the end of the file.
int fill_block() {
    uint8_t* to = finder.buffer + kHistory;
    size_t got = 0;
    while (got < static_cast<size_t>(kBlock)) {
        if (from_memory) {
            size_t n = std::min(memory_left, kBlock - got);
            if (n == 0) break;
            std::memcpy(to + got, memory_next, n);
            memory_next += n;
            memory_left -= n;
            got += n;
            break;
        }
        if (input.left == 0) {
            if (input_ended || refill_input() == 0) {
                input_ended = true;
                break;
            }
        }
        size_t n = std::min(input.left, kBlock - got);
        std::memcpy(to + got, input.pos, n);
        input.pos += n;
        input.left -= n;
        got += n;
    }
    // Wide loads near the end of the data see zeros, never stale bytes.
    std::memset(to + got, 0, kSlack);
    return static_cast<int>(got);
}

void set_factor(int factor) {
    factor_now = static_cast<unsigned>(factor);
    window = 256 << factor;
    finder.set_window(window);
    short_limit = (255u >> factor) + 3;
    longest = short_limit + 255;
}

uint64_t matching_pass() {
    token_fill = 0;
    stream_length = 0;
    input_ended = false;
    std::memset(finder.buffer, 0, kHistory);
    int pos = kHistory;
    int count = fill_block();
    int data_end = kHistory + count;
    bool last = count < kBlock;
    int end = last ? data_end - 4 : kBufferSize - kFullReserve;  // the last position handled this cycle
    for (;;) {
        if (pos <= end) finder.index_cycle(pos - window, end, data_end);
        while (pos <= end) {
            unsigned max_here = std::min(longest, static_cast<unsigned>(data_end - pos));
            ReduceMatch m = finder.find(pos, max_here);
            if (m.length != 0) {
                emit_match(m.length, m.distance);
                pos += static_cast<int>(m.length);
            } else {
                emit_literal(finder.buffer[pos]);
                ++pos;
            }
        }
        if (last) {
            while (pos < data_end) emit_literal(finder.buffer[pos++]);
            flush_tokens();
            return stream_length;
        }
        std::memmove(finder.buffer, finder.buffer + kBlock, kHistory);
        pos -= kBlock;
        count = fill_block();
        data_end = kHistory + count;
        if (count < kBlock) {
            last = true;
            end = data_end - 4;
        }
    }
}

}  // namespace

uint64_t run_matching_pass(int factor) {
    set_factor(factor);
    from_memory = false;
    memory_sink = nullptr;
    return matching_pass();
}

std::vector<uint8_t> intermediate_stream(const uint8_t* data, size_t size, int factor) {
    std::vector<uint8_t> out;
    set_factor(factor);
    from_memory = true;
    memory_next = data;
    memory_left = size;
    memory_sink = &out;
    matching_pass();
    from_memory = false;
    memory_sink = nullptr;
    return out;
}
