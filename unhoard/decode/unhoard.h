/* libunhoard: decoders for the oldest ZIP methods as a C library.
 *
 *   0  stored       the bytes as they are
 *   1  shrunk       adaptive LZW with partial clearing
 *   2-5 reduced     follower sets and a 4 kB window, factor 1 to 4
 *   6  imploded     4 or 8 kB window, two or three Shannon-Fano trees
 *
 * Method 8 (deflated) is not here: zlib reads it, and every reader that
 * could use this library has zlib already.
 *
 * A decoder is one object per stream, made from a parameter record, fed
 * the caller's input and output buffers of any size (one byte will do)
 * until it says the stream is complete, then freed.  The library keeps no
 * global state: any number of decoders may run at once in as many threads,
 * as long as each decoder is used by one thread at a time.  It allocates
 * once per decoder, through the caller's hooks when given, exactly
 * unhoard_decoder_memory() bytes, and never after unhoard_decoder_new().
 *
 *   unhoard_params p;
 *   unhoard_decoder *d;
 *   unhoard_params_init(&p);
 *   p.method = 1;
 *   p.uncompressed_size = size;          (from the entry's header)
 *   if (unhoard_decoder_new(&p, &d) != UNHOARD_OK) ...
 *   for (;;) {
 *       (refill `in`/`in_left` when empty; empty `out` when full)
 *       int r = unhoard_decode(d, &in, &in_left, &out, &out_left, last_input);
 *       if (r == UNHOARD_END) break;       (every byte is out)
 *       if (r < 0) { fprintf(stderr, "%s\n", unhoard_error_text(r)); break; }
 *   }
 *   unhoard_decoder_free(d);
 *
 * Nothing crosses the boundary but plain C: no exceptions, no callbacks
 * other than the allocation hooks.  The library checks no CRC-32: the
 * caller has one at hand (zlib's crc32()) and knows the entry's.
 */
#ifndef UNHOARD_H
#define UNHOARD_H

#include <stddef.h>
#include <stdint.h>

#if defined(UNHOARD_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define UNHOARD_API __attribute__((visibility("default")))
#else
#define UNHOARD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; unhoard_version() gives the library's.  The
 * major version is the shared library's soname: it changes only when a
 * program built against an older header would no longer work. */
#define UNHOARD_VERSION_MAJOR 1
#define UNHOARD_VERSION_MINOR 0
#define UNHOARD_VERSION_PATCH 0
#define UNHOARD_VERSION_NUMBER (UNHOARD_VERSION_MAJOR * 10000 + UNHOARD_VERSION_MINOR * 100 + UNHOARD_VERSION_PATCH)
#define UNHOARD_VERSION_STRING "1.0.0"

/* UNHOARD_VERSION_NUMBER of the library linked. */
UNHOARD_API unsigned unhoard_version(void);
UNHOARD_API const char *unhoard_version_string(void);

/* No size given: shrunk and stored data only (see uncompressed_size). */
#define UNHOARD_SIZE_UNKNOWN UINT64_MAX
#define UNHOARD_NO_LIMIT UINT64_MAX

typedef struct unhoard_params {
    /* sizeof(unhoard_params) as the caller was built: fields that a later
     * version adds go at the end, and a record that stops before them gets
     * their defaults.  Bytes past the fields this version knows must be
     * zero.  unhoard_params_init() sets it. */
    size_t size;
    /* The ZIP compression method: 0 to 6 (2 to 5 carry the reduce factor
     * 1 to 4). */
    unsigned method;
    /* The entry's general-purpose bit flag: imploded data reads bit 1 (an
     * 8 kB window, else 4 kB) and bit 2 (a literal tree, else plain
     * literals); the other bits are ignored. */
    unsigned flags;
    /* The uncompressed size from the entry's header.  Reduced and imploded
     * data have no end mark: they need it.  Shrunk data given no size ends
     * where the input ends with fewer bits left than a code; stored data
     * given no size is all the input. */
    uint64_t uncompressed_size;
    /* The most bytes the decoder may produce; UNHOARD_E_LIMIT past it. */
    uint64_t output_limit;
    /* Allocation hooks, both or neither (then malloc and free).  `opaque`
     * goes to each call. */
    void *(*alloc)(void *opaque, size_t size);
    void (*free)(void *opaque, void *block);
    void *opaque;
} unhoard_params;

/* Fills `params` with the defaults: its size, method 0, no flags, size
 * unknown, no limit, malloc and free. */
UNHOARD_API void unhoard_params_init(unhoard_params *params);

/* What unhoard_decode() returns, and the other calls that give a code. */
enum {
    UNHOARD_OK = 0,  /* more to come: the input is used up or the output full */
    UNHOARD_END = 1, /* the stream is complete and every byte of it is out */

    /* The caller's part. */
    UNHOARD_E_PARAMS = -1,   /* a parameter record this library can't take */
    UNHOARD_E_METHOD = -2,   /* a method this library does not decode */
    UNHOARD_E_SIZE = -3,     /* reduced or imploded data needs its size */
    UNHOARD_E_MEMORY = -4,   /* the allocation failed */
    UNHOARD_E_LIMIT = -5,    /* the output would pass output_limit */
    UNHOARD_E_FINISHED = -6, /* the decoder already ended (with UNHOARD_END or an error) */
    UNHOARD_E_ARGUMENT = -7, /* a null pointer given where one is needed */

    /* The input ended (the caller said so) before the stream did. */
    UNHOARD_E_INPUT_ENDED = -10,

    /* Bad data, by what is wrong. */
    UNHOARD_E_PAST_SIZE = -20,          /* the data makes more than the uncompressed size */
    UNHOARD_E_SHRINK_SUBCODE = -30,     /* a sub-code after code 256 that is not 1 or 2 */
    UNHOARD_E_SHRINK_CODE_SIZE = -31,   /* the code size grows beyond 13 bits */
    UNHOARD_E_SHRINK_EARLY_CLEAR = -32, /* a partial clear before the first code */
    UNHOARD_E_SHRINK_FIRST_CODE = -33,  /* the first code is not a byte */
    UNHOARD_E_SHRINK_CODE = -34,        /* a code that is not in the table */
    UNHOARD_E_SHRINK_CHAIN = -35,       /* a free code in a code's prefix chain */
    UNHOARD_E_SHRINK_LOOP = -36,        /* a prefix chain that loops */
    UNHOARD_E_REDUCE_SET = -40,         /* a follower set of more than 32 bytes */
    UNHOARD_E_REDUCE_INDEX = -41,       /* an index past the end of a follower set */
    UNHOARD_E_IMPLODE_TREE_LONG = -50,  /* a tree describes more values than it has */
    UNHOARD_E_IMPLODE_TREE_SHORT = -51, /* a tree describes fewer values than it has */
    UNHOARD_E_IMPLODE_TREE_FULL = -52,  /* a tree has more codes than its lengths allow */
    UNHOARD_E_IMPLODE_TREE_GAPS = -53   /* a tree leaves codes unused */
};

/* A fixed text for each code above ("" for none of them); never null. */
UNHOARD_API const char *unhoard_error_text(int code);

/* Memory, per method: the bytes one decoder of these parameters allocates,
 * in one block, whatever the entry's size; 0 when the parameters are not
 * taken.  With this version on 64-bit Linux: stored 192 bytes, shrunk
 * 147,688, reduced 78,948, imploded 79,236 (each the decoder's record and
 * its tables; 64 kB of each is the window of output not yet handed out). */
UNHOARD_API size_t unhoard_decoder_memory(const unhoard_params *params);

typedef struct unhoard_decoder unhoard_decoder;

/* Makes a decoder; *decoder is null on any error. */
UNHOARD_API int unhoard_decoder_new(const unhoard_params *params, unhoard_decoder **decoder);

/* Decodes from [*in, *in + *in_left) into [*out, *out + *out_left) and
 * moves both past what it used.  It returns UNHOARD_OK once it has taken
 * all the input or filled the output: call again with more of either
 * (a call with neither is harmless).  It holds the bits of an unfinished
 * code itself, so every call takes all the input it is given until the
 * stream is complete.  The output comes in chunks of 64 kB as they fill
 * (and as much of one as the room takes), and the rest once the stream is
 * complete.  `input_ends` nonzero says that no input follows
 * what is given: a stream that needs more is then UNHOARD_E_INPUT_ENDED.
 * UNHOARD_END: every byte is out; input past the stream's end is left
 * in *in.  After UNHOARD_END or an error, further calls give
 * UNHOARD_E_FINISHED.  The bytes handed out before an error are the
 * stream's up to where it went wrong, less what was decoded since the last
 * 64 kB chunk; stored and shrunk data cut short between codes hand out
 * every byte decoded (as many calls as the room needs) before
 * UNHOARD_E_INPUT_ENDED. */
UNHOARD_API int unhoard_decode(unhoard_decoder *decoder, const unsigned char **in, size_t *in_left, unsigned char **out,
                               size_t *out_left, int input_ends);

/* Bytes produced (handed out) and taken so far. */
UNHOARD_API uint64_t unhoard_decoder_total_out(const unhoard_decoder *decoder);
UNHOARD_API uint64_t unhoard_decoder_total_in(const unhoard_decoder *decoder);

/* The last error said whole, with its figures ("the data ends 3 bytes into
 * 8", "code 300 is not in the table"), into `text` (always ended by a 0
 * when `size` > 0, cut to fit); returns the length it needs.  "" when
 * there is no error. */
UNHOARD_API size_t unhoard_decoder_message(const unhoard_decoder *decoder, char *text, size_t size);

/* Frees the decoder (null is fine). */
UNHOARD_API void unhoard_decoder_free(unhoard_decoder *decoder);

/* One call for data all in memory: decodes `in` into `out`, which must
 * hold the whole output.  *produced (when not null) is set to the bytes
 * written.  Returns UNHOARD_END when the stream is complete, an error
 * otherwise (UNHOARD_E_LIMIT when `out` is too small). */
UNHOARD_API int unhoard_decode_all(const unhoard_params *params, const unsigned char *in, size_t in_size,
                                   unsigned char *out, size_t out_size, size_t *produced);

#ifdef __cplusplus
}
#endif

#endif
