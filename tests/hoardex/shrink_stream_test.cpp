// The shrink compressor's output, checked three ways on a table of inputs
// that reach its edge cases: byte for byte against a plain, slow model of
// the method's rules written here (one byte at a time, a 1,026-byte block
// filled by OR-ing codes in, 1,024-byte input chunks, a flat pair table), by
// the independent test decoder, and by the outside readers (7zz, unzip,
// unar), each run once over one archive that holds every stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archiver/compress/shrink_dictionary.h"
#include "archiver/compress/shrink_internal.h"
#include "archiver/store/crc32.h"
#include "tests/decoders/unshrink.h"
#include "tests/hoardex/e2e_support.h"
#include "tests/support/compress_harness.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

namespace {

// ---------------------------------------------------------------------------
// The model: every rule of the method that shapes the output, written out
// plainly.  It keeps no state between files.

struct ShrinkModel {
    const Bytes& in;
    bool is_text;
    uint32_t file_size;

    std::vector<uint16_t> pair_code = std::vector<uint16_t>(8192 * 256, 0);  // (w, c) -> code, 0 = absent
    uint16_t prefix[8192] = {};
    uint8_t suffix[8192] = {};
    uint8_t in_use[8193] = {};
    unsigned code_size = 9, grow_threshold = 384, code_limit = 8192, alloc_cursor = 257;
    bool reuse_mode = false;
    bool spent = false;  // a clear would have freed nothing: shrinking stopped
    uint32_t ratio = 0, previous_ratio = 0, bytes_fetched = 0, packed_size = 0;
    uint8_t block[1026] = {};
    unsigned block_pos = 0, bit_offset = 0;
    Bytes out;

    size_t taken = 0;  // bytes of `in` moved into chunks so far
    Bytes chunk;
    size_t chunk_at = 0;

    ShrinkModel(const Bytes& input, bool text)
        : in(input), is_text(text), file_size(static_cast<uint32_t>(input.size())) {}

    bool next_byte(unsigned& c) {
        if (chunk_at == chunk.size()) {
            size_t n = std::min<size_t>(1024, in.size() - taken);
            if (n == 0) return false;
            chunk.assign(in.begin() + static_cast<long>(taken), in.begin() + static_cast<long>(taken + n));
            taken += n;
            chunk_at = 0;
            bytes_fetched += static_cast<uint32_t>(n);
        }
        c = chunk[chunk_at++];
        return true;
    }
    uint32_t remaining() const { return static_cast<uint32_t>(chunk.size() - chunk_at); }

    void flush_block() {
        packed_size += 1024;
        out.insert(out.end(), block, block + 1024);
        block[0] = block[1024];
        block[1] = block[1025];
        block_pos -= 1024;
        for (unsigned i = block_pos + (bit_offset != 0 ? 1 : 0); i < 1026; ++i) block[i] = 0;
    }
    void pack(unsigned v) {
        uint32_t x = static_cast<uint32_t>(v) << bit_offset;
        block[block_pos] |= static_cast<uint8_t>(x);
        block[block_pos + 1] |= static_cast<uint8_t>(x >> 8);
        block[block_pos + 2] |= static_cast<uint8_t>(x >> 16);
        block_pos += (bit_offset + code_size) / 8;
        bit_offset = (bit_offset + code_size) % 8;
        if (block_pos >= 1024) flush_block();
    }
    void put_code(unsigned v) {
        while (v >= std::max(grow_threshold, 512u)) {
            put_code(256);
            put_code(1);
            code_size += 1;
            grow_threshold = std::max(grow_threshold, 512u) * 2;
        }
        pack(v);
    }
    void update_ratio() {
        previous_ratio = ratio;
        uint32_t written = packed_size + block_pos;
        ratio = ((bytes_fetched - remaining()) * 512u) / written;
    }
    void cap() {
        unsigned q = 1u << code_size;
        while (!(q > alloc_cursor) && q < 8192) q *= 2;
        code_limit = q;
    }
    void adjust_code_space() {
        unsigned p = 1u << code_size;
        if (grow_threshold < p) {
            grow_threshold = p;
            if (file_size >= 24576 || is_text) return;
            update_ratio();
            if (ratio >= 713) return;
            cap();
            return;
        }
        put_code(256);
        put_code(1);
        code_size += 1;
        grow_threshold = 1u << code_size;
        update_ratio();
        if (is_text) return;
        if (ratio >= previous_ratio) return;
        cap();
    }
    void partial_clear() {
        for (unsigned n = 257; n <= code_limit; ++n) in_use[n] = 0;
        for (unsigned n = 257; n < code_limit; ++n) in_use[prefix[n]] = 1;
        bool any_leaf = false;
        for (unsigned n = 257; n < code_limit; ++n) any_leaf = any_leaf || in_use[n] == 0;
        if (!any_leaf) {  // every code is its own prefix: shrinking stops
            spent = true;
            return;
        }
        for (unsigned n = 257; n < code_limit; ++n)
            if (in_use[n] == 0) pair_code[prefix[n] * 256u + suffix[n]] = 0;
        put_code(256);
        put_code(2);
        alloc_cursor = 257;
        reuse_mode = true;
    }
    unsigned allocate() {
        for (;;) {
            if (!reuse_mode) {
                if (alloc_cursor < code_limit) return alloc_cursor++;
            } else {
                unsigned n = alloc_cursor;
                while (in_use[n]) ++n;
                if (n < code_limit) {
                    alloc_cursor = n + 1;
                    return n;
                }
            }
            partial_clear();
            if (spent) return 0;
        }
    }
    Bytes run() {
        unsigned w, c;
        if (!next_byte(w)) return out;
        while (next_byte(c)) {
            if (uint16_t n = pair_code[w * 256u + c]) {
                w = n;
                continue;
            }
            while (w >= grow_threshold) adjust_code_space();
            pack(w);
            unsigned n = allocate();
            if (spent) break;
            prefix[n] = static_cast<uint16_t>(w);
            suffix[n] = static_cast<uint8_t>(c);
            in_use[n] = 1;
            pair_code[w * 256u + c] = static_cast<uint16_t>(n);
            w = c;
        }
        if (!spent) put_code(w);
        unsigned n = block_pos + (bit_offset != 0 ? 1 : 0);
        packed_size += n;
        out.insert(out.end(), block, block + n);
        return out;
    }
};

Bytes model_shrink(const Bytes& in, bool is_text, bool* spent = nullptr) {
    auto m = std::make_unique<ShrinkModel>(in, is_text);
    Bytes out = m->run();
    if (spent) *spent = m->spent;
    return out;
}

// ---------------------------------------------------------------------------
// Fixtures.

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// At least `n` literal-only bytes, then the pair that was given code `code`
// (written when a byte follows that makes it a miss, or the last code when
// `final` is set).  The literal run is lengthened until its last byte and the
// pair's first byte are a new pair, so that the pair starts afresh.
Bytes literals_then_code(size_t n, unsigned code, bool final) {
    Bytes d = de_bruijn_pairs();
    size_t j = code - 257;
    auto seen = [&](size_t len, uint8_t a, uint8_t b) {
        for (size_t i = 0; i + 1 < len; ++i)
            if (d[i] == a && d[i + 1] == b) return true;
        return false;
    };
    while (seen(n, d[n - 1], d[j])) ++n;
    Bytes out = head(d, n);
    out.push_back(d[j]);
    out.push_back(d[j + 1]);
    if (!final) out.push_back(out.back());
    return out;
}

// The pair that starts the data (code 257) is written just as the
// dictionary is full.  All codes are leaves then, so the clear frees 257
// itself, and the pending pair (257, c) gets code 257: it becomes its own
// prefix.  Text follows, so the stream goes on well past that point.
Bytes own_prefix_fixture() {
    Bytes d = de_bruijn_pairs();
    d.erase(d.begin());  // so that the last literal and the first byte are a new pair
    Bytes out = head(d, 7935);
    out.push_back(d[0]);
    out.push_back(d[1]);
    out.push_back(d[1]);
    return concat({out, text_bytes(3000, 9)});
}

// A small binary file capped at 1,024 by its first check (code 384 written
// after literals only), then more literals through a partial clear until
// code 1,023 is given again, and right then the first code of 512 or more is
// written: the code size grows, the ratio has fallen, and the cap must lie
// above alloc_cursor 1,024, so code_limit rises to 2,048 in reuse mode.
Bytes raised_limit_fixture() {
    Bytes d = de_bruijn_pairs();
    Bytes out = literals_then_code(400, 384, false);
    const size_t run = 1129;
    Bytes more(d.begin() + 1000, d.begin() + 1000 + run + 300);
    out.insert(out.end(), more.begin(), more.begin() + run);
    out.push_back(0x55);
    out.push_back(more[run - 40]);
    out.push_back(more[run - 39]);
    out.insert(out.end(), more.begin() + run, more.end());
    return concat({out, random_bytes(3000, 10)});
}

// Literals fill the dictionary at nine bits, a partial clear frees every
// code, and more literals give codes 257 to 3,256 out again; then text,
// whose first code of 384 or more runs the first check in reuse mode.  The
// file is small and its ratio poor, so the cap lowers code_limit from 8,192
// to 4,096, above the codes in use (512 would fit the code size).
Bytes first_check_after_clear_fixture() { return concat({head(de_bruijn_pairs(), 7937 + 3000), text_bytes(6000, 16)}); }

// The same start in a file too large for the first check to cap, then text
// that grows the code size with a rising ratio, then random bytes: the ratio
// falls, and the growth to 12 bits caps at 4,096 in reuse mode.
Bytes growth_cap_after_clear_fixture() {
    return concat({head(de_bruijn_pairs(), 7937), text_bytes(3000, 17), random_bytes(20000, 18)});
}

// One short line over and over: the clears come often, freed codes are
// handed to strings whose prefix is another freed code, and that code is
// given out again right before a code whose chain runs through it is
// written.
Bytes repeated_line(size_t n) {
    const std::string line = "The quick brown fox\n";
    Bytes out;
    while (out.size() < n) out.insert(out.end(), line.begin(), line.end());
    out.resize(n);
    return out;
}

struct StreamCase {
    std::string name;
    Bytes input;
    bool is_text;
    unsigned paragraphs = 11904;
    std::function<void(const ShrinkTrace&, const UnshrinkResult&, const Bytes&)> check = nullptr;
};

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    auto add = [&](std::string name, Bytes input, bool is_text) {
        cases.push_back({std::move(name), std::move(input), is_text});
        return &cases.back();
    };
    add("one_text_byte", Bytes{'A'}, true);
    add("one_binary_byte", Bytes{0x00}, false);
    add("two_text_bytes", Bytes{'a', 'b'}, true);
    add("two_binary_bytes", Bytes{0xFF, 0xFF}, false);
    add("run_of_one_byte", Bytes(5000, 'x'), true);
    add("random_5000", random_bytes(5000, 1), false)->check = [](const ShrinkTrace& t, const UnshrinkResult&,
                                                                 const Bytes&) {
        EXPECT_EQ(t.first_check_limit, 1024) << "a poorly compressing small binary file is capped at the first check";
        EXPECT_EQ(t.caps, 2u) << "and again at its growth to 10 bits, when the ratio fell";
        EXPECT_EQ(t.final_code_size, 10);
        EXPECT_GE(t.partial_clears, 1u);
    };
    add("random_5000_as_text", random_bytes(5000, 1), true)->check = [](const ShrinkTrace& t, const UnshrinkResult&,
                                                                        const Bytes&) {
        EXPECT_EQ(t.caps, 0u) << "text is never capped";
    };
    add("random_24575", random_bytes(24575, 2), false)->check = [](const ShrinkTrace& t, const UnshrinkResult&,
                                                                   const Bytes&) {
        EXPECT_NE(t.first_check_limit, 0) << "below 24,576 bytes the first check caps";
    };
    add("random_24576", random_bytes(24576, 2), false)->check = [](const ShrinkTrace& t, const UnshrinkResult&,
                                                                   const Bytes&) {
        EXPECT_EQ(t.first_check_limit, 0) << "from 24,576 bytes on the first check never caps";
    };
    // Codes 383 and 384 written after literals only: 384 runs the first check.
    add("code_383_written", literals_then_code(400, 383, false), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(t.caps, 0u);
            EXPECT_EQ(d.size_increments, 0u);
        };
    add("code_384_written", literals_then_code(400, 384, false), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(t.first_check_limit, 1024) << "capped above alloc_cursor 657";
            EXPECT_EQ(d.size_increments, 0u);
        };
    add("code_511_written", literals_then_code(300, 511, false), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(t.first_check_limit, 1024);
            EXPECT_EQ(d.size_increments, 0u);
        };
    add("code_512_written", literals_then_code(300, 512, false), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(d.size_increments, 1u) << "256, 1 precedes the first code of 512";
            EXPECT_EQ(t.final_code_size, 10);
        };
    add("code_512_written_text", literals_then_code(300, 512, false), true)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(t.caps, 0u);
            EXPECT_EQ(d.size_increments, 1u);
        };
    add("final_code_511", literals_then_code(300, 511, true), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(d.size_increments, 0u);
            EXPECT_EQ(t.caps, 0u) << "the final code runs no first check";
        };
    add("final_code_512", literals_then_code(300, 512, true), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(d.size_increments, 1u) << "the final code grows the code size";
            EXPECT_EQ(t.caps, 0u);
        };
    add("final_code_1024", literals_then_code(900, 1024, true), false)->check =
        [](const ShrinkTrace&, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(d.size_increments, 2u) << "a code two bits too wide grows twice";
        };
    add("literals_fill_dictionary", head(de_bruijn_pairs(), 20000), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_EQ(t.partial_clears, 2u) << "only literals written: 7,935 leaves freed per clear";
            EXPECT_EQ(d.size_increments, 0u);
        };
    add("text_300k", text_bytes(300000, 3), true)->check = [](const ShrinkTrace& t, const UnshrinkResult&,
                                                              const Bytes&) {
        EXPECT_GE(t.partial_clears, 3u) << "the dictionary fills several times";
        EXPECT_EQ(t.final_code_size, 13);
    };
    add("random_200k", random_bytes(200000, 4), false)->check = [](const ShrinkTrace& t, const UnshrinkResult&,
                                                                   const Bytes&) { EXPECT_GE(t.partial_clears, 10u); };
    // Compressible first, then random: the ratio falls between two growths.
    add("text_then_random", concat({text_bytes(6000, 5), random_bytes(30000, 6)}), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult&, const Bytes&) {
            EXPECT_GE(t.caps, 1u) << "a fall of the ratio since the previous growth caps";
            EXPECT_EQ(t.first_check_limit, 0);
            EXPECT_EQ(t.final_code_limit, 4096);
            EXPECT_EQ(t.final_code_size, 12) << "a capped dictionary keeps its code size";
        };
    add("block_ends_with_last_code", head(de_bruijn_pairs(), 8190), false)->check =
        [](const ShrinkTrace&, const UnshrinkResult& d, const Bytes& out) {
            EXPECT_EQ(d.codes + 2 * d.partial_clears, 8192u) << "8,192 nine-bit codes fill nine blocks exactly";
            EXPECT_EQ(out.size(), 9216u);
        };
    add("block_ends_with_partial_byte", head(de_bruijn_pairs(), 910), false)->check =
        [](const ShrinkTrace&, const UnshrinkResult&, const Bytes& out) { EXPECT_EQ(out.size(), 1024u); };
    add("current_code_becomes_own_prefix", own_prefix_fixture(), true)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_TRUE(t.own_prefix);
            EXPECT_TRUE(d.freed_prefix_after_clear);
        };
    add("cap_raises_limit_after_clear", raised_limit_fixture(), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult&, const Bytes&) {
            EXPECT_TRUE(t.raised_after_clear);
            EXPECT_EQ(t.final_code_limit, 2048);
        };
    add("first_check_caps_after_clear", first_check_after_clear_fixture(), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_TRUE(t.lowered_after_clear);
            EXPECT_EQ(t.first_check_limit, 4096);
            EXPECT_GE(d.partial_clears, 2u);
        };
    add("growth_caps_after_clear", growth_cap_after_clear_fixture(), false)->check =
        [](const ShrinkTrace& t, const UnshrinkResult& d, const Bytes&) {
            EXPECT_TRUE(t.lowered_after_clear);
            EXPECT_EQ(t.first_check_limit, 0);
            EXPECT_EQ(t.final_code_limit, 4096);
            EXPECT_GE(d.partial_clears, 2u);
        };
    add("one_line_repeated", repeated_line(1800000), true)->check =
        [](const ShrinkTrace& t, const UnshrinkResult&, const Bytes&) { EXPECT_GE(t.partial_clears, 20u); };
    add("text_across_copy_size", text_bytes(20000, 7), true)->paragraphs = 384;
    add("random_across_copy_size", random_bytes(9000, 8), false)->paragraphs = 384;
    return cases;
}

// ---------------------------------------------------------------------------

// The chains as the parse loop must leave them: each chain in ascending key
// order, each link and back link matching, each code in the slot and under
// the key of its pair; a code is in a chain exactly when it is marked in
// use, and only codes below the limit are.  A code marked free but still in
// a chain would be given a second pair while its first stays findable, a
// code in two chains or a cycle; a code in use above the limit would be
// left out of every clear.
::testing::AssertionResult chains_sound(const ShrinkDictionary& d, unsigned limit) {
    std::vector<bool> linked(kShrinkCodes, false);
    for (unsigned slot = 0; slot < ShrinkDictionary::kSlots; ++slot) {
        unsigned from = ShrinkDictionary::kHeads + slot;
        unsigned previous_key = 0;
        for (ShrinkLink at = d.chain_link[from]; at != ShrinkDictionary::kEndOfChain; at = d.chain_link[from]) {
            unsigned n = ShrinkDictionary::link_code(at), key = at >> 16;
            auto fault = [&](const char* what) {
                return ::testing::AssertionFailure() << "code " << n << " in chain " << slot << ": " << what;
            };
            if (n < kShrinkFirstString || n >= kShrinkCodes) return fault("not a string code");
            if (linked[n]) return fault("met twice");
            linked[n] = true;
            if (from != ShrinkDictionary::kHeads + slot && key <= previous_key) return fault("key out of order");
            previous_key = key;
            unsigned w = d.prefix_code[n], c = key & 0xFF;
            if (ShrinkDictionary::key_of(w, c) != key || ShrinkDictionary::slot_of(w, c) != slot)
                return fault("key or slot not its pair's");
            if (d.chain_prev[n] != from) return fault("back link wrong");
            if (d.in_use[n] == 0) return fault("marked free");
            if (n >= limit) return fault("at or above the limit");
            from = n;
        }
    }
    for (unsigned n = kShrinkFirstString; n <= kShrinkCodes; ++n)
        if (d.in_use[n] != 0 && (n == kShrinkCodes || !linked[n]))
            return ::testing::AssertionFailure() << "code " << n << " marked in use but in no chain";
    return ::testing::AssertionSuccess();
}

struct Shrunk {
    CompressRun run;
    ShrinkTrace trace;
};

Shrunk shrink(const StreamCase& c) {
    Shrunk s{run_shrink(c.input, c.is_text, c.paragraphs), ShrinkTrace{}};
    s.trace = shrink_trace;
    // Every cap left the codes in use below the limit, and the chains are
    // whole where the file ended.
    EXPECT_FALSE(s.trace.capped_below_code_in_use);
    EXPECT_TRUE(chains_sound(shrink_dictionary(), s.trace.final_code_limit));
    return s;
}

TEST(ShrinkStream, MatchesModelAndDecodesOnEveryEdgeCase) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        Shrunk s = shrink(c);
        EXPECT_EQ(s.run.method, 1);
        EXPECT_EQ(s.run.packed_size, s.run.output.size());
        EXPECT_EQ(s.run.crc, reference_crc32(c.input));
        Bytes expected = model_shrink(c.input, c.is_text);
        ASSERT_EQ(s.run.output.size(), expected.size());
        EXPECT_TRUE(s.run.output == expected) << "output differs from the model";
        UnshrinkResult d = unshrink(s.run.output, static_cast<long long>(c.input.size()));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.output == c.input);
        if (c.check) c.check(s.trace, d, s.run.output);
    }
}

// A cap that raises code_limit after a partial clear hands out codes that
// this file never used; marks left by an earlier file must not hide them.
TEST(ShrinkStream, CodesAboveARaisedLimitReadAsFreeAfterAnEarlierFile) {
    Bytes earlier = text_bytes(300000, 3);  // leaves marks on codes up to 8,191
    run_shrink(earlier, true);
    Bytes input = raised_limit_fixture();
    Shrunk s = shrink({"raised", input, false});
    ASSERT_TRUE(s.trace.raised_after_clear);
    EXPECT_TRUE(s.run.output == model_shrink(input, false)) << "output differs from the model";
    UnshrinkResult d = unshrink(s.run.output, static_cast<long long>(input.size()));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.output == input);
}

// Each file starts with empty chains, however the file before left them.
// After a small file only the heads of the codes it gave out are emptied; a
// head missed there would let the next file find a pair of the last one.
// The files before: none, a few codes, just below and at the size up to
// which the heads are emptied code by code, a small binary file that was
// capped and cleared (codes freed and given out again, each time perhaps in
// another slot), and a dictionary filled and cleared many times.  Each next
// file must come out as the model shrinks it, and its chains sound.
TEST(ShrinkStream, EveryFileStartsWithEmptyChains) {
    struct Before {
        const char* name;
        Bytes input;
        bool is_text;
        int emptied;  // -1 code by code, 1 the whole table, 0 either
    };
    std::vector<Before> befores = {
        {"none", {}, true, 0},
        {"a_few_codes", text_bytes(300, 41), true, -1},
        {"codes_up_to_2303", text_bytes(8785, 42), true, -1},
        {"codes_up_to_2304", text_bytes(8790, 42), true, 1},
        {"small_binary_capped_and_cleared", random_bytes(5000, 44), false, -1},
        {"runs_capped_and_cleared", concat({random_bytes(3000, 45), Bytes(3000, 7), random_bytes(3000, 46)}), false,
         -1},
        {"full_and_cleared", text_bytes(200000, 47), true, 1},
    };
    std::vector<Before> nexts = {
        {"text", text_bytes(30000, 48), true, 0},
        {"random", random_bytes(30000, 49), false, 0},
        {"same_as_before", text_bytes(8785, 42), true, 0},
    };
    const unsigned code_by_code = kShrinkFirstString + ShrinkDictionary::kSlots / 16;
    for (const Before& b : befores) {
        for (const Before& n : nexts) {
            SCOPED_TRACE(std::string(b.name) + " then " + n.name);
            if (!b.input.empty()) {
                Shrunk first = shrink({b.name, b.input, b.is_text});
                if (b.emptied != 0) {
                    ASSERT_EQ(shrink_dictionary().top < code_by_code, b.emptied < 0);
                }
                if (!b.is_text) {
                    ASSERT_GT(first.trace.partial_clears, 0u) << "the fixture clears";
                }
            }
            Shrunk s = shrink({n.name, n.input, n.is_text});
            EXPECT_TRUE(s.run.output == model_shrink(n.input, n.is_text)) << "output differs from the model";
            UnshrinkResult d = unshrink(s.run.output, static_cast<long long>(n.input.size()));
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_TRUE(d.output == n.input);
        }
    }
}

// With crc_suspended set (the second pass of the driver's trial) the register
// stays as it was, through the first read and every refill, and the data
// come out the same.
TEST(ShrinkStream, SuspendedCrcLeavesRegisterUnchanged) {
    Bytes input = text_bytes(10000, 11);
    CompressRun normal = run_shrink(input, true, 384);
    crc_suspended = true;
    CompressRun suspended = run_shrink(input, true, 384);
    crc_suspended = false;
    EXPECT_EQ(suspended.crc, ~kCrcInitial);
    EXPECT_EQ(normal.crc, reference_crc32(input));
    EXPECT_TRUE(suspended.output == normal.output);
}

// A file just below 4 GB that doesn't compress can shrink to more bytes than
// 32 bits count.  The count then stays at its largest value, which makes
// the driver store the file, instead of wrapping around to a small size.
// (Text, so that no cap depends on the ratio and hence on the count.)
// Asked to stop once its output reaches the file's size (the driver then
// stores the file), shrink stops only where the whole stream would not be
// smaller than the file: it still reads the whole file for the CRC, what it
// wrote is the start of the whole stream, and a file that gains, however
// little, gets the whole stream as before.
TEST(ShrinkStream, StopsWithoutGainOnlyWhereTheFileIsStored) {
    struct Case {
        const char* name;
        Bytes input;
        bool is_text;
        unsigned paragraphs;
    };
    Bytes text = text_bytes(300000, 5);
    std::vector<Case> cases = {
        {"random", random_bytes(300000, 21), false, 11904},
        {"random_small_buffers", random_bytes(300000, 22), false, 384},
        {"random_in_one_read", random_bytes(20000, 23), false, 11904},
        {"text", text, true, 11904},
        {"text_then_random", concat({text, random_bytes(260000, 24)}), false, 11904},
        {"random_then_zeros", concat({random_bytes(150000, 25), Bytes(150000, 0)}), false, 11904},
        {"compressed_copy", run_shrink(text, true).output, false, 11904},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompressRun whole = run_shrink(c.input, c.is_text, c.paragraphs);
        CompressRun stopping = run_shrink_stopping(c.input, c.is_text, c.paragraphs);
        bool gains = whole.packed_size < c.input.size() && !whole.unusable;
        EXPECT_EQ(stopping.unusable, !gains);
        EXPECT_EQ(shrink_trace.stopped_without_gain, !gains);
        EXPECT_EQ(stopping.bytes_read, c.input.size()) << "the whole file is read";
        EXPECT_EQ(stopping.crc, reference_crc32(c.input)) << "the CRC covers the whole file";
        if (gains) {
            EXPECT_TRUE(stopping.output == whole.output) << "a file that gains keeps its whole stream";
            UnshrinkResult d = unshrink(stopping.output);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_TRUE(d.output == c.input);
        } else {
            EXPECT_GE(stopping.packed_size, c.input.size());
            EXPECT_LT(stopping.packed_size, whole.packed_size) << "stopped before the end";
            ASSERT_LE(stopping.output.size(), whole.output.size());
            EXPECT_TRUE(std::equal(stopping.output.begin(), stopping.output.end() - 1, whole.output.begin()))
                << "what was written is the start of the whole stream (its last byte may be padded)";
        }
    }
}

// The stop needs no output of the file's size: it comes as soon as the output
// so far and the least that the rest can cost (a code of the current size
// for every 7,936 bytes still to come) reach it, and it is checked when a
// block of 1,024 bytes is full.  Random files whose last full block before
// the file's size ends a few dozen bytes below it stop there, where the old
// rule needed one block more; one whose block ends too far below stops a
// block later.  A random part followed by zeros that shrink to almost
// nothing (the rest of the file is as cheap as the proof allows for, nearly)
// must not stop: the whole stream then gains a byte or ends at exactly the
// file's size, and the choice of method is the whole trial's in every case.
TEST(ShrinkStream, StopsAsSoonAsTheRestCannotGain) {
    struct Case {
        const char* name;
        Bytes input;
        bool stops_below_size;
    };
    Bytes head = random_bytes(1000000, 31);
    std::vector<Case> cases = {
        {"random_40_bytes_short_of_a_block", random_bytes(1599529, 100), true},
        {"random_30_bytes_short_of_a_block", random_bytes(999455, 101), true},
        {"random_200_bytes_short_of_a_block", random_bytes(1599689, 100), false},
        {"zeros_after_random_make_the_size", concat({head, Bytes(359092, 0)}), false},
        {"zeros_after_random_gain_one_byte", concat({head, Bytes(359093, 0)}), false},
        {"zeros_after_random_gain_three_bytes", concat({head, Bytes(359095, 0)}), false},
        {"zeros_after_random_one_byte_too_few", concat({head, Bytes(359091, 0)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.input.size();
        CompressRun whole = run_shrink(c.input, false);
        CompressRun stopping = run_shrink_stopping(c.input, false);
        bool stored = whole.unusable || whole.packed_size >= n;
        EXPECT_EQ(stopping.unusable || stopping.packed_size >= n, stored) << "the method is the whole trial's";
        EXPECT_EQ(stopping.bytes_read, n) << "the whole file is read";
        EXPECT_EQ(stopping.crc, reference_crc32(c.input)) << "the CRC covers the whole file";
        EXPECT_EQ(stopping.unusable && stopping.packed_size < n, c.stops_below_size);
        if (!stored) {
            EXPECT_TRUE(stopping.output == whole.output) << "a file that gains keeps its whole stream";
            UnshrinkResult d = unshrink(stopping.output, static_cast<long long>(n));
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_TRUE(d.output == c.input);
        } else if (stopping.unusable) {
            ASSERT_LE(stopping.output.size(), whole.output.size());
            EXPECT_TRUE(std::equal(stopping.output.begin(), stopping.output.end() - 1, whole.output.begin()))
                << "what was written is the start of the whole stream (its last byte may be padded)";
        }
    }
}

TEST(ShrinkStream, PackedSizeStopsAtItsLargestValue) {
    Bytes input = random_bytes(30000, 12);
    CompressRun plain = run_shrink(input, true);
    const uint32_t n = static_cast<uint32_t>(plain.output.size());
    ASSERT_GT(n, input.size());
    struct {
        uint32_t counted, expected;
    } cases[] = {
        {0xFFFFFFFFu - 100000, 0xFFFFFFFFu - 100000 + n},
        {0xFFFFFFFFu - n, 0xFFFFFFFFu},
        {0xFFFFFFFFu - n + 1, 0xFFFFFFFFu},
        {0xFFFFFFFFu - 1000, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        CompressRun r = run_shrink_counted_from(input, true, c.counted);
        EXPECT_EQ(r.packed_size, c.expected) << "counted from " << c.counted;
        EXPECT_TRUE(r.output == plain.output) << "the data don't depend on the count";
    }
}

// ---------------------------------------------------------------------------
// Long runs of one byte value.  A partial clear on such a run frees only the
// code just written, which the pending pair then takes: it becomes its own
// prefix and is never freed again.  After 7,936 squared bytes of one value
// (far fewer once a poor start has capped the dictionary) every code is so,
// and no code is free nor can be freed.  Shrinking stops there (no clear, no
// code at or past the limit), the rest of the file is only read, and the
// result says the file is to be stored.

constexpr size_t kSquare = size_t{7936} * 7936;  // 62,980,096

struct LongRunCase {
    std::string name;
    Bytes input;
    bool is_text;
    bool spent;               // shrinking must stop short
    size_t decoded_at_least;  // bytes that the stream decodes to
};

std::vector<LongRunCase> long_run_cases() {
    Bytes random_start = random_bytes(100000, 13);
    auto run = [](size_t n, uint8_t value) { return Bytes(n, value); };
    std::vector<LongRunCase> cases = {
        {"random_then_zeros", concat({random_start, run(3400000, 0)}), false, true, 3000000},
        {"random_zeros_random", concat({random_start, run(3400000, 0), random_bytes(100000, 14)}), false, true,
         3000000},
        {"random_then_shorter_zeros", concat({random_start, run(2000000, 0)}), false, false, 0},
    };
    if (kSanitized) return cases;  // a full dictionary of runs takes 63 MB
    cases.push_back({"zeros_7936_squared", run(kSquare, 0), false, false, 0});
    cases.push_back({"zeros_one_more", run(kSquare + 1, 0), false, true, kSquare});
    cases.push_back({"letters_63mb_text", run(63000000, 'A'), true, true, kSquare});
    cases.push_back({"zeros_then_random", concat({run(63000000, 0), random_bytes(100000, 15)}), false, true, kSquare});
    return cases;
}

SLOW_TESTS("ShrinkLongRuns.*");
TEST(ShrinkLongRuns, StopWhereNoCodeCanBeFreed) {
    for (const LongRunCase& c : long_run_cases()) {
        SCOPED_TRACE(c.name);
        CompressRun run = run_shrink(c.input, c.is_text);
        ShrinkTrace trace = shrink_trace;
        EXPECT_EQ(run.unusable, c.spent);
        EXPECT_EQ(trace.dictionary_spent, c.spent);
        EXPECT_EQ(run.bytes_read, c.input.size()) << "the whole file is read";
        EXPECT_EQ(run.crc, reference_crc32(c.input)) << "the CRC covers the whole file";
        EXPECT_EQ(run.packed_size, run.output.size());
        EXPECT_GE(trace.partial_clears, 100u);
        bool model_spent = false;
        Bytes expected = model_shrink(c.input, c.is_text, &model_spent);
        EXPECT_EQ(model_spent, c.spent);
        EXPECT_TRUE(run.output == expected) << "output differs from the model";
        UnshrinkResult d = unshrink(run.output);
        ASSERT_TRUE(d.ok) << d.error;
        if (!c.spent) {
            EXPECT_TRUE(d.output == c.input);
            continue;
        }
        EXPECT_GE(d.output.size(), c.decoded_at_least);
        ASSERT_LT(d.output.size(), c.input.size());
        EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), c.input.begin()))
            << "what was shrunk is the file's start";
    }
}

// ---------------------------------------------------------------------------
// The outside readers, each run once over one archive of many entries.

struct ZipMember {
    std::string name;
    Bytes original;
    Bytes shrunk;
};

// A plain archive of shrunk entries: local headers with the data, the
// central directory, the end record.
Bytes make_archive(const std::vector<const ZipMember*>& members) {
    std::vector<CraftEntry> entries;
    for (const ZipMember* m : members) {
        CraftEntry e = entry_of(m->name, 1, m->shrunk, m->original);
        e.date = dos_date(1989, 1, 1);
        e.external_attributes = 0;
        entries.push_back(e);
    }
    return craft_zip(entries);
}

struct OracleSet {
    std::vector<ZipMember> members;
    std::vector<UnshrinkResult> decoded;
};

const OracleSet& oracle_set() {
    static OracleSet set = [] {
        OracleSet s;
        for (const StreamCase& c : stream_cases()) {
            CompressRun run = run_shrink(c.input, c.is_text, c.paragraphs);
            s.members.push_back({c.name + ".bin", c.input, run.output});
            s.decoded.push_back(unshrink(run.output, static_cast<long long>(c.input.size())));
        }
        return s;
    }();
    return set;
}

// Extracts with `command` (the archive is "in.zip", the output directory
// "out") and compares every file.  Streams that `must_read` accepts must all
// come out exactly; the others, a shape this reader is known to reject, go
// into a second archive whose extraction counts only when the reader says it
// succeeded.
void check_reader(const std::string& command, const std::function<bool(const UnshrinkResult&)>& must_read) {
    const OracleSet& set = oracle_set();
    std::vector<const ZipMember*> must, may;
    for (size_t i = 0; i < set.members.size(); ++i) {
        ASSERT_TRUE(set.decoded[i].ok) << set.members[i].name << ": " << set.decoded[i].error;
        (must_read(set.decoded[i]) ? must : may).push_back(&set.members[i]);
    }
    ASSERT_GT(must.size(), 10u);
    for (bool required : {true, false}) {
        const std::vector<const ZipMember*>& chosen = required ? must : may;
        if (chosen.empty()) continue;
        ScratchDir dir;
        write_file(dir.file("in.zip"), make_archive(chosen));
        RunResult r = run_command(command, dir.path);
        if (required)
            EXPECT_EQ(r.exit_code, 0) << r.output;
        else if (r.exit_code != 0)
            continue;
        for (const ZipMember* m : chosen) {
            Bytes got = read_file(dir.file("out/" + m->name));
            EXPECT_TRUE(got == m->original)
                << m->name << " extracted as " << got.size() << " bytes, expected " << m->original.size();
        }
    }
}

TEST(ShrinkOracle, SevenZipExtractsEveryStream) {
    REQUIRE_TOOL("7zz");
    check_reader("7zz x -y -bso0 -bsp0 -oout in.zip", [](const UnshrinkResult&) { return true; });
}

TEST(ShrinkOracle, UnzipExtractsEveryStreamWithoutALeafAboveTheLastCodeAtAClear) {
    REQUIRE_TOOL("unzip");
    check_reader("unzip -qq -o in.zip -d out", [](const UnshrinkResult& d) { return !d.unzip_rejects; });
}

// unar's method 1 reader crashes at random with address-space randomisation
// on (about every other run, even on a one-byte stream), so it runs with
// randomisation off, where its results are repeatable.
TEST(ShrinkOracle, UnarExtractsEveryStreamWithoutAPartialClear) {
    REQUIRE_TOOL("unar");
    std::string prefix = have_tool("setarch") ? "setarch \"$(uname -m)\" -R " : "";
    check_reader(prefix + "unar -q -f -D -o out in.zip", [](const UnshrinkResult& d) { return d.partial_clears == 0; });
}

}  // namespace
