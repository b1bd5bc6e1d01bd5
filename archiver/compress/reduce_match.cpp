// The reduce compressor's string-matching pass, and reduce_file, which runs
// the three passes.
//
// The pass parses the file greedily into the first-stage stream of the ZIP
// reduce method.  At each position it takes the longest eligible match:
// its source starts 4 to W bytes back (the W bytes before the file read as
// zeros), it is at least 4 bytes long and no longer than its distance, the
// longest match of the factor, or the bytes left in the file; among equally
// long matches the farthest wins, and no match starts in the last three
// bytes.  Otherwise the byte is a literal.
//
// Finding that match: every block cycle indexes the positions of the window
// and the block by a hash of their first 4 bytes and, when those groups are
// crowded, separately by a hash of their first 8 bytes (a counting sort, so
// each hash group lists its positions in ascending order).  A query walks a group from the farthest position in the
// window towards the nearest and computes each candidate's eligible length.
// The walk stops at the first candidate that reaches its own limit (every
// nearer candidate has a smaller or equal limit), and once the distance
// itself is no longer than the best length.  A candidate whose byte just
// past the best length differs cannot beat it and is skipped at once.
//
// The 8-byte groups keep the walk short on data with few distinct byte
// values, where a 4-byte group holds a large part of the window: when the
// best match among the 8-byte group (a superset of every position that
// shares the first 8 bytes) is at least 8 long, it is the best match of all,
// since every match of 8 or more lies in that group and so do all its ties.
// Only when it is shorter does the query walk the 4-byte group as well.
// Hash collisions only add candidates, and every candidate is measured for
// real, so they cost time but never change the result.
//
// The search stays exhaustive, so its worst case is a long walk per query;
// on the hard inputs measured (two or three byte values, runs, short
// periods, zeros with sparse ones) the farthest-first stop and the distance
// bound keep it within a few times the speed on ordinary files.
//
// Blocks are 32 KB: the parse does not depend on the blocking, and larger
// blocks re-index the window less often.  Every table is a fixed array
// sized for the whole buffer, so no range of positions can overrun it (a
// last cycle after a slide indexes more positions than a full one).
#include "archiver/compress/reduce.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "archiver/compress/contract.h"
#include "archiver/compress/reduce_internal.h"
#include "archiver/run/console_out.h"
#include "archiver/run/settings.h"
#include "archiver/store/buffers.h"
#include "messages.h"

namespace {

constexpr int kHistory = 4482;     // the largest window plus the lookahead reserve
constexpr int kBlock = 32768;      // new bytes per block cycle
constexpr int kBufferSize = kHistory + kBlock;
constexpr int kSlack = 16;         // wide loads may look a few bytes past the data
constexpr int kFullReserve = 386;  // bytes kept back at the end of a full block
constexpr unsigned kEscape = 144;
constexpr unsigned kMaxHashBits = 16;
constexpr uint64_t kCrowdedGroup = 1024;
constexpr unsigned kMaxBuckets = 1u << kMaxHashBits;
static_assert(kBufferSize < 65536, "positions are 16-bit");

thread_local uint8_t match_buffer[kBufferSize + kSlack];

// Positions grouped by hash, each group in ascending order.
struct KeyIndex {
    uint16_t start[kMaxBuckets];  // the first entry still inside the window
    uint16_t end[kMaxBuckets];    // just past the group
    uint16_t positions[kBufferSize];
    bool ready = false;
};
thread_local KeyIndex index4;
thread_local KeyIndex index8;
thread_local uint16_t hash_of[kBufferSize];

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

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The hash tables of a cycle have about twice as many buckets as it has
// positions (a small file clears and sums small tables only).
thread_local unsigned hash_bits = kMaxHashBits;
thread_local unsigned bucket_count = kMaxBuckets;

inline uint32_t hash4(const uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - hash_bits); }
inline uint32_t hash8(const uint8_t* p) {
    return static_cast<uint32_t>((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
}

// The number of equal leading bytes of a and b, at most limit.  b + limit
// lies inside the data; the loads may read up to 7 bytes beyond it.
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
    unsigned n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n < limit) {
            uint64_t x = load64(a + n) ^ load64(b + n);
            if (x != 0) return std::min(limit, n + static_cast<unsigned>(std::countr_zero(x)) / 8);
            n += 8;
        }
        return limit;
    } else {
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }
}

template <uint32_t (*Hash)(const uint8_t*)>
void build_index(KeyIndex& x, int first, int last) {
    x.ready = first <= last;
    if (!x.ready) return;
    // Neighbouring positions often share a hash (runs, repeated padding):
    // they are counted and placed as one stretch, so that a run does not
    // become a chain of updates to the same counter.
    std::memset(x.end, 0, bucket_count * sizeof x.end[0]);
    uint32_t run_hash = Hash(match_buffer + first);
    unsigned run = 0;
    for (int p = first; p <= last; ++p) {
        uint32_t h = Hash(match_buffer + p);
        hash_of[p] = static_cast<uint16_t>(h);
        if (h != run_hash) {
            x.end[run_hash] = static_cast<uint16_t>(x.end[run_hash] + run);
            run_hash = h;
            run = 0;
        }
        ++run;
    }
    x.end[run_hash] = static_cast<uint16_t>(x.end[run_hash] + run);
    unsigned sum = 0;
    for (unsigned h = 0; h < bucket_count; ++h) {
        sum += x.end[h];
        x.end[h] = static_cast<uint16_t>(sum);
    }
    std::memcpy(x.start, x.end, bucket_count * sizeof x.start[0]);
    run_hash = hash_of[last];
    unsigned at = x.start[run_hash];
    for (int p = last; p >= first; --p) {
        uint32_t h = hash_of[p];
        if (h != run_hash) {
            x.start[run_hash] = static_cast<uint16_t>(at);
            run_hash = h;
            at = x.start[h];
        }
        x.positions[--at] = static_cast<uint16_t>(p);
    }
    x.start[run_hash] = static_cast<uint16_t>(at);
}

// The mean size of the group that a position of the cycle falls into: the
// length of a typical walk through the 4-byte groups.
uint64_t mean_group_size(const KeyIndex& x, unsigned positions) {
    uint64_t sum = 0;
    for (unsigned h = 0; h < bucket_count; ++h) {
        uint64_t c = static_cast<uint64_t>(x.end[h] - x.start[h]);
        sum += c * c;
    }
    return positions == 0 ? 0 : sum / positions;
}

struct Match {
    unsigned length = 0;  // 0: no match
    unsigned distance = 0;
};

// The best match at pos among the group of pos's hash in x, under the
// parse's rules; max_here (at least 4) caps the length.
template <uint32_t (*Hash)(const uint8_t*)>
Match walk_group(KeyIndex& x, int pos, unsigned max_here) {
    uint32_t h = Hash(match_buffer + pos);
    unsigned i = x.start[h];
    unsigned e = x.end[h];
    int lowest = pos - window;
    if (i < e && x.positions[i] < lowest) {
        do ++i;
        while (i < e && x.positions[i] < lowest);
        x.start[h] = static_cast<uint16_t>(i);  // the window only moves forward
    }
    const uint8_t* here = match_buffer + pos;
    unsigned best = 3;  // a match needs 4 bytes
    unsigned best_distance = 0;
    for (; i < e; ++i) {
        int p = x.positions[i];
        if (p > pos - 4) break;
        unsigned d = static_cast<unsigned>(pos - p);
        if (d <= best) break;  // the limits of this and every nearer candidate
        const uint8_t* there = match_buffer + p;
        if (there[best] != here[best]) continue;
        unsigned limit = std::min(d, max_here);
        unsigned len = common_length(there, here, limit);
        if (len > best) {
            best = len;
            best_distance = d;
        }
        if (len == limit) break;
    }
    if (best_distance == 0) return Match{};
    return Match{best, best_distance};
}

Match find_match(int pos, unsigned max_here) {
    if (max_here >= 8 && index8.ready) {
        Match m = walk_group<hash8>(index8, pos, max_here);
        if (m.length >= 8) return m;
    }
    return walk_group<hash4>(index4, pos, max_here);
}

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
    uint8_t* to = match_buffer + kHistory;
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
        if (input_left == 0) {
            if (input_ended || refill_input() == 0) {
                input_ended = true;
                break;
            }
        }
        size_t n = std::min(input_left, kBlock - got);
        std::memcpy(to + got, input_pos, n);
        input_pos += n;
        input_left -= n;
        got += n;
    }
    // Wide loads near the end of the data see zeros, never stale bytes.
    std::memset(to + got, 0, kSlack);
    return static_cast<int>(got);
}

void set_factor(int factor) {
    factor_now = static_cast<unsigned>(factor);
    window = 256 << factor;
    short_limit = (255u >> factor) + 3;
    longest = short_limit + 255;
}

uint64_t matching_pass() {
    token_fill = 0;
    stream_length = 0;
    input_ended = false;
    std::memset(match_buffer, 0, kHistory);
    int pos = kHistory;
    int count = fill_block();
    int data_end = kHistory + count;
    bool last = count < kBlock;
    int end = last ? data_end - 4 : kBufferSize - kFullReserve;  // the last position handled this cycle
    for (;;) {
        if (pos <= end) {
            int first = pos - window;
            unsigned positions = static_cast<unsigned>(end - first + 1);
            hash_bits = std::clamp(static_cast<unsigned>(std::bit_width(positions)) + 1, 10u, kMaxHashBits);
            bucket_count = 1u << hash_bits;
            build_index<hash4>(index4, first, std::min(end, data_end - 4));
            // The 8-byte groups only pay for themselves when the 4-byte
            // groups are crowded; either way the result is the same.
            if (mean_group_size(index4, positions) >= kCrowdedGroup)
                build_index<hash8>(index8, first, std::min(end, data_end - 8));
            else
                index8.ready = false;
        }
        while (pos <= end) {
            unsigned max_here = std::min(longest, static_cast<unsigned>(data_end - pos));
            Match m = find_match(pos, max_here);
            if (m.length != 0) {
                emit_match(m.length, m.distance);
                pos += static_cast<int>(m.length);
            } else {
                emit_literal(match_buffer[pos]);
                ++pos;
            }
        }
        if (last) {
            while (pos < data_end) emit_literal(match_buffer[pos++]);
            flush_tokens();
            return stream_length;
        }
        std::memmove(match_buffer, match_buffer + kBlock, kHistory);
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

void reduce_file(int factor) {
    if (!(settings.trial_text && compression.is_text)) {
        put_text(msg_status_reducing);
        console_flush_on_terminal();
    }
    reset_pair_counts();
    uint64_t intermediate_size = run_matching_pass(factor);
    prepare_reduce_output(intermediate_size);
    for (int n = 255; n >= 0; --n) choose_follower_set(static_cast<unsigned>(n));
    encode_intermediate();
    compression.needed_version = 10;
    compression.added_flags = 0;
    compression.method_used = static_cast<uint16_t>(factor + 1);
    finish_reduce_output();
}
