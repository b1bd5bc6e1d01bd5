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
constexpr size_t kTokenChunk = 4096;

thread_local MatchFinder finder;

// The pass over one file: the constants of its factor, whether its input
// has ended, and the output tokens, which gather here and leave in chunks.
struct MatchPass {
    unsigned factor = 0;
    int window = 0;
    unsigned short_limit = 0;  // L0: the shortest match written in the long form
    unsigned longest = 0;      // L0 + 255
    bool input_ended = false;
    uint8_t tokens[kTokenChunk + 4] = {};
    size_t token_fill = 0;
    uint64_t stream_length = 0;
};
thread_local constinit MatchPass pass;

// The pass's sources: each fills up to `room` bytes at `to` and returns the
// count, 0 at the end of the data.  The product reads the contract's input
// file; intermediate_stream gives the pass bytes in memory through a source
// of its own, chosen once for the whole pass.
size_t read_from_input(uint8_t* to, size_t room) {
    if (input.left == 0) {
        if (pass.input_ended || refill_input() == 0) {
            pass.input_ended = true;
            return 0;
        }
    }
    size_t n = std::min(input.left, room);
    std::memcpy(to, input.pos, n);
    input.pos += n;
    input.left -= n;
    return n;
}

// The pass's sinks take each chunk of tokens: the product's goes to the
// spool and the pair counts.
void send_to_spool(const uint8_t* bytes, size_t count) {
    spool_write(bytes, count);
    count_pairs(bytes, count);
}

template <typename Sink>
void flush_tokens(Sink& sink) {
    if (pass.token_fill == 0) return;
    pass.stream_length += pass.token_fill;
    sink(pass.tokens, pass.token_fill);
    pass.token_fill = 0;
}

// The emitters leave a full chunk for the caller to flush.
inline void emit_literal(uint8_t c) {
    pass.tokens[pass.token_fill++] = c;
    if (c == kEscape) pass.tokens[pass.token_fill++] = 0;
}

// 144, V, [length - L0,] (D - 1) & 255, with V holding the high bits of
// D - 1 above the length bits.
inline void emit_match(unsigned length, unsigned distance) {
    unsigned d = distance - 1;
    unsigned high = (d >> 8) << (8 - pass.factor);
    pass.tokens[pass.token_fill++] = kEscape;
    if (length < pass.short_limit) {
        pass.tokens[pass.token_fill++] = static_cast<uint8_t>(high | (length - 3));
    } else {
        pass.tokens[pass.token_fill++] = static_cast<uint8_t>(high | (255u >> pass.factor));
        pass.tokens[pass.token_fill++] = static_cast<uint8_t>(length - pass.short_limit);
    }
    pass.tokens[pass.token_fill++] = static_cast<uint8_t>(d & 255);
}

// Fills the block area; the count is below kBlock only at the end of the file.
template <typename Source>
int fill_block(Source& source) {
    uint8_t* to = finder.buffer + kHistory;
    size_t got = 0;
    while (got < static_cast<size_t>(kBlock)) {
        size_t n = source(to + got, kBlock - got);
        if (n == 0) break;
        got += n;
    }
    // Wide loads near the end of the data see zeros, never stale bytes.
    std::memset(to + got, 0, kSlack);
    return static_cast<int>(got);
}

// Starts the pass over a file with the factor's constants.
void start_pass(int factor) {
    pass = MatchPass{};
    pass.factor = static_cast<unsigned>(factor);
    pass.window = 256 << factor;
    finder.set_window(pass.window);
    pass.short_limit = (255u >> factor) + 3;
    pass.longest = pass.short_limit + 255;
}

template <typename Source, typename Sink>
uint64_t matching_pass(Source source, Sink sink) {
    std::memset(finder.buffer, 0, kHistory);
    int pos = kHistory;
    int count = fill_block(source);
    int data_end = kHistory + count;
    bool last = count < kBlock;
    int end = last ? data_end - 4 : kBufferSize - kFullReserve;  // the last position handled this cycle
    for (;;) {
        if (pos <= end) finder.index_cycle(pos - pass.window, end, data_end);
        while (pos <= end) {
            unsigned max_here = std::min(pass.longest, static_cast<unsigned>(data_end - pos));
            ReduceMatch m = finder.find(pos, max_here);
            if (m.length != 0) {
                emit_match(m.length, m.distance);
                pos += static_cast<int>(m.length);
            } else {
                emit_literal(finder.buffer[pos]);
                ++pos;
            }
            if (pass.token_fill >= kTokenChunk) flush_tokens(sink);
        }
        if (last) {
            while (pos < data_end) {
                emit_literal(finder.buffer[pos++]);
                if (pass.token_fill >= kTokenChunk) flush_tokens(sink);
            }
            flush_tokens(sink);
            return pass.stream_length;
        }
        std::memmove(finder.buffer, finder.buffer + kBlock, kHistory);
        pos -= kBlock;
        count = fill_block(source);
        data_end = kHistory + count;
        if (count < kBlock) {
            last = true;
            end = data_end - 4;
        }
    }
}

}  // namespace

void reset_matching_pass() { pass = MatchPass{}; }

uint64_t run_matching_pass(int factor) {
    start_pass(factor);
    return matching_pass(read_from_input, send_to_spool);
}

std::vector<uint8_t> intermediate_stream(const uint8_t* data, size_t size, int factor) {
    std::vector<uint8_t> out;
    start_pass(factor);
    auto from_memory = [&](uint8_t* to, size_t room) {
        size_t n = std::min(size, room);
        if (n == 0) return n;  // the data may be a null pointer with no bytes
        std::memcpy(to, data, n);
        data += n;
        size -= n;
        return n;
    };
    auto to_memory = [&](const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); };
    matching_pass(from_memory, to_memory);
    return out;
}
