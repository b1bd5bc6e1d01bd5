// reduce_file under the compressor contract: the sizes the format
// prescribes for fixed inputs, round trips through the independent decoder
// for every factor with small and large buffers, the spool's shape, and a
// failing read of the intermediate file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/reduce_internal.h"
#include "archiver/store/buffers.h"
#include "platform/dos_faults.h"
#include "tests/decoders/unreduce.h"
#include "tests/hoardex/e2e_support.h"
#include "tests/support/compress_harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

constexpr unsigned kSmallBlock = 384;    // three 2,048-byte buffers
constexpr unsigned kLargeBlock = 11904;  // three 63,488-byte buffers

TEST(ReduceOutput, FixedInputsReduceToTheirKnownSizes) {
    const size_t zeros[] = {204, 205, 206, 206};
    const size_t a97[] = {227, 231, 243, 244};
    for (int f = 1; f <= 4; ++f) {
        for (bool small : {false, true}) {
            unsigned block = small ? kSmallBlock : kLargeBlock;
            CompressRun z = run_reduce(Bytes(2048, 0), f, false, block);
            EXPECT_EQ(z.output.size(), zeros[f - 1]) << f;
            CompressRun a = run_reduce(Bytes(2048, 97), f, false, block);
            EXPECT_EQ(a.output.size(), a97[f - 1]) << f;
            for (const CompressRun* r : {&z, &a}) {
                EXPECT_EQ(r->packed_size, r->output.size());
                EXPECT_EQ(r->method, f + 1);
            }
            EXPECT_TRUE(unreduce(z.output, f, 2048).ok);
            EXPECT_TRUE(unreduce(a.output, f, 2048).ok);
        }
    }
}

TEST(ReduceOutput, FirstByteIsCodedWithTheSetOfZero) {
    // 0, 'a' repeated: the stream opens with the literals 0, 'a', 0, 'a', so
    // row 0 counts 0 once (after the implicit 0 before the stream) and 'a'
    // twice, and the set of 0 is {'a', 0}: the first byte is coded as an
    // index into it, which the decoder must read the same way.
    Bytes data;
    for (int i = 0; i < 1500; ++i) data.insert(data.end(), {0, 'a'});
    CompressRun r = run_reduce(data, 2, false);
    UnreduceResult u = unreduce(r.output, 2, data.size());
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.sets[0], (Bytes{'a', 0}));
    EXPECT_EQ(u.output, data);
}

Bytes two_valued(size_t n, uint32_t seed) {
    Bytes r = random_bytes(n, seed);
    for (auto& b : r) b = (b & 1) ? 'x' : 'y';
    return r;
}

struct RoundTrip {
    const char* name;
    Bytes data;
};

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> c;
    c.push_back({"text", text_bytes(150000, 31)});
    c.push_back({"random", random_bytes(70000, 32)});
    c.push_back({"two values", two_valued(80000, 33)});
    Bytes zeros_first(12000, 0);
    Bytes t = text_bytes(20000, 34);
    zeros_first.insert(zeros_first.end(), t.begin(), t.end());
    c.push_back({"zeros first", zeros_first});
    Bytes escapes = random_bytes(30000, 35);
    for (size_t i = 0; i < escapes.size(); i += 3) escapes[i] = 144;
    c.push_back({"many 144s", escapes});
    c.push_back({"multiple of 8192", text_bytes(65536, 36)});
    c.push_back({"one long run", Bytes(200000, 'A')});
    return c;
}

TEST(ReduceOutput, RoundTripsThroughTheDecoderForEveryFactorAndBufferSize) {
    for (const RoundTrip& rt : round_trips()) {
        for (int f = 1; f <= 4; ++f) {
            for (unsigned block : {kSmallBlock, kLargeBlock}) {
                CompressRun r = run_reduce(rt.data, f, false, block);
                SCOPED_TRACE(std::string(rt.name) + " factor " + std::to_string(f) + " block " + std::to_string(block));
                EXPECT_EQ(r.method, f + 1);
                EXPECT_EQ(r.packed_size, r.output.size());
                EXPECT_EQ(r.crc, reference_crc32(rt.data));
                EXPECT_EQ(r.spool_file_used, r.output.size() >= thread_io.copy_size);
                UnreduceResult u = unreduce(r.output, f, rt.data.size());
                ASSERT_TRUE(u.ok) << u.error;
                ASSERT_TRUE(u.output == rt.data);
                // The coded stream carries exactly what the matching pass made.
                ASSERT_TRUE(u.intermediate == intermediate_stream(rt.data.data(), rt.data.size(), f));
                EXPECT_EQ(u.overlapping_copies, 0u);
                if (block == kSmallBlock) {
                    EXPECT_GT(u.intermediate.size(), thread_io.spool_buffer.size);
                }
            }
        }
    }
}

TEST(ReduceOutput, StreamsUseEveryTokenShape) {
    Bytes all(1000, 0);  // a start that copies from the zeros before the data
    for (const RoundTrip& rt : round_trips()) all.insert(all.end(), rt.data.begin(), rt.data.end());
    for (int f = 1; f <= 4; ++f) {
        CompressRun r = run_reduce(all, f, false);
        UnreduceResult u = unreduce(r.output, f, all.size());
        ASSERT_TRUE(u.ok) << u.error;
        EXPECT_GT(u.escaped_144s, 0u);
        EXPECT_GT(u.short_matches, 0u);
        EXPECT_GT(u.long_matches, 0u);
        EXPECT_GT(u.copies_into_zeros, 0u);
        EXPECT_EQ(u.shortest_match, 4u);
        EXPECT_EQ(u.longest_match, (255u >> f) + 3 + 255);
        EXPECT_EQ(u.farthest_distance, 256u << f);
        size_t members = 0;
        for (const auto& s : u.sets) members += s.size();
        EXPECT_GT(members, 0u);
    }
}

TEST(ReduceOutput, LongRunHalvesItsRowsRepeatedly) {
    run_reduce(Bytes(600000, 'A'), 4, false);
    unsigned most = 0;
    for (unsigned n = 0; n < 256; ++n) most = std::max<unsigned>(most, halving_count[n]);
    EXPECT_GE(most, 2u);
}

TEST(ReduceOutput, CodedDataOfExactlyCopySizeGoesWhollyToTheSpoolFile) {
    // Found by search: this text reduces to exactly 2,048 bytes at factor 4.
    Bytes data = text_bytes(4688, 1);
    CompressRun r = run_reduce(data, 4, true, kSmallBlock);
    ASSERT_EQ(thread_io.copy_size, 2048u);
    ASSERT_EQ(r.output.size(), 2048u);
    EXPECT_TRUE(r.spool_file_used);
    EXPECT_EQ(thread_io.spool_buffer.fill, 0u);
    UnreduceResult u = unreduce(r.output, 4, data.size());
    EXPECT_TRUE(u.ok) << u.error;
    // One byte less of coded data stays in spool_buffer.
    CompressRun small = run_reduce(Bytes(2048, 0), 4, false, kSmallBlock);
    EXPECT_FALSE(small.spool_file_used);
    EXPECT_EQ(thread_io.spool_buffer.fill, small.output.size());
}

TEST(ReduceOutput, FileEndingAtTheFirstReadIsCodedWhole) {
    // The whole file lies in copy_buffer before the call.
    Bytes data = text_bytes(3000, 41);
    CompressRun r = run_reduce(data, 3, true);
    UnreduceResult u = unreduce(r.output, 3, data.size());
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.output, data);
}

TEST(ReduceOutput, IntermediateIsReadFromItsFileFirstThenTheBufferAndTheFileIsDeleted) {
    ScratchDir dir;
    std::string saved_temp = settings.temp_dir;
    settings.temp_dir = dir.path + "/";
    allocate_buffers_of(kSmallBlock);
    Bytes in_file = random_bytes(5000, 71);
    Bytes in_buffer = random_bytes(700, 72);
    temp_files.spool_slot.handle = -1;
    create_temp(temp_files.spool_slot);
    write_checked(temp_files.spool_slot, in_file.data(), in_file.size());
    std::memcpy(thread_io.spool_buffer.start, in_buffer.data(), in_buffer.size());
    thread_io.spool_buffer.fill = in_buffer.size();
    input.read_failed = false;

    prepare_reduce_output(in_file.size() + in_buffer.size());
    EXPECT_EQ(thread_io.spool_buffer.fill, 0u);
    EXPECT_FALSE(slot_open(temp_files.spool_slot));
    Bytes got;
    size_t n;
    while ((n = read_intermediate()) > 0) got.insert(got.end(), thread_io.work_buffer, thread_io.work_buffer + n);
    Bytes expect = in_file;
    expect.insert(expect.end(), in_buffer.begin(), in_buffer.end());
    EXPECT_EQ(got, expect);
    EXPECT_FALSE(input.read_failed);
    EXPECT_FALSE(slot_open(temp_files.intermediate_slot));
    // Nothing of it is left in the directory, under any name.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    settings.temp_dir = saved_temp;
}

TEST(ReduceOutput, ShortIntermediateFileIsAReadFailure) {
    // The file holds fewer bytes than the matching pass wrote to it.
    ScratchDir dir;
    std::string saved_temp = settings.temp_dir;
    settings.temp_dir = dir.path + "/";
    allocate_buffers_of(kSmallBlock);
    Bytes in_file = random_bytes(3000, 73);
    temp_files.spool_slot.handle = -1;
    create_temp(temp_files.spool_slot);
    write_checked(temp_files.spool_slot, in_file.data(), in_file.size());
    thread_io.spool_buffer.fill = 10;
    input.read_failed = false;
    prepare_reduce_output(in_file.size() + 10 + 1);
    while (read_intermediate() > 0) {
    }
    EXPECT_TRUE(input.read_failed);
    EXPECT_FALSE(slot_open(temp_files.intermediate_slot));
    input.read_failed = false;
    settings.temp_dir = saved_temp;
}

// A read of the intermediate file that fails part way: the stream is not
// coded as if it had ended there; the read failure is reported.
class IntermediateReadFailure : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("HOARDEX_FAULT_READ_AFTER");
        fault_reset_counts();
    }
};

TEST_F(IntermediateReadFailure, IsReportedAsAReadFailure) {
    Bytes data = text_bytes(120000, 51);
    CompressRun good = run_reduce(data, 4, false, kSmallBlock);
    ASSERT_FALSE(input.read_failed);
    // Reads deliver the input file and 100 bytes of the intermediate file.
    fault_reset_counts();
    setenv("HOARDEX_FAULT_READ_AFTER", std::to_string(data.size() + 100).c_str(), 1);
    CompressRun bad = run_reduce(data, 4, false, kSmallBlock);
    unsetenv("HOARDEX_FAULT_READ_AFTER");
    EXPECT_TRUE(input.read_failed);
    EXPECT_LT(bad.output.size(), good.output.size());
}

TEST_F(IntermediateReadFailure, LeavesTheEntryOutOfTheArchive) {
    Workspace w;
    Bytes data = text_bytes(120000, 52);
    w.put("big.txt", data);
    // The file is read whole, then 100 bytes of its intermediate file.
    RunResult r =
        run_faulty("HOARDEX_FAULT_READ_AFTER=" + std::to_string(data.size() + 100) + " HOARDEX_IO_PARAGRAPHS=384",
                   "-eA4 ARC BIG.TXT", w.dir.path);
    EXPECT_NE(r.output.find("cannot read, left out: BIG.TXT"), std::string::npos) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    if (z.ok) {
        EXPECT_EQ(find_zip_entry(z, "BIG.TXT"), nullptr);
    }
}

TEST(ReduceOutput, ArchiveEntryIsReducedAndDecodes) {
    Workspace w;
    Bytes data = text_bytes(50000, 61);
    w.put("doc.txt", data);
    RunResult r = w.run("-eA3 ARC DOC.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Reducing"), std::string::npos) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    const ZipEntry* e = find_zip_entry(z, "DOC.TXT");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, 4);
    EXPECT_EQ(e->version_needed, 10);
    UnreduceResult u = unreduce(e->data, 3, data.size());
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.output, data);
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

TEST(ReduceOutput, LeavesTheStatusWordsToTheTextTrial) {
    Workspace w;
    w.put("doc.txt", text_bytes(50000, 62));
    // On a terminal, where every status word shows as it comes.
    RunResult r = run_on_terminal(shell_quote(HOARDEX_BIN) + " -eX4 ARC DOC.TXT", w.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The trial word, then at once the word-replace text: reduce showed nothing.
    EXPECT_NE(r.output.find("Trying   \b"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Reducing \b"), std::string::npos) << r.output;
}

}  // namespace
