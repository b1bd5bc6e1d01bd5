// libunhoard's face: parameters, the decoder's one block, the loop that
// hands the window out to the caller and runs the method between, stored
// data, the error texts and the version.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unhoard/decode/lib_internal.h"

using namespace unhoard_lib;

namespace {

// Drives one decoder from a caller's record to its release. The record is checked and copied
// before any memory is sized or allocated, and later steps use that copy. Each unhoard_decode call
// goes as far as the given input and output room allow and moves the caller's pointers and counts,
// so it is repeated while it returns UNHOARD_OK. Compressed methods write to a window whose bytes
// from d.start to d.pos are still owed to the caller and must go out before the window can slide;
// stored data skips the window. Any other result is kept in d.status and ends decoding, while the
// totals, message and release still work.
constexpr size_t kAlign = 16;

// Rounds up to a multiple of kAlign, so the method's state, which follows in the same block,
// begins at an aligned offset: 200 bytes would become (200 + 15) / 16 * 16 = 208.
size_t header_size() { return (sizeof(unhoard_decoder) + kAlign - 1) / kAlign * kAlign; }

void* plain_alloc(void*, size_t size) { return std::malloc(size); }
void plain_free(void*, void* block) { std::free(block); }

// The caller's record read into `p`: its own fields over the defaults.
int read_params(const unhoard_params* given, unhoard_params& p) {
    // Comes first so that `p` is filled on every return, and so that fields beyond the end of a
    // shorter record keep their defaults.
    unhoard_params_init(&p);
    if (given == nullptr) return UNHOARD_E_ARGUMENT;
    // A record may stop right before output_limit, which then stays at no limit; anything shorter
    // is refused.
    if (given->size < offsetof(unhoard_params, output_limit)) return UNHOARD_E_PARAMS;
    const size_t known = given->size < sizeof p ? given->size : sizeof p;
    std::memcpy(&p, given, known);
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    // A record longer than the one known here passes only if its extra bytes are all zero.
    // Otherwise a setting this code can't honour would be dropped silently.
    for (size_t i = sizeof p; i < given->size; ++i)
        if (bytes[i] != 0) return UNHOARD_E_PARAMS;
    // The copy above brought in the caller's size; from here `p` is a full record.
    p.size = sizeof p;
    // The two functions come as a pair: a block from one allocator must not be given to another's
    // free.
    if ((p.alloc == nullptr) != (p.free == nullptr)) return UNHOARD_E_PARAMS;
    if (p.alloc == nullptr) {
        p.alloc = plain_alloc;
        p.free = plain_free;
        p.opaque = nullptr;
    }
    if (p.method > 6) return UNHOARD_E_METHOD;
    // The reducing loop ends only when d.remaining has counted down to 0, so it can't do without a
    // real size.
    if (p.method >= 2 && p.uncompressed_size == UNHOARD_SIZE_UNKNOWN) return UNHOARD_E_SIZE;
    return UNHOARD_OK;
}

size_t state_size(unsigned method) {
    if (method == 0) return 0;
    if (method == 1) return shrink_state_size();
    if (method <= 5) return reduce_state_size();
    return implode_state_size();
}

// Hands out what the window holds, up to the room and the limit.
int deliver(unhoard_decoder& d, unsigned char** out, size_t* out_left) {
    // A null *out is fine with an empty window or no room, since nothing is copied then.
    size_t n = d.pos - d.start;
    if (n == 0) return UNHOARD_OK;
    if (n > *out_left) n = *out_left;
    // Can't wrap: n is capped by this difference here and in decode_stored, so total_out never
    // exceeds the limit.
    const uint64_t allowed = d.params.output_limit - d.total_out;
    if (n > allowed) n = static_cast<size_t>(allowed);
    if (n > 0) {
        std::memcpy(*out, d.window + d.start, n);
        *out += n;
        *out_left -= n;
        d.start += n;
        d.total_out += n;
    }
    // Reaching the limit is no error in itself, only having bytes left over is. With a limit of
    // 100, an output of 100 bytes passes; with 101, the first 100 are handed out and then this
    // fails.
    if (d.start < d.pos && d.total_out == d.params.output_limit) return fail(d, UNHOARD_E_LIMIT, d.total_out);
    return UNHOARD_OK;
}

int decode_stored(unhoard_decoder& d, const unsigned char** in, size_t* in_left, unsigned char** out, size_t* out_left,
                  bool input_ends) {
    // Each pass copies the largest run that input, room, size and limit permit; the pass that
    // can't move a byte works out why.
    for (;;) {
        if (d.remaining == 0) return UNHOARD_END;
        size_t n = *in_left < *out_left ? *in_left : *out_left;
        if (n > d.remaining) n = static_cast<size_t>(d.remaining);
        const uint64_t allowed = d.params.output_limit - d.total_out;
        if (n > allowed) n = static_cast<size_t>(allowed);
        if (n == 0) {
            // Input, room and d.remaining are all above 0 here, so only the limit can have made n
            // zero.
            if (*in_left > 0 && *out_left > 0) return fail(d, UNHOARD_E_LIMIT, d.total_out);
            // Without a known size the end of the input is the end of the data; with one,
            // d.remaining is still above 0 and bytes are lacking.
            if (*in_left == 0 && input_ends) {
                if (d.size == UNHOARD_SIZE_UNKNOWN) return UNHOARD_END;
                d.phase = phase_data;
                return fail(d, UNHOARD_E_INPUT_ENDED);
            }
            return UNHOARD_OK;
        }
        std::memcpy(*out, *in, n);
        *in += n;
        *in_left -= n;
        *out += n;
        *out_left -= n;
        d.total_in += n;
        d.total_out += n;
        // With an unknown size d.remaining stays at UINT64_MAX, so the test at the top of the loop
        // doesn't end the copy.
        if (d.size != UNHOARD_SIZE_UNKNOWN) d.remaining -= n;
    }
}

int decode(unhoard_decoder& d, const unsigned char** in, size_t* in_left, unsigned char** out, size_t* out_left,
           bool input_ends) {
    if (d.params.method == 0) return decode_stored(d, in, in_left, out, out_left, input_ends);
    // Picks up the bits left over from the previous call; they are stored back in the decoder
    // below.
    Bits bits{*in, *in + *in_left, d.bit_buffer, d.bit_count};
    int r = UNHOARD_OK;
    for (;;) {
        // What is decoded goes out in whole chunks, and at the end.
        if (d.flush_due) {
            // The order of these steps matters: owed bytes go out first, then a held-back error or
            // the end is reported, and only then does the method run again.
            r = deliver(d, out, out_left);
            // With the output full r is still UNHOARD_OK and flush_due stays set, so the next call
            // resumes here and not in the method.
            if (r != UNHOARD_OK || d.start < d.pos) break;  // an error, or the output is full
            d.flush_due = false;
        }
        if (d.pending_error) {
            r = d.pending_error;
            break;
        }
        if (d.decoded) {
            r = UNHOARD_END;
            break;
        }
        const int run = d.run(d, bits, input_ends);
        // An error from the method ends the call at once; what the window still holds is not
        // handed out.
        if (run < 0) {
            r = run;
            break;
        }
        // The method stopped for want of window space. It slides the window on its next run, but
        // only once d.start has caught up with d.pos.
        if (run == run_full) {
            d.flush_due = true;
        } else if (run == run_done) {
            d.decoded = d.flush_due = true;
        } else if (run == run_short) {
            // More input may follow, so this returns UNHOARD_OK and decoded bytes wait in the
            // window. A call can therefore use up input and produce nothing.
            if (!input_ends) break;
            // The phase goes in as the first detail and the old first detail as the second, where
            // unhoard_decoder_message looks for the number of the tree that was cut short.
            r = fail(d, UNHOARD_E_INPUT_ENDED, static_cast<uint64_t>(d.phase), d.detail[0]);
            // Shrunk data cut between codes: every byte decoded goes out
            // before the error, as with stored data.
            if (d.params.method != 1 || d.phase != phase_data) break;
            // Holding the error back and resetting r sends the loop round to the flush. If the
            // output fills first, this call returns UNHOARD_OK and a later one reports the error.
            d.pending_error = r;
            d.flush_due = true;
            r = UNHOARD_OK;
        }
    }
    // Counts every byte the reader has moved past, including those whose bits still wait in the
    // buffer, so the caller must not pass them again. It has to be taken before *in moves.
    const size_t used = static_cast<size_t>(bits.next - *in);
    *in = bits.next;
    *in_left -= used;
    d.total_in += used;
    d.bit_buffer = bits.buffer;
    d.bit_count = bits.count;
    return r;
}

void put(char*& at, char* end, const char* text) {
    while (*text && at < end) *at++ = *text++;
}

const char* tree_name(uint64_t which) { return which == 0 ? "literal" : which == 1 ? "length" : "distance"; }

}  // namespace

extern "C" {

UNHOARD_API unsigned unhoard_version(void) { return UNHOARD_VERSION_NUMBER; }
UNHOARD_API const char* unhoard_version_string(void) { return UNHOARD_VERSION_STRING; }

UNHOARD_API void unhoard_params_init(unhoard_params* params) {
    if (params == nullptr) return;
    // Zero also means method 0, stored data, and null alloc and free, which read_params replaces
    // with malloc and free.
    std::memset(params, 0, sizeof *params);
    params->size = sizeof *params;
    params->uncompressed_size = UNHOARD_SIZE_UNKNOWN;
    params->output_limit = UNHOARD_NO_LIMIT;
}

UNHOARD_API const char* unhoard_error_text(int code) {
    switch (code) {
        case UNHOARD_OK: return "more to come";
        case UNHOARD_END: return "the stream is complete";
        case UNHOARD_E_PARAMS: return "a parameter record this library can't take";
        case UNHOARD_E_METHOD: return "a method this library does not decode";
        case UNHOARD_E_SIZE: return "reduced and imploded data need the uncompressed size";
        case UNHOARD_E_MEMORY: return "out of memory";
        case UNHOARD_E_LIMIT: return "the output would pass its limit";
        case UNHOARD_E_FINISHED: return "the decoder has already ended";
        case UNHOARD_E_ARGUMENT: return "a null pointer where one is needed";
        case UNHOARD_E_INPUT_ENDED: return "the input ends before the stream does";
        case UNHOARD_E_PAST_SIZE: return "the data runs past the uncompressed size";
        case UNHOARD_E_SHRINK_SUBCODE: return "an unknown sub-code after code 256";
        case UNHOARD_E_SHRINK_CODE_SIZE: return "the code size grows beyond 13 bits";
        case UNHOARD_E_SHRINK_EARLY_CLEAR: return "a partial clear before the first code";
        case UNHOARD_E_SHRINK_FIRST_CODE: return "the first code is not a byte";
        case UNHOARD_E_SHRINK_CODE: return "a code that is not in the table";
        case UNHOARD_E_SHRINK_CHAIN: return "a code not in the table in a prefix chain";
        case UNHOARD_E_SHRINK_LOOP: return "a looping prefix chain";
        case UNHOARD_E_REDUCE_SET: return "a follower set of more than 32 members";
        case UNHOARD_E_REDUCE_INDEX: return "an index past the end of a follower set";
        case UNHOARD_E_IMPLODE_TREE_LONG: return "a tree describes more values than it has";
        case UNHOARD_E_IMPLODE_TREE_SHORT: return "a tree describes fewer values than it has";
        case UNHOARD_E_IMPLODE_TREE_FULL: return "a tree has more codes than its lengths allow";
        case UNHOARD_E_IMPLODE_TREE_GAPS: return "a tree leaves codes unused (it is not complete)";
        default: return "";
    }
}

UNHOARD_API size_t unhoard_decoder_memory(const unhoard_params* params) {
    unhoard_params p;
    if (read_params(params, p) != UNHOARD_OK) return 0;
    // The same sum that unhoard_decoder_new asks of the allocator; 0 stands for a record that is
    // refused.
    return header_size() + state_size(p.method);
}

UNHOARD_API int unhoard_decoder_new(const unhoard_params* params, unhoard_decoder** decoder) {
    if (decoder == nullptr) return UNHOARD_E_ARGUMENT;
    *decoder = nullptr;
    unhoard_params p;
    if (int r = read_params(params, p)) return r;
    void* block = p.alloc(p.opaque, header_size() + state_size(p.method));
    if (block == nullptr) return UNHOARD_E_MEMORY;
    auto* d = static_cast<unhoard_decoder*>(block);
    // Clears the header only. The state behind it holds whatever the allocator left until the
    // method's setup fills in what it relies on.
    std::memset(d, 0, sizeof *d);
    d->params = p;
    d->size = p.uncompressed_size;
    d->remaining = p.uncompressed_size;  // UINT64_MAX when unknown: never reached
    // The state lies inside the same block, so a single free releases both.
    d->state = static_cast<unsigned char*>(block) + header_size();
    if (p.method == 1)
        shrink_setup(*d);
    else if (p.method >= 2 && p.method <= 5)
        reduce_setup(*d);
    else if (p.method == 6)
        implode_setup(*d);
    *decoder = d;
    return UNHOARD_OK;
}

UNHOARD_API int unhoard_decode(unhoard_decoder* d, const unsigned char** in, size_t* in_left, unsigned char** out,
                               size_t* out_left, int input_ends) {
    // Checked before d.status is touched: a call refused here leaves the decoder usable. A null
    // *in or *out is accepted when its count is 0.
    if (d == nullptr || in == nullptr || in_left == nullptr || out == nullptr || out_left == nullptr ||
        (*in == nullptr && *in_left > 0) || (*out == nullptr && *out_left > 0))
        return UNHOARD_E_ARGUMENT;
    // UNHOARD_END is kept in d.status too, so a call after a normal end is refused like one after
    // an error.
    if (d->status != 0) return UNHOARD_E_FINISHED;
    const int r = decode(*d, in, in_left, out, out_left, input_ends != 0);
    if (r != UNHOARD_OK) d->status = r;
    return r;
}

UNHOARD_API uint64_t unhoard_decoder_total_out(const unhoard_decoder* d) { return d ? d->total_out : 0; }
UNHOARD_API uint64_t unhoard_decoder_total_in(const unhoard_decoder* d) { return d ? d->total_in : 0; }

UNHOARD_API size_t unhoard_decoder_message(const unhoard_decoder* d, char* text, size_t size) {
    char b[200];
    b[0] = 0;
    const unsigned long long a = d ? d->detail[0] : 0, c = d ? d->detail[1] : 0, e = d ? d->detail[2] : 0;
    // Counts bytes decoded, which can be ahead of total_out while the window holds some not yet
    // handed out.
    const unsigned long long decoded = d ? d->size - d->remaining : 0, whole = d ? d->size : 0;
    switch (d ? d->error : 0) {
        case 0: break;
        // d.phase, set as decoding went along, tells which part of the data was being read when
        // the input ran out.
        case UNHOARD_E_INPUT_ENDED:
            if (d->phase == phase_tree)
                std::snprintf(b, sizeof b, "the %s tree is cut short", tree_name(c));
            else if (d->phase == phase_table)
                std::snprintf(b, sizeof b, "the follower-set table is cut short");
            else if (d->phase == phase_after_256)
                std::snprintf(b, sizeof b, "the data ends after control code 256");
            else if (d->params.method <= 1)
                std::snprintf(b, sizeof b, "the data ends after %llu of %llu bytes", decoded, whole);
            else
                std::snprintf(b, sizeof b, "the data ends %llu bytes into %llu", decoded, whole);
            break;
        case UNHOARD_E_PAST_SIZE:
            std::snprintf(b, sizeof b, "the %s runs past the entry's size of %llu bytes",
                          d->params.method == 1 ? "data" : "last copy", a);
            break;
        case UNHOARD_E_LIMIT: std::snprintf(b, sizeof b, "the output passes its limit of %llu bytes", a); break;
        case UNHOARD_E_SHRINK_SUBCODE: std::snprintf(b, sizeof b, "unknown sub-code %llu after code 256", a); break;
        case UNHOARD_E_SHRINK_CODE: std::snprintf(b, sizeof b, "code %llu is not in the table", a); break;
        case UNHOARD_E_SHRINK_CHAIN:
            std::snprintf(b, sizeof b, "code %llu has code %llu, which is not in the table, in its prefix chain", a, c);
            break;
        case UNHOARD_E_SHRINK_LOOP: std::snprintf(b, sizeof b, "code %llu has a looping prefix chain", a); break;
        case UNHOARD_E_IMPLODE_TREE_LONG:
            std::snprintf(b, sizeof b, "the %s tree describes more than its %llu values", tree_name(a), c);
            break;
        case UNHOARD_E_IMPLODE_TREE_SHORT:
            std::snprintf(b, sizeof b, "the %s tree describes %llu of its %llu values", tree_name(a), c, e);
            break;
        case UNHOARD_E_IMPLODE_TREE_FULL:
            std::snprintf(b, sizeof b, "the %s tree has more codes than its lengths allow", tree_name(a));
            break;
        case UNHOARD_E_IMPLODE_TREE_GAPS:
            std::snprintf(b, sizeof b, "the %s tree leaves codes unused (it is not complete)", tree_name(a));
            break;
        default: std::snprintf(b, sizeof b, "%s", unhoard_error_text(d->error)); break;
    }
    // The full length without the closing zero, even when the text is cut. Calling with size 0
    // leaves `text` alone, so it may be null, and the result plus 1 is the room needed.
    const size_t need = std::strlen(b);
    if (size > 0) {
        char* at = text;
        // One byte is kept back for the closing zero: with size 10 at most 9 characters are
        // copied.
        put(at, text + size - 1, b);
        *at = 0;
    }
    return need;
}

UNHOARD_API void unhoard_decoder_free(unhoard_decoder* d) {
    if (d == nullptr) return;
    // The free function and its opaque value are stored in the block about to go, so they are
    // copied out first.
    const unhoard_params p = d->params;
    p.free(p.opaque, d);
}

UNHOARD_API int unhoard_decode_all(const unhoard_params* params, const unsigned char* in, size_t in_size,
                                   unsigned char* out, size_t out_size, size_t* produced) {
    if (produced) *produced = 0;
    unhoard_decoder* d;
    int r = unhoard_decoder_new(params, &d);
    if (r != UNHOARD_OK) return r;
    unsigned char* at = out;
    size_t room = out_size;
    // `in` and `in_size` are this function's own copies, so the caller's values don't move.
    r = unhoard_decode(d, &in, &in_size, &at, &room, 1);
    // Still more to come with the output full: it needs more room.
    if (r == UNHOARD_OK) r = UNHOARD_E_LIMIT;
    // Set after a failure as well: it tells how many bytes at `out` were written before the error.
    if (produced) *produced = static_cast<size_t>(at - out);
    unhoard_decoder_free(d);
    return r;
}

}  // extern "C"
