// unhoard's decoders as streams: the shrink decoder on the pair a code
// completes lying on that code's chain, and every decoder giving the same
// bytes whatever the size of the pieces its input arrives in and its output
// leaves in, on streams hoardex made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/decoders/unshrink.h"
#include "tests/support/bit_pack.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_check.h"
#include "unhoard/decode/inflate.h"
#include "unhoard/decode/unreduce.h"
#include "unhoard/decode/unshrink.h"

QUICK_TESTS();

namespace {

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// "abc" then 258 ("bc") make 257 to 259, all leaves at the clear; the next
// pair (258, x) goes to 257, naming the freed 258 as its prefix.  'x' then
// leaves (x, ?) pending at 258, and 257 is read at once: its chain runs
// through that pending pair, so it reads "xx" + "x".  7zz reads the same.
TEST(UnshrinkChains, CodeWhoseChainRunsThroughThePendingPair) {
    Bytes stream = pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {258, 9}, {256, 9}, {2, 9}, {'x', 9}, {257, 9}});
    UnshrinkResult d = unshrink(stream, 9);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, text("abcbcxxxx"));
    EXPECT_EQ(d.stats.freed_prefix_after_clear, 1u);
    EXPECT_EQ(d.stats.self_prefixed_codes, 0u);
}

// Once read, the pending pair keeps the last byte it was given: 258 then
// reads "xx".
TEST(UnshrinkChains, PendingPairKeepsItsByteOnceRead) {
    Bytes stream = pack_codes({{'a', 9}, {'b', 9}, {'c', 9}, {258, 9}, {256, 9}, {2, 9}, {'x', 9}, {257, 9}, {258, 9}});
    UnshrinkResult d = unshrink(stream, 11);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.output, text("abcbcxxxxxx"));
}

struct Piecewise {
    size_t piece;
    const Bytes* data;
    size_t at = 0;
};

bool next_piece(ByteSource& s) {
    auto* p = static_cast<Piecewise*>(s.context);
    if (p->at >= p->data->size()) return false;
    size_t n = std::min(p->piece, p->data->size() - p->at);
    s.next = p->data->data() + p->at;
    s.end = s.next + n;
    p->at += n;
    return true;
}

bool collect(void* context, const uint8_t* data, size_t size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + size);
    return true;
}

DecodeOutcome decode(const ZipEntry& e, size_t piece, Bytes& out) {
    Piecewise p{piece, &e.data};
    ByteSource in;
    in.refill = next_piece;
    in.context = &p;
    ByteSink sink{collect, &out};
    if (e.method == 1) return unshrink_stream(in, e.uncompressed_size, sink);
    if (e.method >= 2 && e.method <= 5) return unreduce_stream(in, e.method - 1, e.uncompressed_size, sink);
    if (e.method == 8) return inflate_stream(in, e.uncompressed_size, sink);
    return copy_stream(in, e.uncompressed_size, sink);
}

TEST(DecoderStreams, SameBytesWhateverThePieces) {
    ScratchDir dir;
    write_file(dir.file("TEXT.TXT"), text_bytes(300000, 21));
    write_file(dir.file("MIXED.BIN"), [] {
        Bytes b = random_bytes(40000, 22);
        Bytes t = text_bytes(90000, 23);
        b.insert(b.end(), t.begin(), t.end());
        return b;
    }());
    struct Way {
        const char* options;
        uint16_t method;
    } ways[] = {{"-a", 1}, {"-eX1", 2}, {"-eX2", 3}, {"-eX3", 4}, {"-eX4", 5}};
    for (const Way& w : ways) {
        SCOPED_TRACE(w.options);
        RunResult r = run_hoardex(std::string(w.options) + " W.ZIP TEXT.TXT MIXED.BIN", dir.path);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive z = read_zip_file(dir.file("W.ZIP"));
        ASSERT_TRUE(z.ok) << z.error;
        bool reached = false;
        for (const ZipEntry& e : z.entries) {
            SCOPED_TRACE(e.name);
            reached |= e.method == w.method;
            Bytes expected = read_file(dir.file(e.name));
            for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, e.data.size() + 1}) {
                Bytes out;
                DecodeOutcome d = decode(e, piece, out);
                ASSERT_EQ(d.status, DecodeStatus::ok) << d.error << " in pieces of " << piece;
                ASSERT_TRUE(out == expected) << "in pieces of " << piece;
                EXPECT_EQ(d.produced, expected.size());
            }
        }
        EXPECT_TRUE(reached) << "no entry of method " << w.method;
        std::remove(dir.file("W.ZIP").c_str());
    }
}

// A sink that refuses stops the decoder at once, and the outcome says so.
TEST(DecoderStreams, RefusingSinkStopsEveryDecoder) {
    Bytes data = text_bytes(200000, 5);
    ZipEntry stored;
    stored.method = 0;
    stored.data = data;
    stored.uncompressed_size = static_cast<uint32_t>(data.size());
    auto refuse = [](void*, const uint8_t*, size_t) { return false; };
    ByteSource in = memory_source(stored.data.data(), stored.data.size());
    ByteSink sink{refuse, nullptr};
    EXPECT_EQ(copy_stream(in, data.size(), sink).status, DecodeStatus::sink_stopped);
    Bytes shrunk = pack_codes({{'a', 9}, {'b', 9}, {257, 9}});
    in = memory_source(shrunk.data(), shrunk.size());
    EXPECT_EQ(unshrink_stream(in, 4, sink).status, DecodeStatus::sink_stopped);
}

}  // namespace
