// libunhoard through its C header: every method giving the same bytes in
// one call and streamed in buffers of any size (one byte, zero-length calls
// between), on streams that hoardex's compressors and the tests' implode
// encoder made, each also read by an independent decoder (the tests'
// decoders, or unzip and 7zz for the table of imploded forms); the memory
// a decoder takes, counted through the allocation hooks, against what the
// header states; every error its own code and text, input that ends told
// from bad data; the parameter record's size rule; decoders side by side
// in threads.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/decoders/unreduce.h"
#include "tests/decoders/unshrink.h"
#include "tests/support/bit_pack.h"
#include "tests/support/compress_harness.h"
#include "tests/support/data_gen.h"
#include "tests/support/harness.h"
#include "tests/support/implode_cases.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "unhoard/decode/unhoard.h"

// The pattern names the first test below by a prefix of its name, so a rename there has to be
// carried over here.
SLOW_TESTS("Library.StreamedInBuffersOfAnySize*");

namespace {

// One decoder input with the bytes it must give. In `streams()`, `method` is 0 for stored, 1 for
// shrunk, 2 to 5 for reduced by factor 1 to 4, and 6 for imploded; `flags` is passed only for
// imploded data.
struct Stream {
    std::string name;
    unsigned method;
    unsigned flags;
    Bytes data;
    Bytes content;
};

// Gives exactly `n` bytes, the first third random and the rest text: 90000 becomes 30000 random
// bytes followed by 60000 of text. The text takes the next seed.
Bytes mixed(size_t n, uint32_t seed) {
    Bytes b = random_bytes(n / 3, seed);
    Bytes t = text_bytes(n - n / 3, seed + 1);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Streams of every method, each checked against an independent decoder.
const std::vector<Stream>& streams() {
    // Built once, by whichever test asks first, so a failed EXPECT in here is reported under that
    // test. The order of the first entries matters: `EveryErrorHasItsCodeAndItsText` takes index 1
    // as a large shrunk stream.
    static const std::vector<Stream> all = [] {
        std::vector<Stream> v;
        const Bytes inputs[] = {text_bytes(150000, 3), mixed(90000, 7), few_valued(70000, 2, 9)};
        for (size_t i = 0; i < std::size(inputs); ++i) {
            const std::string n = std::to_string(i);
            v.push_back({"stored " + n, 0, 0, inputs[i], inputs[i]});
            CompressRun s = run_shrink(inputs[i], i != 1);
            EXPECT_EQ(s.method, 1u);
            UnshrinkResult us = unshrink(s.output, static_cast<long long>(inputs[i].size()));
            EXPECT_TRUE(us.ok && us.output == inputs[i]) << "shrunk " << n << ": " << us.error;
            v.push_back({"shrunk " + n, 1, 0, s.output, inputs[i]});
            // Factors 1 to 4 are methods 2 to 5, hence `1 + factor` below.
            for (int factor = 1; factor <= 4; ++factor) {
                CompressRun r = run_reduce(inputs[i], factor, i != 1);
                UnreduceResult ur = unreduce(r.output, factor, inputs[i].size());
                EXPECT_TRUE(ur.ok && ur.output == inputs[i]) << "reduced " << n << ": " << ur.error;
                v.push_back({"reduced-" + std::to_string(factor) + " " + n, static_cast<unsigned>(1 + factor), 0,
                             r.output, inputs[i]});
            }
        }
        // The table of forms, each stream read byte for byte by unzip and 7zz
        // (implode_readers_test).
        for (const ImplodeCase& c : implode_cases())
            v.push_back({"imploded " + c.name, 6, c.form.flags(), c.stream.data, c.stream.content});
        // Two streams from the tests' decoder's own tables of code chains.
        v.push_back({"shrunk chain", 1, 0,
                     pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {258, 9}, {256, 9}, {2, 9}, {'x', 9}, {257, 9}}),
                     Bytes{'a', 'b', 'c', 'b', 'c', 'x', 'x', 'x', 'x'}});
        // How the chain stream just added reads: a, b, c and 258 ("bc") fill codes 257 to 259, and
        // the partial clear (256, 2) frees all three. Then x puts the pair (258, x) in 257
        // although 258 is free. Reading 257 next first gives 258 to x and the byte that follows,
        // so 258 is "xx" and 257 is "xxx", which makes four x at the end.
        return v;
    }();
    // The vector is never changed after it is built, so tests may keep pointers into it and
    // threads may read it without a lock.
    return all;
}

// The init call has to come first: it fills in the record's own size and the defaults, which the
// lines after it then override. The true size is given for every method, since reduced and
// imploded data are refused without one.
unhoard_params params_of(const Stream& s) {
    unhoard_params p;
    unhoard_params_init(&p);
    p.method = s.method;
    p.flags = s.flags;
    p.uncompressed_size = s.content.size();
    return p;
}

// `message` stays empty when the decoder could not be created, as there is then none to ask.
struct Decoded {
    int status = 0;
    Bytes out;
    std::string message;
};

// Streams `data` through a decoder, the input in pieces of in_piece(k) and
// the output in room of out_piece(k) bytes at the k-th call.
template <typename In, typename Out>
Decoded stream_through(const unhoard_params& p, const Bytes& data, In in_piece, Out out_piece) {
    Decoded r;
    unhoard_decoder* d = nullptr;
    r.status = unhoard_decoder_new(&p, &d);
    if (r.status != UNHOARD_OK) return r;
    size_t at = 0;
    unsigned char room[4096];
    const unsigned char* in = data.data();
    size_t in_left = 0;
    // The bound ends the loop for a decoder that never finishes. The status is then still
    // UNHOARD_OK, which fails the caller's check.
    for (size_t k = 0; k < 100000000; ++k) {
        // A new piece is taken only once the last is used up. What the decoder left is offered
        // again from where it moved `in`, so no byte is skipped or given twice. A piece of 0 bytes
        // makes a call without input.
        if (in_left == 0) {
            const size_t n = std::min(in_piece(k), data.size() - at);
            in = data.data() + at;
            in_left = n;
            at += n;
        }
        const size_t given = in_left;
        // The room is the same 4096 bytes at each call, so a larger request is clamped and the
        // output is copied away after every call.
        size_t out_left = std::min(out_piece(k), sizeof room);
        const size_t before = out_left;
        unsigned char* out = room;
        // The end is announced along with the last piece, not after it, and on the first call when
        // `data` is empty. Calls that follow only to drain output keep announcing it.
        r.status = unhoard_decode(d, &in, &in_left, &out, &out_left, at == data.size());
        // The decoder moves the pointer and lowers the count separately; the two must agree on how
        // much was written.
        EXPECT_EQ(out - room, static_cast<ptrdiff_t>(before - out_left));
        // Copied before the status is looked at, because the call that ends or fails may have
        // written bytes too.
        r.out.insert(r.out.end(), room, out);
        if (r.status != UNHOARD_OK) break;
        // Still running: it took every byte given, or filled the room.
        EXPECT_TRUE(in_left == 0 || out_left == 0) << "left " << in_left << " of " << given;
    }
    // The text is fetched while the decoder still exists and kept in a string, so it can be used
    // after the free below.
    char text[300];
    unhoard_decoder_message(d, text, sizeof text);
    r.message = text;
    unhoard_decoder_free(d);
    return r;
}

TEST(Library, StreamedInBuffersOfAnySizeGivesTheOneCallBytes) {
    struct Split {
        const char* name;
        size_t (*in)(size_t);
        size_t (*out)(size_t);
    } splits[] = {
        {"one byte in", [](size_t) { return size_t{1}; }, [](size_t) { return size_t{4096}; }},
        {"one byte out", [](size_t) { return size_t{1} << 20; }, [](size_t) { return size_t{1}; }},
        {"one byte each", [](size_t) { return size_t{1}; }, [](size_t) { return size_t{1}; }},
        {"7 in, 3 out", [](size_t) { return size_t{7}; }, [](size_t) { return size_t{3}; }},
        // Zero-length calls between: no input, then no room.
        {"with empty calls", [](size_t k) { return k % 3 == 0 ? size_t{0} : (k * 2654435761u) % 97; },
         [](size_t k) { return k % 5 == 0 ? size_t{0} : (k * 40503u) % 61; }},
    };
    // The one-call result is checked against the known content first; each split is then held to
    // that same content.
    for (const Stream& s : streams()) {
        SCOPED_TRACE(s.name);
        const unhoard_params p = params_of(s);
        // One byte more than needed, so output that is too long shows in `produced` instead of
        // being stopped by the buffer. It also keeps the buffer from being empty when the content
        // is.
        Bytes whole(s.content.size() + 1);
        size_t produced = 0;
        ASSERT_EQ(unhoard_decode_all(&p, s.data.data(), s.data.size(), whole.data(), whole.size(), &produced),
                  UNHOARD_END);
        whole.resize(produced);
        ASSERT_TRUE(whole == s.content);
        // A split is recognised by its answers for call 1: only "one byte each" gives 1 and 1, so
        // that one is left out for data over 20000 bytes. The split with empty calls gives 12 and
        // 60 there; at calls 0, 15, 30 and so on it offers neither new input nor room.
        for (const Split& sp : splits) {
            // Long streams byte by byte take long: a part of the table.
            if (s.data.size() > 20000 && sp.in(1) == 1 && sp.out(1) == 1) continue;
            SCOPED_TRACE(sp.name);
            Decoded d = stream_through(p, s.data, sp.in, sp.out);
            ASSERT_EQ(d.status, UNHOARD_END) << d.message;
            ASSERT_TRUE(d.out == s.content);
        }
    }
}

// Shrunk data given no size ends where the input does; stored data given
// no size is all of it.
TEST(Library, UnsizedShrunkAndStoredEndWithTheirInput) {
    for (const Stream& s : streams()) {
        // The other methods are refused without a size, which `ParameterRecordAndVersion` checks.
        if (s.method > 1) continue;
        SCOPED_TRACE(s.name);
        unhoard_params p = params_of(s);
        p.uncompressed_size = UNHOARD_SIZE_UNKNOWN;
        Decoded d = stream_through(
            p, s.data, [](size_t) { return size_t{333}; }, [](size_t) { return size_t{4096}; });
        ASSERT_EQ(d.status, UNHOARD_END) << d.message;
        EXPECT_TRUE(d.out == s.content);
    }
}

// Handed to the hooks as their opaque pointer. `now` and `peak` count the bytes asked for, without
// the 16 the hooks add; with `refuse` set, every allocation fails.
struct Counting {
    size_t now = 0, peak = 0, calls = 0, frees = 0;
    bool refuse = false;
};

// The size is kept in front of the block because the free hook is told only the pointer. The
// offset is 16 rather than the size of a `size_t` so that the address handed out keeps malloc's
// alignment on 64-bit Linux.
void* counted_alloc(void* opaque, size_t size) {
    auto* c = static_cast<Counting*>(opaque);
    // A refused request returns before anything is counted.
    if (c->refuse) return nullptr;
    auto* block = static_cast<size_t*>(std::malloc(size + 16));
    *block = size;
    c->now += size;
    c->peak = std::max(c->peak, c->now);
    ++c->calls;
    return reinterpret_cast<unsigned char*>(block) + 16;
}

// Steps back over the 16 bytes to find the size and the address malloc gave, so `p` has to be a
// pointer that `counted_alloc` returned.
void counted_free(void* opaque, void* p) {
    auto* c = static_cast<Counting*>(opaque);
    auto* block = reinterpret_cast<size_t*>(static_cast<unsigned char*>(p) - 16);
    c->now -= *block;
    ++c->frees;
    std::free(block);
}

// What the header says each method takes (64-bit Linux).
size_t stated_memory(unsigned method) {
    // The figures are compared for equality, so a change in a decoder's state has to be made here
    // and in the header together. The four reduced methods, 2 to 5, share one figure.
    if (method == 0) return 192;
    if (method == 1) return 147688;
    if (method <= 5) return 78948;
    return 79236;
}

TEST(Library, NeverAllocatesPastWhatItStates) {
    for (const Stream& s : streams()) {
        SCOPED_TRACE(s.name);
        Counting c;
        unhoard_params p = params_of(s);
        p.alloc = counted_alloc;
        p.free = counted_free;
        p.opaque = &c;
        const size_t memory = unhoard_decoder_memory(&p);
        EXPECT_EQ(memory, stated_memory(s.method));
        // Uneven pieces: call 0 has neither input nor room, call 1 has 37 bytes in and room for
        // 91, call 100 has 3700 and 908. The decoder is created and freed inside this call, so the
        // counts below are final.
        Decoded d = stream_through(
            p, s.data, [](size_t k) { return k * 37 % 5000; }, [](size_t k) { return k * 91 % 4096; });
        ASSERT_EQ(d.status, UNHOARD_END) << d.message;
        EXPECT_LE(c.peak, memory);
        // One block holds the whole decoder: it is taken when the decoder is made and given back
        // when it is freed, with nothing allocated while decoding.
        EXPECT_EQ(c.calls, 1u);
        EXPECT_EQ(c.frees, 1u);
        EXPECT_EQ(c.now, 0u);
    }
    Counting refusing;
    refusing.refuse = true;
    unhoard_params p;
    unhoard_params_init(&p);
    p.method = 1;
    p.alloc = counted_alloc;
    p.free = counted_free;
    p.opaque = &refusing;
    // Starts as a pointer that is not null, so the last check proves that a failed creation itself
    // writes null. It is only a marker and is not used as a decoder.
    unhoard_decoder* d = reinterpret_cast<unhoard_decoder*>(&p);
    EXPECT_EQ(unhoard_decoder_new(&p, &d), UNHOARD_E_MEMORY);
    EXPECT_EQ(d, nullptr);
}

// The first `n` bytes; `n` must not be larger than `b`.
Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(n)); }

// Bits for reduced data: each follower set's 6-bit count (255 down to 0)
// and its members, then the first-stage bytes.
Bytes reduce_stream(const std::vector<std::pair<unsigned, unsigned>>& tail, unsigned set0 = 0) {
    // With `set0` at 0 all 256 sets are empty, so the table takes 256 * 6 bits, or 192 bytes, and
    // each byte after it is a plain 8-bit value. Cutting such a stream to 100 bytes therefore ends
    // inside the table.
    std::vector<std::pair<unsigned, unsigned>> codes;
    for (int n = 255; n >= 1; --n) codes.push_back({0, 6});
    // Set 0 comes last in the table but is the first one used, as decoding starts with 0 as the
    // previous byte. With three members an index has 2 bits, so the tail {0, 1}, {3, 2} means
    // "from the set" and then index 3, where only 0 to 2 exist.
    codes.push_back({set0, 6});
    for (unsigned i = 0; i < set0 && i < 33; ++i) codes.push_back({'a' + i, 8});
    codes.insert(codes.end(), tail.begin(), tail.end());
    return pack_codes(codes);
}

TEST(Library, EveryErrorHasItsCodeAndItsText) {
    // The second entry of the table is "shrunk 0", made from 150000 bytes of text, so half of it
    // is still a long stream.
    const Stream& shrunk = streams()[1];
    // The first imploded stream with more than 100 bytes of content, used for the cases that need
    // real imploded data.
    const Stream* imploded = nullptr;
    for (const Stream& s : streams())
        if (s.method == 6 && s.content.size() > 100 && !imploded) imploded = &s;
    ASSERT_NE(imploded, nullptr);
    // `size` is the size declared to the decoder and `message` only the start of the text
    // expected, since some counts depend on the compressor. In "past its size" the codes a, b and
    // 257 ("ab") make 4 bytes against 3. In "copy past its size" the bytes 144, 1, 0 after the a
    // copy 1 + 3 bytes from distance 1, making 5 against 3.
    struct Case {
        const char* name;
        unsigned method, flags;
        Bytes data;
        uint64_t size;
        int code;
        std::string message;
    } cases[] = {
        {"stored, cut", 0, 0, Bytes(10, 'x'), 12, UNHOARD_E_INPUT_ENDED, "the data ends after 10 of 12 bytes"},
        {"shrunk, cut", 1, 0, cut(shrunk.data, shrunk.data.size() / 2), shrunk.content.size(), UNHOARD_E_INPUT_ENDED,
         "the data ends after "},
        {"shrunk, cut after 256", 1, 0, pack_codes({{'a', 9}, {256, 9}}), 5, UNHOARD_E_INPUT_ENDED,
         "the data ends after control code 256"},
        {"shrunk, sub-code 3", 1, 0, pack_codes({{'a', 9}, {256, 9}, {3, 9}}), 5, UNHOARD_E_SHRINK_SUBCODE,
         "unknown sub-code 3 after code 256"},
        {"shrunk, 14-bit codes", 1, 0,
         pack_codes({{256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13}}),
         5, UNHOARD_E_SHRINK_CODE_SIZE, "the code size grows beyond 13 bits"},
        {"shrunk, early clear", 1, 0, pack_codes({{256, 9}, {2, 9}, {'a', 9}}), 5, UNHOARD_E_SHRINK_EARLY_CLEAR,
         "a partial clear before the first code"},
        {"shrunk, first code", 1, 0, pack_codes({{300, 9}}), 5, UNHOARD_E_SHRINK_FIRST_CODE,
         "the first code is not a byte"},
        {"shrunk, unknown code", 1, 0, pack_codes({{'a', 9}, {300, 9}}), 5, UNHOARD_E_SHRINK_CODE,
         "code 300 is not in the table"},
        // 259 survives the clear as 261's prefix; the pair after it goes to
        // 257 naming the freed 260, and 257 then reads through it.
        {"shrunk, a free code in a chain", 1, 0,
         pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {'d', 9}, {259, 9}, {260, 9}, {256, 9}, {2, 9}, {'x', 9}, {257, 9}}),
         100, UNHOARD_E_SHRINK_CHAIN, "code 257 has code 260, which is not in the table, in its prefix chain"},
        // 257 survives as 260's prefix; the freed 258 is given to the pair
        // that names it as prefix, and 258 then names itself.
        {"shrunk, a looping chain", 1, 0,
         pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {257, 9}, {258, 9}, {256, 9}, {2, 9}, {'x', 9}, {258, 9}}), 100,
         UNHOARD_E_SHRINK_LOOP, "code 258 has a looping prefix chain"},
        {"shrunk, past its size", 1, 0, pack_codes({{'a', 9}, {'b', 9}, {257, 9}}), 3, UNHOARD_E_PAST_SIZE,
         "the data runs past the entry's size of 3 bytes"},
        {"reduced, set of 33", 2, 0, reduce_stream({}, 33), 5, UNHOARD_E_REDUCE_SET,
         "a follower set of more than 32 members"},
        {"reduced, index past the set", 2, 0, reduce_stream({{0, 1}, {3, 2}}, 3), 5, UNHOARD_E_REDUCE_INDEX,
         "an index past the end of a follower set"},
        {"reduced, cut in the table", 2, 0, cut(reduce_stream({}), 100), 5, UNHOARD_E_INPUT_ENDED,
         "the follower-set table is cut short"},
        {"reduced, cut in the data", 2, 0, reduce_stream({{'a', 8}, {'b', 8}}), 5, UNHOARD_E_INPUT_ENDED,
         "the data ends 2 bytes into 5"},
        {"reduced, copy past its size", 2, 0, reduce_stream({{'a', 8}, {144, 8}, {1, 8}, {0, 8}}), 3,
         UNHOARD_E_PAST_SIZE, "the last copy runs past the entry's size of 3 bytes"},
        {"imploded, nothing", 6, 0, {}, 8, UNHOARD_E_INPUT_ENDED, "the length tree is cut short"},
        {"imploded, a run too many", 6, 0, Bytes{4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, UNHOARD_E_IMPLODE_TREE_LONG,
         "the length tree describes more than its 64 values"},
        {"imploded, a run too few", 6, 0, Bytes{0, 0x0F}, 8, UNHOARD_E_IMPLODE_TREE_SHORT,
         "the length tree describes 1 of its 64 values"},
        {"imploded, over-full", 6, 0, Bytes{3, 0xF0, 0xF0, 0xF0, 0xF0}, 8, UNHOARD_E_IMPLODE_TREE_FULL,
         "the length tree has more codes than its lengths allow"},
        {"imploded, not complete", 6, 0, Bytes{3, 0xF6, 0xF6, 0xF6, 0xF6}, 8, UNHOARD_E_IMPLODE_TREE_GAPS,
         "the length tree leaves codes unused (it is not complete)"},
        {"imploded, cut in the data", imploded->method, imploded->flags, cut(imploded->data, imploded->data.size() - 1),
         imploded->content.size(), UNHOARD_E_INPUT_ENDED, "the data ends "},
        {"imploded, more declared", imploded->method, imploded->flags, imploded->data, imploded->content.size() + 1,
         UNHOARD_E_INPUT_ENDED, "the data ends "},
    };
    // The imploded trees above start with their byte count less one; each byte then holds a repeat
    // count less one (high half) and a code length less one (low half). Five times 0xFF is 80
    // values where 64 belong; 0x0F is a single value. Four times 0xF0 is 64 codes of 1 bit, where
    // two fit; four times 0xF6 is 64 codes of 7 bits, half of the 128 possible.
    std::set<int> codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unhoard_params p;
        unhoard_params_init(&p);
        p.method = c.method;
        p.flags = c.flags;
        p.uncompressed_size = c.size;
        // Whole, with the input's end given: the error and its message.
        Decoded d = stream_through(
            p, c.data, [](size_t) { return size_t{1} << 20; }, [](size_t) { return size_t{4096}; });
        EXPECT_EQ(d.status, c.code) << unhoard_error_text(d.status) << ": " << d.message;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the expected text.
        EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
        codes.insert(c.code);
        // Without the end given, a cut stream only waits for more.
        if (c.code == UNHOARD_E_INPUT_ENDED) {
            // A fresh decoder is needed, as the one in `stream_through` was told of the end and
            // has failed.
            unhoard_decoder* dec;
            ASSERT_EQ(unhoard_decoder_new(&p, &dec), UNHOARD_OK);
            const unsigned char* in = c.data.data();
            size_t in_left = c.data.size();
            // One byte more than the declared size, so the room is never used up and the decoder
            // can stop only for lack of input.
            std::vector<unsigned char> room(c.size + 1);
            unsigned char* out = room.data();
            size_t out_left = room.size();
            // The same bytes with the end flag at 0: all are taken and no error is raised. The
            // next call adds no input, only the flag, and that alone turns waiting into an error.
            EXPECT_EQ(unhoard_decode(dec, &in, &in_left, &out, &out_left, 0), UNHOARD_OK);
            EXPECT_EQ(in_left, 0u);
            EXPECT_EQ(unhoard_decode(dec, &in, &in_left, &out, &out_left, 1), UNHOARD_E_INPUT_ENDED);
            // An error is final: a further call says that the decoder has finished and does not
            // repeat the first reason.
            EXPECT_EQ(unhoard_decode(dec, &in, &in_left, &out, &out_left, 1), UNHOARD_E_FINISHED);
            unhoard_decoder_free(dec);
        }
    }
    // The cases share some codes, so the distinct ones are counted: 15 that bad or cut data can
    // cause. The other nine in the list below come from parameters, calls, limits or success.
    EXPECT_EQ(codes.size(), 15u);
    // Every code its own fixed text.
    std::set<std::string> texts;
    const int all[] = {UNHOARD_OK,
                       UNHOARD_END,
                       UNHOARD_E_PARAMS,
                       UNHOARD_E_METHOD,
                       UNHOARD_E_SIZE,
                       UNHOARD_E_MEMORY,
                       UNHOARD_E_LIMIT,
                       UNHOARD_E_FINISHED,
                       UNHOARD_E_ARGUMENT,
                       UNHOARD_E_INPUT_ENDED,
                       UNHOARD_E_PAST_SIZE,
                       UNHOARD_E_SHRINK_SUBCODE,
                       UNHOARD_E_SHRINK_CODE_SIZE,
                       UNHOARD_E_SHRINK_EARLY_CLEAR,
                       UNHOARD_E_SHRINK_FIRST_CODE,
                       UNHOARD_E_SHRINK_CODE,
                       UNHOARD_E_SHRINK_CHAIN,
                       UNHOARD_E_SHRINK_LOOP,
                       UNHOARD_E_REDUCE_SET,
                       UNHOARD_E_REDUCE_INDEX,
                       UNHOARD_E_IMPLODE_TREE_LONG,
                       UNHOARD_E_IMPLODE_TREE_SHORT,
                       UNHOARD_E_IMPLODE_TREE_FULL,
                       UNHOARD_E_IMPLODE_TREE_GAPS};
    for (int code : all) {
        const std::string t = unhoard_error_text(code);
        EXPECT_FALSE(t.empty()) << code;
        texts.insert(t);
    }
    // A set drops duplicates, so equal counts mean that no two codes share a text.
    EXPECT_EQ(texts.size(), std::size(all));
    EXPECT_STREQ(unhoard_error_text(12345), "");
}

// Stored and shrunk data cut between codes hand out every byte they
// decoded before saying the input ended, as unhoard -p always wrote them,
// however little room each call has.
TEST(Library, CutStoredAndShrunkDataHandOutEveryByteDecoded) {
    for (const Stream& s : streams()) {
        // The short hand-made chain stream is left out; the large ones still give plenty of output
        // when halved.
        if (s.method > 1 || s.data.size() < 1000) continue;
        SCOPED_TRACE(s.name);
        const unhoard_params p = params_of(s);
        // With room for one byte, decoded output is still waiting when the input is used up. It
        // has to be handed out over further calls before the error may be returned.
        for (size_t room : {size_t{1}, size_t{4096}}) {
            Decoded d = stream_through(
                p, cut(s.data, s.data.size() / 2), [](size_t) { return size_t{1000}; },
                [room](size_t) { return room; });
            ASSERT_EQ(d.status, UNHOARD_E_INPUT_ENDED) << d.message;
            // The count in the message must be the bytes really received: stored data of 150000
            // bytes cut to 75000 says "the data ends after 75000 of ".
            const std::string said = "the data ends after " + std::to_string(d.out.size()) + " of ";
            EXPECT_EQ(d.message.rfind(said, 0), 0u) << d.message << " with " << d.out.size() << " bytes out";
            // Without this, the comparison that follows would pass on no output at all.
            EXPECT_GT(d.out.size(), 0u);
            EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), s.content.begin()));
        }
    }
}

// unhoard through the library: -p of a shrunk entry whose data is cut writes
// every byte decoded before the reason, which names that many.
TEST(UnhoardThroughTheLibrary, PipedCutShrunkEntryWritesWhatItDecoded) {
    ScratchDir dir;
    const Bytes text = text_bytes(200000, 31);
    CompressRun s = run_shrink(text, true);
    const Bytes half = cut(s.output, s.output.size() / 2);
    // The entry holds only half of the shrunk data but is built with the full text, which is why
    // the message counts up to 200000.
    write_file(dir.file("CUT.ZIP"), craft_zip({entry_of("CUT.TXT", 1, half, text)}));
    // The command runs in the scratch directory, so the relative names resolve there. Output and
    // messages go to separate files, as the bytes written must be compared without the error text
    // among them.
    RunResult r = run_command(shell_quote(UNHOARD_BIN) + " -p CUT.ZIP > OUT 2> ERR", dir.path);
    EXPECT_EQ(r.exit_code, 4);
    const Bytes out = read_file(dir.file("OUT"));
    const Bytes err = read_file(dir.file("ERR"));
    const std::string said =
        "CUT.TXT: shrunk data: the data ends after " + std::to_string(out.size()) + " of 200000 bytes";
    EXPECT_NE(std::string(err.begin(), err.end()).find(said), std::string::npos)
        << std::string(err.begin(), err.end()) << " with " << out.size() << " bytes out";
    // A floor on the output, so that the prefix comparison cannot pass on next to nothing.
    EXPECT_GT(out.size(), 65536u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
}

TEST(Library, OutputLimitStopsTheDecoderThere) {
    for (const Stream& s : streams()) {
        // Small streams are skipped, which also keeps the subtraction below from wrapping round on
        // empty content.
        if (s.content.size() < 1000) continue;
        SCOPED_TRACE(s.name);
        unhoard_params p = params_of(s);
        // One byte short of the content: 150000 bytes get a limit of 149999, and exactly that many
        // must come out before the error.
        p.output_limit = s.content.size() - 1;
        // "stored 0" and "shrunk 0" run without a declared size, so the limit is also tested where
        // nothing else says how long the output is.
        if (s.method <= 1 && s.name.back() == '0') p.uncompressed_size = UNHOARD_SIZE_UNKNOWN;
        Decoded d = stream_through(
            p, s.data, [](size_t) { return size_t{1000}; }, [](size_t) { return size_t{4096}; });
        EXPECT_EQ(d.status, UNHOARD_E_LIMIT) << d.message;
        EXPECT_EQ(d.out.size(), s.content.size() - 1);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), s.content.begin()));
        // One call into too small a buffer says so too.
        p.output_limit = UNHOARD_NO_LIMIT;
        // With the limit lifted, the buffer itself is one byte too small. It must be filled to the
        // end, and the same error returned.
        Bytes small(s.content.size() - 1);
        size_t produced = 0;
        EXPECT_EQ(unhoard_decode_all(&p, s.data.data(), s.data.size(), small.data(), small.size(), &produced),
                  UNHOARD_E_LIMIT);
        EXPECT_EQ(produced, small.size());
    }
}

TEST(Library, ParameterRecordAndVersion) {
    unhoard_params p;
    unhoard_params_init(&p);
    EXPECT_EQ(p.size, sizeof p);
    unhoard_decoder* d = nullptr;
    struct Case {
        // Each change is applied to a freshly initialised record, so a case shows the effect of
        // one field alone.
        const char* name;
        void (*change)(unhoard_params&);
        int code;
    } cases[] = {
        {"defaults", [](unhoard_params&) {}, UNHOARD_OK},
        {"method 7", [](unhoard_params& q) { q.method = 7; }, UNHOARD_E_METHOD},
        {"method 8", [](unhoard_params& q) { q.method = 8; }, UNHOARD_E_METHOD},
        {"reduced without a size", [](unhoard_params& q) { q.method = 3; }, UNHOARD_E_SIZE},
        {"imploded without a size", [](unhoard_params& q) { q.method = 6; }, UNHOARD_E_SIZE},
        {"shrunk without a size", [](unhoard_params& q) { q.method = 1; }, UNHOARD_OK},
        {"a size field too small", [](unhoard_params& q) { q.size = 8; }, UNHOARD_E_PARAMS},
        {"one hook only", [](unhoard_params& q) { q.alloc = counted_alloc; }, UNHOARD_E_PARAMS},
        // A record that stops before the hooks (as one from before them
        // would): the defaults.
        {"no hooks in the record", [](unhoard_params& q) { q.size = offsetof(unhoard_params, alloc); }, UNHOARD_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unhoard_params q;
        unhoard_params_init(&q);
        c.change(q);
        EXPECT_EQ(unhoard_decoder_new(&q, &d), c.code);
        // The memory query has to agree with creation: 0 for parameters that are refused,
        // something else for those that are accepted.
        EXPECT_EQ(unhoard_decoder_memory(&q) != 0, c.code == UNHOARD_OK);
        // In the refused cases `d` is null here, so freeing null is exercised as well. Setting it
        // to null afterwards keeps an old pointer from being freed again in the next round.
        unhoard_decoder_free(d);
        d = nullptr;
    }
    // A longer record from a later version: its unknown fields must be zero.
    struct Later {
        unhoard_params p;
        uint64_t added;
    } later{};
    // Init writes the size of the record it knows, so the larger size has to be set after it.
    // `added` is zero from the braces above, and the record is accepted.
    unhoard_params_init(&later.p);
    later.p.size = sizeof later;
    EXPECT_EQ(unhoard_decoder_new(&later.p, &d), UNHOARD_OK);
    unhoard_decoder_free(d);
    // A field the library does not know is now in use, so the record is refused rather than the
    // field being ignored.
    later.added = 1;
    EXPECT_EQ(unhoard_decoder_new(&later.p, &d), UNHOARD_E_PARAMS);
    EXPECT_EQ(unhoard_decoder_new(nullptr, &d), UNHOARD_E_ARGUMENT);
    // The functions answer for the library that is linked and the macros for the header compiled
    // against, so a mismatched pair fails here.
    EXPECT_EQ(unhoard_version(), static_cast<unsigned>(UNHOARD_VERSION_NUMBER));
    EXPECT_STREQ(unhoard_version_string(), UNHOARD_VERSION_STRING);
}

// Decoders share nothing: many at once in threads read what one alone does.
TEST(Library, DecodersInThreadsShareNothing) {
    // The streams are made here: the compressors keep their buffers for the
    // thread that made them.
    ASSERT_FALSE(streams().empty());
    std::vector<std::thread> threads;
    // One slot for each thread, all made beforehand: each thread writes only its own, so no lock
    // is needed.
    std::vector<int> sound(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it; `sound` may be a
        // reference because the threads are joined before it goes out of scope.
        threads.emplace_back([t, &sound] {
            int n = 0;
            for (const Stream& s : streams()) {
                if (s.content.size() < 1000) continue;
                const unhoard_params p = params_of(s);
                // Piece sizes run from 1 to 3000 and grow at a different rate in each thread (1,
                // 4, 7 in thread 0 and 1, 5, 9 in thread 1), so the decoders are at different
                // places in the same stream.
                Decoded d = stream_through(
                    p, s.data, [t](size_t k) { return 1 + (k * (t + 3)) % 3000; }, [](size_t) { return size_t{4096}; });
                n += d.status == UNHOARD_END && d.out == s.content;
            }
            sound[t] = n;
        });
    }
    // The counts may be read only after every thread has ended.
    for (auto& th : threads) th.join();
    int expected = 0;
    // The same size test as in the threads; the two must stay equal or the counts will not match.
    for (const Stream& s : streams()) expected += s.content.size() >= 1000;
    for (int t = 0; t < 4; ++t) EXPECT_EQ(sound[t], expected) << "thread " << t;
}

}  // namespace
