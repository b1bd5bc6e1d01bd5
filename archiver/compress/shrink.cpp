// The shrink compressor: ZIP method 1, LZW with codes of 9 to 13 bits, the
// control code 256 (sub-code 1: one bit more, 2: partial clear) and string
// codes 257 to 8,191.
//
// The parse loop extends the current code w by one byte c at a time.  When
// the pair (w, c) is a code it becomes the new w; otherwise w is written, the
// pair gets a new code and c starts the next string.  The pairs are found
// through 8,192 hash chains kept in ascending key order, so a miss usually
// stops after a key or two and the insertion point is where the walk ended.
//
// Decisions that shape the output, in the order the loop meets them:
//  - the code size grows only when a code that does not fit must be written
//    (256, 1 before it); the first code of 384 or more runs the first check;
//  - a binary file whose compression is poor is capped: the dictionary stops
//    below a power of two (at the first check when the file is small and the
//    ratio below 713, later when the ratio fell since the previous growth);
//  - when no code is free, a partial clear frees every leaf (a code that is
//    no other code's prefix), the current code included, and allocation
//    takes the lowest free code from then on.
//
// The in_use marks are cleared for every file: a cap can raise code_limit
// after a partial clear, and the codes above the old limit must then read as
// free, as readers of the format assume.  A freed current code can be given
// to the very pair it starts and so become its own prefix; nothing here
// follows prefix chains, so such a code is merely never reached again.
#include "archiver/compress/shrink.h"

#include <cstring>

#include "archiver/common/bytes.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/shrink_internal.h"
#include "archiver/run/console_out.h"
#include "archiver/run/settings.h"
#include "archiver/store/buffers.h"
#include "messages.h"

ShrinkTrace shrink_trace;

namespace {

constexpr unsigned kCodes = 8192;
constexpr unsigned kFirstString = 257;
constexpr unsigned kControl = 256;
constexpr uint16_t kNoKey = 0xFFFF;  // code_key[0]: above every key, ends chain walks
constexpr size_t kBlockSize = 1024;

// The dictionary.  Code 0 is never a string code, so 0 is the empty link.
uint16_t prefix_code[kCodes];
uint16_t code_key[kCodes];  // (prefix >> 8) * 256 + suffix byte
uint16_t chain_head[kCodes];
uint16_t chain_next[kCodes];
uint16_t chain_prev[kCodes];  // the previous code, or ~slot for a chain's first code
uint8_t in_use[kCodes + 1];   // in_use[8192] is never set: every search stops there

// Per-file state.
unsigned code_size;
unsigned grow_threshold;
unsigned code_limit;
unsigned alloc_cursor;
uint32_t ratio;
uint32_t previous_ratio;
uint32_t bytes_fetched;
uint32_t file_size;

// Output: codes gather in bit_buffer from bit 0 up and leave it four bytes
// at a time into block, which goes to the spool 1,024 bytes at a time.
uint8_t block[kBlockSize + 8];
size_t block_pos;
uint64_t bit_buffer;
unsigned bit_count;

inline unsigned slot_of(unsigned w, unsigned c) { return ((((w >> 8) + c) & 0x1F) << 8) | (w & 0xFF); }
inline unsigned key_of(unsigned w, unsigned c) { return (w & 0x1F00) | c; }

void flush_code_block() {
    compression.packed_size += kBlockSize;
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

// Complete bytes of compressed data so far (the partly filled byte excluded).
inline uint32_t bytes_written() { return compression.packed_size + static_cast<uint32_t>(block_pos + bit_count / 8); }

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

void unlink_code(unsigned n) {
    unsigned next = chain_next[n];
    unsigned prev = chain_prev[n];
    if (next != 0) chain_prev[next] = static_cast<uint16_t>(prev);
    if (prev < kCodes)
        chain_next[prev] = static_cast<uint16_t>(next);
    else
        chain_head[static_cast<uint16_t>(~prev)] = static_cast<uint16_t>(next);
}

// Every code below code_limit is in use: free the leaves and say so.
[[gnu::noinline]] void partial_clear(unsigned current) {
    std::memset(in_use + kFirstString, 0, code_limit + 1 - kFirstString);
    for (unsigned n = kFirstString; n < code_limit; ++n) in_use[prefix_code[n]] = 1;
    for (unsigned n = kFirstString; n < code_limit; ++n)
        if (in_use[n] == 0) unlink_code(n);
    if (current >= kFirstString && in_use[current] == 0) shrink_trace.current_code_freed = true;
    put_code(kControl);
    put_code(2);
    alloc_cursor = kFirstString;
    ++shrink_trace.partial_clears;
}

// The lowest free code at or above alloc_cursor; in_use[code_limit] is 0.
inline unsigned find_free_code() {
    unsigned n = alloc_cursor;
    while (in_use[n] != 0) ++n;
    return n;
}

enum class ParseEnd { end_of_file, reuse_mode_on };

// The parse loop over the rest of the input, starting with the current code
// w.  The sequential variant allocates from alloc_cursor up and hands over
// to the reuse variant at the first partial clear.
template <bool kReuse>
ParseEnd parse_input(unsigned& current) {
    unsigned w = current;
    const uint8_t* p = input_pos;
    const uint8_t* end = p + input_left;
    for (;;) {
        if (p == end) {
            input_pos = const_cast<uint8_t*>(p);
            input_left = 0;
            size_t got = refill_input();
            if (got == 0) {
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
        unsigned before = 0;
        unsigned at = chain_head[h];
        while (code_key[at] < k) {
            before = at;
            at = chain_next[at];
        }
        if (code_key[at] == k) {
            w = at;
            continue;
        }

        if (w >= grow_threshold) adjust_code_space(w, static_cast<uint32_t>(end - p), kReuse);
        pack_code(w);

        unsigned n;
        bool cleared = false;
        if (!kReuse && alloc_cursor < code_limit) {
            n = alloc_cursor++;
        } else {
            n = kReuse ? find_free_code() : code_limit;
            if (n >= code_limit) {
                partial_clear(w);
                cleared = true;
                n = find_free_code();
            }
            alloc_cursor = n + 1;
        }
        if (cleared) {
            // The clear may have unlinked codes around the insertion point.
            if (n == w) shrink_trace.own_prefix = true;
            before = 0;
            at = chain_head[h];
            while (code_key[at] < k) {
                before = at;
                at = chain_next[at];
            }
        }
        in_use[n] = 1;
        prefix_code[n] = static_cast<uint16_t>(w);
        code_key[n] = static_cast<uint16_t>(k);
        chain_next[n] = static_cast<uint16_t>(at);
        if (at != 0) chain_prev[at] = static_cast<uint16_t>(n);
        if (before != 0) {
            chain_next[before] = static_cast<uint16_t>(n);
            chain_prev[n] = static_cast<uint16_t>(before);
        } else {
            chain_head[h] = static_cast<uint16_t>(n);
            chain_prev[n] = static_cast<uint16_t>(~h);
        }
        w = c;
        if (!kReuse && cleared) {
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
    std::memset(chain_head, 0, sizeof chain_head);
    std::memset(in_use, 0, sizeof in_use);
    code_key[0] = kNoKey;
    std::memset(block, 0, sizeof block);
    block_pos = 0;
    bit_buffer = 0;
    bit_count = 0;
    shrink_trace = ShrinkTrace{};
}

}  // namespace

void shrink_file(uint32_t size) {
    if (!(settings.reduce_requested && settings.trial_text && compression.is_text == 1 && size >= 2048))
        put_text(msg_status_shrinking);
    start_file(size);

    bytes_fetched = static_cast<uint32_t>(input_left);
    if (input_left == 0) bytes_fetched = static_cast<uint32_t>(refill_input());
    if (input_left > 0) {
        unsigned w = *input_pos++;
        --input_left;
        if (parse_input<false>(w) == ParseEnd::reuse_mode_on) parse_input<true>(w);
        put_code(w);
        while (bit_count > 0) {
            block[block_pos++] = static_cast<uint8_t>(bit_buffer);
            bit_buffer >>= 8;
            bit_count = bit_count > 8 ? bit_count - 8 : 0;
        }
    }
    compression.packed_size += static_cast<uint32_t>(block_pos);
    spool_write(block, block_pos);

    shrink_trace.final_code_limit = static_cast<uint16_t>(code_limit);
    shrink_trace.final_code_size = static_cast<uint16_t>(code_size);
    compression.needed_version = 10;
    compression.added_flags = 0;
    compression.method_used = 1;
}
