// The shrink compressor: ZIP method 1, LZW with codes of 9 to 13 bits, the
// control code 256 (sub-code 1: one bit more, 2: partial clear) and string
// codes 257 to 8,191.
//
// The parse loop extends the current code w by one byte c at a time.  When
// the pair (w, c) is a code it becomes the new w; otherwise w is written, the
// pair gets a new code and c starts the next string.  The pairs are found in
// the dictionary of shrink_dictionary.h.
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
//    its reduced form, in the best-of-both trial);
//  - when the driver asks for it, shrinking stops in the same way once it is
//    proven that the whole stream can't be smaller than the file (the output
//    so far and the least the rest can cost), since the file will be stored.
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

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "archiver/compress/bit_writer.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/shrink_dictionary.h"
#include "archiver/compress/shrink_internal.h"
#include "archiver/store/buffers.h"
#include "messages.h"

thread_local constinit ShrinkTrace shrink_trace;

namespace {

constexpr unsigned kCodes = kShrinkCodes;
constexpr unsigned kFirstString = kShrinkFirstString;
constexpr unsigned kControl = 256;

thread_local ShrinkDictionary dictionary;

// The state of the file being shrunk, set for each file by start().
struct FileState {
    unsigned code_size;
    unsigned grow_threshold;
    unsigned code_limit;
    unsigned alloc_cursor;
    uint32_t ratio;
    uint32_t previous_ratio;
    uint32_t bytes_fetched;
    uint32_t file_size;
    uint64_t packed_total;  // bytes handed to the spool; packed_size saturates
    bool stop_without_gain;

    void start(uint32_t size, uint64_t packed_so_far, bool stop_without_gain) {
        code_size = 9;
        grow_threshold = 384;
        code_limit = kCodes;
        alloc_cursor = kFirstString;
        ratio = 0;
        previous_ratio = 0;
        bytes_fetched = 0;
        file_size = size;
        packed_total = packed_so_far;
        this->stop_without_gain = stop_without_gain;
    }
};

thread_local constinit FileState state{};

// Output: the bit writer fills block, which goes to the spool 1,024 bytes at
// a time.  The writer itself lives in shrink_file and the parse loop.
thread_local uint8_t block[kBitBlockSize];

// packed_size holds the count of bytes handed to the spool, up to the
// largest 32-bit value: a file just below 4 GB can give more than that, and
// the driver then stores it rather than trust a count that wrapped around.
void send_block(size_t n) {
    state.packed_total += n;
    compression.packed_size =
        state.packed_total < 0xFFFFFFFFu ? static_cast<uint32_t>(state.packed_total) : 0xFFFFFFFFu;
    spool_write(block, n);
}

// True when a block went to the spool.
inline bool pack_code(BitWriter& out, unsigned v, unsigned size) {
    out.add(v, size);
    if (!out.flush(block)) return false;
    send_block(kBitBlockSize);
    out.restart();
    return true;
}

// The final code.  It alone can be too wide for the current size; the size
// then grows without a look at the ratio.
void put_final_code(BitWriter& out, unsigned v) {
    for (;;) {
        unsigned limit = state.grow_threshold > 512 ? state.grow_threshold : 512;
        if (v < limit) break;
        pack_code(out, kControl, state.code_size);
        pack_code(out, 1, state.code_size);
        ++state.code_size;
        state.grow_threshold = limit * 2;
    }
    pack_code(out, v, state.code_size);
}

// Complete bytes of compressed data so far (the partly filled byte
// excluded), in 32-bit arithmetic like the ratio that uses it.
inline uint32_t bytes_written(const BitWriter& out) {
    return static_cast<uint32_t>(state.packed_total) + out.bytes_in_block();
}

void update_ratio(const BitWriter& out, uint32_t remaining) {
    state.previous_ratio = state.ratio;
    state.ratio = ((state.bytes_fetched - remaining) * 512u) / bytes_written(out);
}

// code_limit := the smallest power of two that is at least 2^code_size and
// above alloc_cursor, at most 8,192.
//
// No code in use is ever at or above the new limit, even when the limit
// falls.  A code in use was either given out since the last partial clear (or
// since the file began), and so lies below alloc_cursor, as allocation goes
// upwards from a clear; or it survived that clear as the prefix of another
// code, and a prefix was written, so it fits the code size, which only grows.
// Hence the chains hold only codes below code_limit, and the codes from the
// limit up are free and in no chain: the mark that a clear takes off the code
// at the limit is a free code's, and a cap that raises the limit again
// exposes only free codes.  A freed current code that the clear's first new
// code takes as its prefix stays below every later limit too, so it is given
// out again before the next clear marks it as that code's prefix.
void cap_dictionary(bool reuse_mode) {
    unsigned q = 1u << state.code_size;
    while (q <= state.alloc_cursor && q < kCodes) q <<= 1;
    if (reuse_mode && q > state.code_limit) shrink_trace.raised_after_clear = true;
    if (reuse_mode && q < state.code_limit) shrink_trace.lowered_after_clear = true;
    if (std::find(dictionary.in_use + q, dictionary.in_use + kCodes, 1) != dictionary.in_use + kCodes)
        shrink_trace.capped_below_code_in_use = true;
    state.code_limit = q;
    ++shrink_trace.caps;
}

// Runs while the code w about to be written is at or above grow_threshold.
// Takes the parse loop's bit writer and gives it back.
[[gnu::noinline]] BitWriter adjust_code_space(BitWriter out, unsigned w, uint32_t remaining, bool reuse_mode) {
    while (w >= state.grow_threshold) {
        unsigned p = 1u << state.code_size;
        if (state.grow_threshold < p) {
            // The first check, once per file.
            state.grow_threshold = p;
            if (state.file_size >= 24576 || compression.is_text == 1) continue;
            update_ratio(out, remaining);
            if (state.ratio >= 713) continue;
            cap_dictionary(reuse_mode);
            shrink_trace.first_check_limit = static_cast<uint16_t>(state.code_limit);
        } else {
            pack_code(out, kControl, state.code_size);
            pack_code(out, 1, state.code_size);
            ++state.code_size;
            state.grow_threshold = 1u << state.code_size;
            update_ratio(out, remaining);
            if (compression.is_text == 1) continue;
            if (state.ratio >= state.previous_ratio) continue;
            cap_dictionary(reuse_mode);
        }
    }
    return out;
}

// Every code below code_limit is in use: frees the leaves.  Returns false
// when there is none; the caller then writes the clear.
[[gnu::noinline]] bool partial_clear(unsigned current) {
    if (dictionary.free_leaves(state.code_limit) == 0) return false;
    if (current >= kFirstString && dictionary.in_use[current] == 0) shrink_trace.current_code_freed = true;
    state.alloc_cursor = kFirstString;
    ++shrink_trace.partial_clears;
    return true;
}

// The longest string a code can stand for that the parse can reach: a
// literal and then string codes, each the prefix of the next.  No code comes
// twice on such a path (the first repeat would make the two codes before it
// one code, and so on back to a literal that would be a string code), so a
// path holds at most the 7,935 string codes: 7,936 bytes.
constexpr uint64_t kLongestString = kCodes - kFirstString + 1;

// True when the whole stream is proven to come to at least the file's size,
// with the code w just written, the next byte taken (it starts the next
// string) and `left` bytes of the input buffer not yet taken.  The stream so
// far is `bits` long.  Whatever the rest of the file holds, it and the byte
// taken are coded by at least ceil(n / 7,936) more codes (the final code
// included: there is always one), n the number of those bytes, and each code
// takes at least the current code size, which never falls; control codes
// only add.  The stream's length in bytes is its bits rounded up, and the
// driver stores the file when that is not below the file's size.  (A file
// whose length on disk is not the size the scan saw is left out anyway.)
bool no_gain_left(const BitWriter& out, unsigned size, uint32_t left) {
    uint64_t bits = (state.packed_total + out.fill) * 8 + out.count;
    uint64_t taken = state.bytes_fetched - left;
    uint64_t to_code = taken < state.file_size ? state.file_size - taken + 1 : 1;
    uint64_t least = (to_code + kLongestString - 1) / kLongestString * size;
    return bits + least > (uint64_t{state.file_size} - 1) * 8;
}

enum class ParseEnd { end_of_file, reuse_mode_on, dictionary_spent, no_gain };

// The parse loop over the rest of the input, starting with the current code
// w.  The sequential variant allocates from alloc_cursor up and hands over
// to the reuse variant at the first partial clear.  The bit writer and the
// code size live in locals here: the writer is handed to the one call that
// writes codes and comes back from it, the code size is read again after it.
template <bool kReuse>
ParseEnd parse_input(unsigned& current, BitWriter& writer) {
    unsigned w = current;
    const uint8_t* p = input.pos;
    const uint8_t* end = p + input.left;
    BitWriter out = writer;
    unsigned size = state.code_size;
    unsigned threshold = state.grow_threshold;
    unsigned limit = state.code_limit;
    ParseEnd result;
    for (;;) {
        if (p == end) {
            input.pos = const_cast<uint8_t*>(p);
            input.left = 0;
            size_t got = refill_input();
            p = input.pos;
            end = p + got;
            if (got == 0) {
                result = ParseEnd::end_of_file;
                break;
            }
            state.bytes_fetched += static_cast<uint32_t>(got);
        }
        unsigned c = *p++;
        ShrinkPlace place = dictionary.find(w, c);
        if (place.found()) {
            w = place.code();
            continue;
        }

        if (w >= threshold) {
            out = adjust_code_space(out, w, static_cast<uint32_t>(end - p), kReuse);
            size = state.code_size;
            threshold = state.grow_threshold;
            limit = state.code_limit;
        }
        // Checked once a block is full, so the test costs nothing per code.
        if (pack_code(out, w, size) && state.stop_without_gain &&
            no_gain_left(out, size, static_cast<uint32_t>(end - p))) {
            result = ParseEnd::no_gain;
            break;
        }

        unsigned n;
        bool cleared = false;
        if (!kReuse && state.alloc_cursor < limit) {
            n = state.alloc_cursor++;
        } else {
            n = kReuse ? dictionary.lowest_free(state.alloc_cursor) : limit;
            if (n >= limit) {
                if (!partial_clear(w)) {
                    result = ParseEnd::dictionary_spent;
                    break;
                }
                pack_code(out, kControl, size);
                pack_code(out, 2, size);
                cleared = true;
                n = dictionary.lowest_free(state.alloc_cursor);
            }
            state.alloc_cursor = n + 1;
        }
        if (cleared) {
            // The clear may have unlinked codes around the insertion point.
            if (n == w) shrink_trace.own_prefix = true;
            place = dictionary.find(w, c);
        }
        dictionary.insert(place, n, w);
        w = c;
        if (!kReuse && cleared) {
            result = ParseEnd::reuse_mode_on;
            break;
        }
    }
    input.pos = const_cast<uint8_t*>(p);
    input.left = static_cast<size_t>(end - p);
    writer = out;
    current = w;
    return result;
}

}  // namespace

const ShrinkDictionary& shrink_dictionary() { return dictionary; }

namespace {

void start_file(uint32_t size, bool stop_without_gain) {
    state.start(size, compression.packed_size, stop_without_gain);  // packed_size is 0 under the contract
    dictionary.reset();
    shrink_trace = ShrinkTrace{};
}

}  // namespace

void shrink_file(uint32_t size, bool stop_without_gain) {
    if (!(settings.reduce_requested && settings.trial_text && compression.is_text == 1 && size >= 2048)) {
        put_status_word(msg_status_shrinking);
    }
    start_file(size, stop_without_gain);

    BitWriter out;
    state.bytes_fetched = static_cast<uint32_t>(input.left);
    if (input.left == 0) state.bytes_fetched = static_cast<uint32_t>(refill_input());
    if (input.left > 0) {
        unsigned w = *input.pos++;
        --input.left;
        ParseEnd end = parse_input<false>(w, out);
        if (end == ParseEnd::reuse_mode_on) end = parse_input<true>(w, out);
        if (end == ParseEnd::dictionary_spent || end == ParseEnd::no_gain) {
            if (end == ParseEnd::dictionary_spent) shrink_trace.dictionary_spent = true;
            if (end == ParseEnd::no_gain) shrink_trace.stopped_without_gain = true;
            compression.unusable = 1;
            while (refill_input() != 0) {
            }
        } else {
            put_final_code(out, w);
        }
        out.finish(block);
    }
    send_block(out.fill);

    shrink_trace.final_code_limit = static_cast<uint16_t>(state.code_limit);
    shrink_trace.final_code_size = static_cast<uint16_t>(state.code_size);
    compression.needed_version = 10;
    compression.added_flags = 0;
    compression.method_used = 1;
}
