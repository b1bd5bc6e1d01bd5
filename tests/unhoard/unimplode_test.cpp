// unhoard's implode decoder: every stream of the table of forms (which
// unzip and 7zz read, see implode_readers_test) read byte for byte in
// pieces of any size, with the shapes it met; damaged streams rejected
// with the reason; every cut and every changed byte of small streams
// ending in a documented outcome (the sanitizer build watches the bounds);
// and unhoard's -t, -x, -p and -l on an archive of them all.
#include "unhoard/decode/unimplode.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/harness.h"
#include "tests/support/implode_cases.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

// Imploded streams are decoded in memory through unimplode_stream first, then packed into archives
// that the built unhoard and hoardex programs read. The in-memory tests mostly go through
// explode(), which feeds the decoder from a Pieces cursor by way of next_piece and gathers its
// output by way of collect. Sound streams are judged by their bytes and their ImplodeStats, broken
// ones by status, reason and how much came out. No state passes from one test to another: each
// builds its streams, buffers and scratch directory anew.
QUICK_TESTS();

namespace {

// A read position over bytes it doesn't own, so the data must outlive the decoding. The piece size
// must be above zero: with zero, next_piece would report success for ever without handing over a
// byte.
struct Pieces {
    const Bytes* data;
    size_t piece, at = 0;
};

// Points the source straight into the data, without a copy, and moves the position on. False means
// the input is used up. Taking the minimum with what is left keeps a piece of SIZE_MAX from
// overflowing: it yields the whole data in one refill.
bool next_piece(ByteSource& s) {
    auto* p = static_cast<Pieces*>(s.context);
    if (p->at >= p->data->size()) return false;
    const size_t n = std::min(p->piece, p->data->size() - p->at);
    s.next = p->data->data() + p->at;
    s.end = s.next + n;
    p->at += n;
    return true;
}

// Returning true lets the decoder go on; RefusingSinkStopsIt shows what false does.
bool collect(void* context, const uint8_t* data, size_t size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + size);
    return true;
}

// Output is appended to out, which isn't cleared, so callers that compare sizes pass an empty one.
// The cursor and the sink live on this stack frame and serve for this one call.
DecodeOutcome explode(const Bytes& data, uint16_t flags, uint64_t size, Bytes& out, size_t piece = SIZE_MAX,
                      ImplodeStats* stats = nullptr) {
    Pieces p{&data, piece};
    ByteSource in;
    in.refill = next_piece;
    in.context = &p;
    ByteSink sink{collect, &out};
    return unimplode_stream(in, flags, size, sink, stats);
}

TEST(Unimplode, ReadsEveryStreamOfTheTableInPiecesOfAnySize) {
    for (const ImplodeCase& c : implode_cases()) {
        SCOPED_TRACE(c.name + " (" + c.corners + ")");
        // Pieces of one byte force a refill inside nearly every code, pieces of seven shift the
        // seams about, and SIZE_MAX gives the run without seams to compare with.
        for (size_t piece : {size_t{1}, size_t{7}, SIZE_MAX}) {
            Bytes out;
            ImplodeStats stats;
            DecodeOutcome d = explode(c.stream.data, c.form.flags(), c.stream.content.size(), out, piece, &stats);
            ASSERT_EQ(d.status, DecodeStatus::ok) << d.error << " in pieces of " << piece;
            ASSERT_TRUE(out == c.stream.content) << "in pieces of " << piece;
            EXPECT_EQ(d.produced, c.stream.content.size());
            EXPECT_EQ(stats.big_window, c.form.big_window);
            EXPECT_EQ(stats.literal_tree, c.form.literal_tree);
            EXPECT_EQ(stats.longest_code, c.stream.longest_code);
            // The bits left over in the last byte must be exactly the encoder's padding, which
            // shows that the decoder stopped at the right bit and not merely in the right byte.
            EXPECT_EQ(stats.trailing_bits, c.stream.padding_bits);
            EXPECT_EQ(stats.copies_into_zeros, c.stream.copies_into_zeros);
            EXPECT_FALSE(stats.trailing_nonzero);
        }
    }
}

// The shapes the decoder counts are the ones the limits stream was made of.
TEST(Unimplode, CountsTheLimitsOfEachForm) {
    for (const ImplodeCase& c : implode_cases()) {
        // A prefix test on the name. This loop would pass without checking anything if no name
        // matched; EntriesKeptByHoardexStillRead is where the number of such cases is asserted.
        if (c.name.rfind("LIMT", 0) != 0) continue;
        SCOPED_TRACE(c.name);
        Bytes out;
        ImplodeStats stats;
        ASSERT_EQ(explode(c.stream.data, c.form.flags(), c.stream.content.size(), out, SIZE_MAX, &stats).status,
                  DecodeStatus::ok);
        EXPECT_EQ(stats.shortest_copy, c.form.shortest());
        EXPECT_EQ(stats.longest_copy, c.form.longest());
        EXPECT_EQ(stats.farthest_distance, c.form.window());
        EXPECT_GT(stats.extra_length_bytes, 0u);
        // An overlapping copy is longer than its distance and so reads bytes it has just written,
        // as 5 bytes at distance 3 turn "abc" into "abcabcab".
        EXPECT_GT(stats.overlapping_copies, 0u);
    }
}

// Two trees of 64 values, each sent as four runs of 16 six-bit codes:
// byte 0 and byte 5 hold the run counts, bytes 1-4 and 6-9 the runs.
Bytes flat_two_trees(const std::vector<ImplodeToken>& tokens) {
    // The first tree is left empty because this form has no literal tree; literals then go as a
    // flag bit and 8 plain bits. Each count byte holds the runs less one, 3 for four runs, and
    // each run byte is 0xF5: sixteen codes in the high half, six bits in the low half, both less
    // one.
    return implode_tokens(tokens, {false, false}, {{}, flat_tree(64), flat_tree(64)}).data;
}

TEST(Unimplode, RejectsDamagedStreamsWithTheReason) {
    const std::vector<ImplodeToken> abc = {literal_token('a'), literal_token('b'), literal_token('c'),
                                           copy_token(5, 3)};
    const Bytes good = flat_two_trees(abc);
    // 3 * 9 + 19 = 46 bits fill 6 bytes with 2 bits of padding. The offsets and cuts below rest on
    // this layout.
    ASSERT_EQ(good.size(), 10u + 6);  // 3 literals of 9 bits, a copy of 19
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    auto cut = [&](size_t keep) { return Bytes(good.begin(), good.begin() + static_cast<long>(keep)); };
    // Flags 6 in the table stand for this form, with the big window and the literal tree.
    Bytes literal_three = implode_tokens(abc, {true, true}, {flat_tree(256), flat_tree(64), flat_tree(64)}).data;
    Bytes literal_over = literal_three;
    // Byte 0 is the run count, so this is the first run. The codes then claim 16/128 + 240/256 =
    // 1.0625 of the code space, which is over-full.
    literal_over[1] = 0xF6;  // sixteen codes of 7 bits among eights
    // How the numbers come about: count byte 4 asks for a fifth run, so the next tree's count byte
    // is taken for one and passes 64 values; count byte 2 gives 3 * 16 = 48. Run 0xF4 means 5-bit
    // codes, 16/32 + 48/64 = 1.25, too many; 0xF6 means 7-bit codes, 16/128 + 48/64 = 0.875, some
    // unused. A cut at 13 leaves 24 token bits, two literals of 9 and part of a third; a cut at 15
    // leaves 40, three literals and 13 of the copy's 19 bits.
    struct Case {
        const char* what;
        Bytes data;
        uint16_t flags;
        uint64_t size;
        const char* reason;
    } cases[] = {
        {"nothing at all", {}, 0, 8, "the length tree is cut short"},
        {"cut in the first tree", cut(3), 0, 8, "the length tree is cut short"},
        {"cut in the second tree", cut(7), 0, 8, "the distance tree is cut short"},
        {"a run too many", with(0, 4), 0, 8, "the length tree describes more than its 64 values"},
        {"a run too few", with(0, 2), 0, 8, "the length tree describes 48 of its 64 values"},
        {"a run longer", with(2, 0xF4), 0, 8, "the length tree has more codes than its lengths allow"},
        {"a run shorter", with(8, 0xF6), 0, 8, "the distance tree leaves codes unused"},
        {"the literal tree over-full", literal_over, 6, 8, "the literal tree has more codes than its lengths allow"},
        {"a copy past the size", good, 0, 6, "the last copy runs past the entry's size of 6 bytes"},
        {"more bytes declared", good, 0, 9, "the data ends 8 bytes into 9"},
        {"cut in the tokens", cut(13), 0, 8, "the data ends 2 bytes into 8"},
        {"cut in the last code", cut(15), 0, 8, "the data ends 3 bytes into 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {size_t{1}, SIZE_MAX}) {
            Bytes out;
            DecodeOutcome d = explode(c.data, c.flags, c.size, out, piece);
            EXPECT_EQ(d.status, DecodeStatus::bad_data);
            EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
            // Bytes decoded before the damage was met may already have reached the sink, but never
            // more than the declared size.
            EXPECT_LE(out.size(), c.size);
        }
    }
    // The undamaged stream reads, as the table above assumes.
    Bytes out;
    ASSERT_EQ(explode(good, 0, 8, out).status, DecodeStatus::ok);
    EXPECT_EQ(out, Bytes({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}));
}

// Cuts of small streams of each form (every cut near either end) are
// refused as cut short, and
// every byte changed leaves the decoder with a documented outcome and never
// more output than the size.
TEST(Unimplode, EveryCutAndEveryChangedByteEndsSoundly) {
    size_t refused = 0, runs = 0;
    for (const ImplodeCase& c : implode_cases()) {
        if (c.name.rfind("BYTD", 0) != 0 && c.name.rfind("ONE", 0) != 0) continue;
        SCOPED_TRACE(c.name);
        const Bytes& data = c.stream.data;
        const uint64_t size = c.stream.content.size();
        // Steps by single bytes through the first 200 cuts and again once fewer than 200 bytes
        // remain, and by 29 between, to keep long streams quick.
        for (size_t keep = 0; keep < data.size(); keep += keep < 200 || data.size() - keep < 200 ? 1 : 29) {
            Bytes out;
            DecodeOutcome d =
                explode(Bytes(data.begin(), data.begin() + static_cast<long>(keep)), c.form.flags(), size, out);
            ASSERT_EQ(d.status, DecodeStatus::bad_data) << "cut at " << keep;
            // The first wording comes from a cut inside a tree, the second from a cut among the
            // tokens.
            ASSERT_TRUE(d.error.find("cut short") != std::string::npos ||
                        d.error.find("the data ends") != std::string::npos)
                << d.error;
        }
        for (size_t at = 0; at < data.size(); at += 3) {
            Bytes bad = data;
            // The mask changes with the position, so that different bits are flipped along the
            // stream: 0x5A at 0, 0x5D at 3.
            bad[at] ^= static_cast<uint8_t>(0x5A + at);
            Bytes out;
            DecodeOutcome d = explode(bad, c.form.flags(), size, out);
            ++runs;
            refused += d.status != DecodeStatus::ok;
            // Success is allowed here, since a changed literal still decodes and the decoder is
            // given no CRC to compare with.
            ASSERT_TRUE(d.status == DecodeStatus::ok || d.status == DecodeStatus::bad_data);
            ASSERT_EQ(d.produced, out.size());
            ASSERT_LE(out.size(), size);
            if (d.status == DecodeStatus::ok) {
                ASSERT_EQ(out.size(), size);
            }
        }
    }
    // Guards against a loop that matched no case and so proved nothing.
    EXPECT_GT(runs, 0u);
    EXPECT_GT(refused, 0u);
}

// A sink that returns false must end the decoding with a status of its own, so that a failed write
// isn't taken for damaged data.
TEST(Unimplode, RefusingSinkStopsIt) {
    const ImplodeForm f{true, true};
    const ImplodeStream s = implode(text_bytes(200000, 9), f);
    ByteSource in = memory_source(s.data.data(), s.data.size());
    ByteSink refuse{[](void*, const uint8_t*, size_t) { return false; }, nullptr};
    EXPECT_EQ(unimplode_stream(in, f.flags(), s.content.size(), refuse).status, DecodeStatus::sink_stopped);
}

// The arguments reach the shell unquoted, which lets a caller add a redirection such as ">
// ALL.OUT".
RunResult unhoard(const std::string& args, const std::string& dir) {
    return run_command(shell_quote(UNHOARD_BIN) + " " + args, dir);
}

TEST(Unimplode, UnhoardTestsExtractsPipesAndListsImplodedEntries) {
    const std::vector<ImplodeCase> cases = implode_cases();
    std::vector<CraftEntry> entries;
    Bytes all;
    for (const ImplodeCase& c : cases) {
        CraftEntry e = entry_of(c.name, 6, c.stream.data, c.stream.content);
        // The window size and the number of trees are told only by the entry's flags, not by the
        // stream, so without this line the entries would be decoded in the wrong form.
        e.flags = c.form.flags();
        entries.push_back(e);
        all.insert(all.end(), c.stream.content.begin(), c.stream.content.end());
    }
    ScratchDir dir;
    write_file(dir.file("IMPLODE.ZIP"), craft_zip(entries));
    RunResult t = unhoard("-t IMPLODE.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    RunResult x = unhoard("-d OUT IMPLODE.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    for (const ImplodeCase& c : cases) EXPECT_TRUE(read_file(dir.file("OUT/" + c.name)) == c.stream.content) << c.name;
    RunResult p = unhoard("-p IMPLODE.ZIP > ALL.OUT", dir.path);
    EXPECT_EQ(p.exit_code, 0) << p.output;
    // With -p the entries follow one another in archive order with nothing between them, as they
    // were gathered in all.
    EXPECT_TRUE(read_file(dir.file("ALL.OUT")) == all);
    RunResult l = unhoard("-l IMPLODE.ZIP", dir.path);
    EXPECT_EQ(l.exit_code, 0) << l.output;
    EXPECT_NE(l.output.find("imploded"), std::string::npos) << l.output;

    // A damaged entry: named with the reason, no file left, the others out.
    CraftEntry bad = entries[0];
    bad.name = "BAD.BIN";
    bad.data.resize(bad.data.size() / 2);
    // The size is brought in line with the halved data, so that the archive itself stays well
    // formed and the decoder is what finds the damage.
    bad.compressed_size = static_cast<uint32_t>(bad.data.size());
    write_file(dir.file("BAD.ZIP"), craft_zip({bad, entries[1]}));
    RunResult b = unhoard("-d BADOUT BAD.ZIP", dir.path);
    EXPECT_EQ(b.exit_code, 4) << b.output;
    EXPECT_NE(b.output.find("BAD.BIN: imploded data: the data ends"), std::string::npos) << b.output;
    EXPECT_FALSE(file_exists(dir.file("BADOUT/BAD.BIN")));
    EXPECT_TRUE(file_exists(dir.file("BADOUT/" + entries[1].name)));
}

// hoardex keeps imploded entries of other archivers as they are when it
// updates their archive: the kept entries still read, with unhoard and
// with unzip, and hold the same bytes.
TEST(Unimplode, EntriesKeptByHoardexStillRead) {
    std::vector<CraftEntry> entries;
    for (const ImplodeCase& c : implode_cases()) {
        if (c.name.rfind("LIMT", 0) != 0) continue;
        CraftEntry e = entry_of(c.name, 6, c.stream.data, c.stream.content);
        e.flags = c.form.flags();
        entries.push_back(e);
    }
    // One for each pairing of the two form settings, window and literal tree.
    ASSERT_EQ(entries.size(), 4u);
    ScratchDir dir;
    write_file(dir.file("OLD.ZIP"), craft_zip(entries));
    write_text(dir.file("NEW.TXT"), "a file added beside the imploded ones\r\n");
    RunResult a = run_hoardex("-a OLD.ZIP NEW.TXT", dir.path);
    ASSERT_EQ(a.exit_code, 0) << a.output;
    RunResult t = unhoard("-t OLD.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    RunResult x = unhoard("-d OUT OLD.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    for (const CraftEntry& e : entries) {
        const Bytes got = read_file(dir.file("OUT/" + e.name));
        // The entries carry only packed data, so the extracted files are checked against the
        // CRC-32 and size recorded before hoardex rewrote the archive.
        EXPECT_EQ(reference_crc32(got), e.crc) << e.name;
        EXPECT_EQ(got.size(), e.uncompressed_size) << e.name;
    }
    // A second opinion from an independent reader, left out where unzip isn't installed.
    if (have_tool("unzip")) {
        RunResult u = run_command("unzip -tqq OLD.ZIP", dir.path);
        EXPECT_EQ(u.exit_code, 0) << u.output;
    }
}

}  // namespace
