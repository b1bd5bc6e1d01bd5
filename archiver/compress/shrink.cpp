// The shrink compressor: ZIP method 1, LZW with codes of 9 to 13 bits, the
// control code 256 (sub-code 1: one bit more, 2: partial clear) and string
// codes 257 to 8,191.
//
// The parse loop extends the current code w by one byte c at a time.  When
// the pair (w, c) is a code it becomes the new w; otherwise w is written, the
// pair gets a new code and c starts the next string.  The pairs are found
// through 8,192 hash chains kept in ascending key order, so a miss usually
// stops after a key or two and the insertion point is where the walk ended.
// Each link of a chain holds the key of the code it leads to beside the
// code, so a step of the walk is one load.
//
// Decisions that shape the output, in the order the loop meets them:
//  - the code size grows only when a code that does not fit must be written
//    (256, 1 before it); the first code of 384 or more runs the first check;
//  - a binary file whose compression is poor is capped: the dictionary stops
//    below a power of two (at the first check when the file is small and the
//    ratio below 713, later when the ratio fell since the previous growth);
//  - when no code is free, a partial clear frees every leaf (a code that is
//    no other code's prefix), the current code included, and allocation
//    takes the lowest free code from then on;
//  - when no code is free and there is no leaf either, shrinking stops: the
//    rest of the file is only read (for its CRC), and the result says that
//    the data can't be used, so that the driver stores the file (or keeps
//    its reduced form, in the best-of-both trial).
//
// The in_use marks are cleared for every file: a cap can raise code_limit
// after a partial clear, and the codes above the old limit must then read as
// free, as readers of the format assume.  A freed current code can be given
// to the very pair it starts and so become its own prefix; nothing here
// follows prefix chains, so such a code is merely never reached again.  But
// it is never a leaf either, so it is never freed: a long run of one byte
// value turns code after code into its own prefix (each clear frees just the
// code written last), and 7,936 squared bytes of one value leave every code
// so.  A clear then would free nothing, and nothing can follow that every
// reader takes: a reader's table is just as full, and Info-ZIP's unzip
// rejects any code that arrives when it has no free code for the pair,
// whether a clear that frees nothing came first or not.  (Such a table can
// never take a string again, so shrinking would only go on with bytes of 9
// to 13 bits each.)
#include "archiver/compress/shrink.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/shrink_internal.h"
#include "archiver/run/console_out.h"
#include "archiver/run/settings.h"
#include "archiver/store/buffers.h"
#include "messages.h"

thread_local ShrinkTrace shrink_trace;

namespace {

constexpr unsigned kCodes = 8192;
constexpr unsigned kFirstString = 257;
constexpr unsigned kControl = 256;
constexpr size_t kBlockSize = 1024;

// A link of a hash chain: (key << 16) | code, where the key of a string code
// is (prefix >> 8) * 256 + its last byte.  Comparing links compares keys.
// kEndOfChain has a key above every key, so a walk stops there.
using Link = uint32_t;
constexpr Link kEndOfChain = 0xFFFF0000;
inline unsigned link_code(Link l) { return l & 0xFFFF; }
inline Link make_link(unsigned key, unsigned code) { return (Link{key} << 16) | code; }

// The dictionary.  Code 0 is never a string code, so code 0 ends a chain.
// chain_link holds the link after each code (index n for code n) and then
// the first link of each hash slot (index 8,192 + slot), so that a link is
// changed the same way wherever it lives; chain_prev[n] is the index of the
// link that leads to code n.  Entry 0 of chain_prev is written by inserts
// and unlinks at the end of a chain and never read.
constexpr unsigned kHeads = kCodes;  // index of slot 0's first link
thread_local uint16_t prefix_code[kCodes];
thread_local Link chain_link[kCodes + kCodes];
thread_local uint16_t chain_prev[kCodes];
thread_local uint8_t in_use[kCodes + 1];    // in_use[8192] is never set: every search stops there
thread_local uint16_t leaves[kCodes];       // the codes a partial clear frees

// Per-file state.
thread_local unsigned code_size;
thread_local unsigned grow_threshold;
thread_local unsigned code_limit;
thread_local unsigned alloc_cursor;
thread_local uint32_t ratio;
thread_local uint32_t previous_ratio;
thread_local uint32_t bytes_fetched;
thread_local uint32_t file_size;
thread_local uint64_t packed_total;  // bytes handed to the spool; packed_size saturates

// Output: codes gather in bit_buffer from bit 0 up and leave it four bytes
// at a time into block, which goes to the spool 1,024 bytes at a time.
thread_local uint8_t block[kBlockSize + 8];
thread_local size_t block_pos;
thread_local uint64_t bit_buffer;
thread_local unsigned bit_count;

inline unsigned slot_of(unsigned w, unsigned c) { return ((((w >> 8) + c) & 0x1F) << 8) | (w & 0xFF); }
inline unsigned key_of(unsigned w, unsigned c) { return (w & 0x1F00) | c; }

// packed_size holds the count of bytes handed to the spool, up to the
// largest 32-bit value: a file just below 4 GB can give more than that, and
// the driver then stores it rather than trust a count that wrapped around.
void count_packed(size_t n) {
    packed_total += n;
    compression.packed_size = packed_total < 0xFFFFFFFFu ? static_cast<uint32_t>(packed_total) : 0xFFFFFFFFu;
}

void flush_code_block() {
    count_packed(kBlockSize);
    spool_write(block, kBlockSize);
    block_pos = 0;
}

inline void pack_code(unsigned v) {
    bit_buffer |= uint64_t{v} << bit_count;
    bit_count += code_size;
    if (bit_count >= 32) {
        put32(block + block_pos, static_cast<uint32_t>(bit_buffer));
        bit_buffer >>= 32;
        bit_count -= 32;
        block_pos += 4;
        if (block_pos == kBlockSize) flush_code_block();
    }
}

// The final code and the control sequences.  Only the final code can be too
// wide for the current size; it then grows without a look at the ratio.
void put_code(unsigned v) {
    for (;;) {
        unsigned limit = grow_threshold > 512 ? grow_threshold : 512;
        if (v < limit) break;
        pack_code(kControl);
        pack_code(1);
        ++code_size;
        grow_threshold = limit * 2;
    }
    pack_code(v);
}

// Complete bytes of compressed data so far (the partly filled byte
// excluded), in 32-bit arithmetic like the ratio that uses it.
inline uint32_t bytes_written() {
    return static_cast<uint32_t>(packed_total) + static_cast<uint32_t>(block_pos + bit_count / 8);
}

void update_ratio(uint32_t remaining) {
    previous_ratio = ratio;
    ratio = ((bytes_fetched - remaining) * 512u) / bytes_written();
}

// code_limit := the smallest power of two that is at least 2^code_size and
// above alloc_cursor, at most 8,192.
void cap_dictionary(bool reuse_mode) {
    unsigned q = 1u << code_size;
    while (q <= alloc_cursor && q < kCodes) q <<= 1;
    if (reuse_mode && q > code_limit) shrink_trace.raised_after_clear = true;
    code_limit = q;
    ++shrink_trace.caps;
}

// Runs while the code w about to be written is at or above grow_threshold.
[[gnu::noinline]] void adjust_code_space(unsigned w, uint32_t remaining, bool reuse_mode) {
    while (w >= grow_threshold) {
        unsigned p = 1u << code_size;
        if (grow_threshold < p) {
            // The first check, once per file.
            grow_threshold = p;
            if (file_size >= 24576 || compression.is_text == 1) continue;
            update_ratio(remaining);
            if (ratio >= 713) continue;
            cap_dictionary(reuse_mode);
            shrink_trace.first_check_limit = static_cast<uint16_t>(code_limit);
        } else {
            pack_code(kControl);
            pack_code(1);
            ++code_size;
            grow_threshold = 1u << code_size;
            update_ratio(remaining);
            if (compression.is_text == 1) continue;
            if (ratio >= previous_ratio) continue;
            cap_dictionary(reuse_mode);
        }
    }
}

inline void unlink_code(unsigned n) {
    Link next = chain_link[n];
    unsigned from = chain_prev[n];
    chain_link[from] = next;
    chain_prev[link_code(next)] = static_cast<uint16_t>(from);
}

// Every code below code_limit is in use: free the leaves and say so.
// Returns false, having written nothing, when there is no leaf.  (Every
// code is then its own prefix; the marks come out as they were.)
[[gnu::noinline]] bool partial_clear(unsigned current) {
    std::memset(in_use + kFirstString, 0, code_limit + 1 - kFirstString);
    for (unsigned n = kFirstString; n < code_limit; ++n) in_use[prefix_code[n]] = 1;
    unsigned count = 0;
    for (unsigned n = kFirstString; n < code_limit; ++n) {
        leaves[count] = static_cast<uint16_t>(n);
        count += in_use[n] == 0 ? 1 : 0;
    }
    if (count == 0) return false;
    for (unsigned i = 0; i < count; ++i) unlink_code(leaves[i]);
    if (current >= kFirstString && in_use[current] == 0) shrink_trace.current_code_freed = true;
    put_code(kControl);
    put_code(2);
    alloc_cursor = kFirstString;
    ++shrink_trace.partial_clears;
    return true;
}

// The lowest free code at or above alloc_cursor; in_use[code_limit] is 0.
inline unsigned find_free_code() {
    unsigned n = alloc_cursor;
    while (in_use[n] != 0) ++n;
    return n;
}

enum class ParseEnd { end_of_file, reuse_mode_on, dictionary_spent };

// The parse loop over the rest of the input, starting with the current code
// w.  The sequential variant allocates from alloc_cursor up and hands over
// to the reuse variant at the first partial clear.  The bit packer and the
// code size live in locals here and are handed back before every call that
// writes codes itself.
template <bool kReuse>
ParseEnd parse_input(unsigned& current) {
    unsigned w = current;
    const uint8_t* p = input_pos;
    const uint8_t* end = p + input_left;
    uint64_t bits = bit_buffer;
    unsigned nbits = bit_count;
    unsigned size = code_size;
    unsigned threshold = grow_threshold;
    unsigned limit = code_limit;
    auto save = [&] {
        bit_buffer = bits;
        bit_count = nbits;
    };
    auto load = [&] {
        bits = bit_buffer;
        nbits = bit_count;
        size = code_size;
        threshold = grow_threshold;
        limit = code_limit;
    };
    for (;;) {
        if (p == end) {
            input_pos = const_cast<uint8_t*>(p);
            input_left = 0;
            size_t got = refill_input();
            if (got == 0) {
                save();
                current = w;
                return ParseEnd::end_of_file;
            }
            bytes_fetched += static_cast<uint32_t>(got);
            p = input_pos;
            end = p + got;
        }
        unsigned c = *p++;
        unsigned h = slot_of(w, c);
        unsigned k = key_of(w, c);
        Link wanted = make_link(k, 0);
        unsigned from = kHeads + h;
        Link at = chain_link[from];
        while (at < wanted) {
            from = link_code(at);
            at = chain_link[from];
        }
        if ((at >> 16) == k) {
            w = link_code(at);
            continue;
        }

        if (w >= threshold) {
            save();
            adjust_code_space(w, static_cast<uint32_t>(end - p), kReuse);
            load();
        }
        bits |= uint64_t{w} << nbits;
        nbits += size;
        if (nbits >= 32) {
            put32(block + block_pos, static_cast<uint32_t>(bits));
            bits >>= 32;
            nbits -= 32;
            block_pos += 4;
            if (block_pos == kBlockSize) flush_code_block();
        }

        unsigned n;
        bool cleared = false;
        if (!kReuse && alloc_cursor < limit) {
            n = alloc_cursor++;
        } else {
            n = kReuse ? find_free_code() : limit;
            if (n >= limit) {
                save();
                if (!partial_clear(w)) {
                    input_pos = const_cast<uint8_t*>(p);
                    input_left = static_cast<size_t>(end - p);
                    return ParseEnd::dictionary_spent;
                }
                load();
                cleared = true;
                n = find_free_code();
            }
            alloc_cursor = n + 1;
        }
        if (cleared) {
            // The clear may have unlinked codes around the insertion point.
            if (n == w) shrink_trace.own_prefix = true;
            from = kHeads + h;
            at = chain_link[from];
            while (at < wanted) {
                from = link_code(at);
                at = chain_link[from];
            }
        }
        in_use[n] = 1;
        prefix_code[n] = static_cast<uint16_t>(w);
        chain_link[n] = at;
        chain_prev[link_code(at)] = static_cast<uint16_t>(n);
        chain_link[from] = make_link(k, n);
        chain_prev[n] = static_cast<uint16_t>(from);
        w = c;
        if (!kReuse && cleared) {
            save();
            input_pos = const_cast<uint8_t*>(p);
            input_left = static_cast<size_t>(end - p);
            current = w;
            return ParseEnd::reuse_mode_on;
        }
    }
}

void start_file(uint32_t size) {
    code_size = 9;
    grow_threshold = 384;
    code_limit = kCodes;
    alloc_cursor = kFirstString;
    ratio = 0;
    previous_ratio = 0;
    bytes_fetched = 0;
    file_size = size;
    packed_total = compression.packed_size;  // 0 under the contract
    std::fill(chain_link + kHeads, chain_link + kHeads + kCodes, kEndOfChain);
    std::memset(in_use, 0, sizeof in_use);
    std::memset(block, 0, sizeof block);
    block_pos = 0;
    bit_buffer = 0;
    bit_count = 0;
    shrink_trace = ShrinkTrace{};
}

}  // namespace

void shrink_file(uint32_t size) {
    if (!(settings.reduce_requested && settings.trial_text && compression.is_text == 1 && size >= 2048)) {
        put_text(msg_status_shrinking);
        console_flush_on_terminal();
    }
    start_file(size);

    bytes_fetched = static_cast<uint32_t>(input_left);
    if (input_left == 0) bytes_fetched = static_cast<uint32_t>(refill_input());
    if (input_left > 0) {
        unsigned w = *input_pos++;
        --input_left;
        ParseEnd end = parse_input<false>(w);
        if (end == ParseEnd::reuse_mode_on) end = parse_input<true>(w);
        if (end == ParseEnd::dictionary_spent) {
            shrink_trace.dictionary_spent = true;
            compression.unusable = 1;
            while (refill_input() != 0) {
            }
        } else {
            put_code(w);
        }
        while (bit_count > 0) {
            block[block_pos++] = static_cast<uint8_t>(bit_buffer);
            bit_buffer >>= 8;
            bit_count = bit_count > 8 ? bit_count - 8 : 0;
        }
    }
    count_packed(block_pos);
    spool_write(block, block_pos);

    shrink_trace.final_code_limit = static_cast<uint16_t>(code_limit);
    shrink_trace.final_code_size = static_cast<uint16_t>(code_size);
    compression.needed_version = 10;
    compression.added_flags = 0;
    compression.method_used = 1;
}
