// Long runs of one byte value end to end.  From 7,936 squared bytes of one
// value on (fewer after a poor start that capped the dictionary) shrinking
// can take no new string; such a file must be stored whole, never written as
// data that no reader can decode, and -m must delete it only then.  The
// runs of zeros are sparse files, so they cost no disk and read fast.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

namespace {

constexpr uint64_t kSquare = uint64_t{7936} * 7936;  // 62,980,096

// A file: `head`, then `zeros` zero bytes (a hole), then `tail`.
struct RunFile {
    const char* name;
    Bytes head;
    uint64_t zeros;
    Bytes tail;
    uint16_t method;  // the method its entry must have
};

std::vector<RunFile> put_run_files(const Workspace& w) {
    std::vector<RunFile> files = {
        {"SQUARE.BIN", {}, kSquare, {}, 1},                       // the longest run that shrinks whole
        {"ONEMORE.BIN", {}, kSquare + 1, {}, 0},                  // one byte more: stored
        {"TAIL.BIN", {}, 63000000, random_bytes(100000, 21), 0},  // bytes after the spent dictionary
        // A random start caps the dictionary at 2,048: spent after 3.2 MB.
        {"CAPPED.BIN", random_bytes(100000, 22), 3400000, {}, 0},
    };
    // The sanitizer build checks only the run that is spent soonest and the
    // first byte past the square.
    if (kSanitized) files = {files[1], files[3]};
    for (const RunFile& f : files) {
        w.put(f.name, f.head);
        std::filesystem::resize_file(w.path(f.name), f.head.size() + f.zeros);
        std::ofstream out(w.path(f.name), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(f.tail.data()), static_cast<std::streamsize>(f.tail.size()));
    }
    return files;
}

Bytes content_of(const RunFile& f) {
    Bytes b = f.head;
    b.resize(f.head.size() + f.zeros, 0);
    b.insert(b.end(), f.tail.begin(), f.tail.end());
    return b;
}

void expect_entries(const Workspace& w, const std::vector<RunFile>& files) {
    ZipArchive a = w.zip("ARC.ZIP");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), files.size());
    for (const RunFile& f : files) {
        SCOPED_TRACE(f.name);
        const ZipEntry* e = find_zip_entry(a, f.name);
        ASSERT_NE(e, nullptr);
        Bytes content = content_of(f);
        EXPECT_EQ(e->method, f.method);
        EXPECT_EQ(e->uncompressed_size, content.size());
        EXPECT_EQ(e->crc, reference_crc32(content));
    }
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

SLOW_TESTS("ShrinkLongRunFiles.*");
TEST(ShrinkLongRunFiles, SpentDictionaryStoresTheFile) {
    Workspace w;
    std::vector<RunFile> files = put_run_files(w);
    RunResult r = w.run("-a ARC *.BIN");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    expect_entries(w, files);
}

TEST(ShrinkLongRunFiles, MoveDeletesOnlyWhatTheArchiveHolds) {
    Workspace w;
    std::vector<RunFile> files = put_run_files(w);
    if (!kSanitized) {
        files.erase(files.begin());  // SQUARE.BIN shrinks: -m of shrunk files is tested elsewhere
        std::filesystem::remove(w.path("SQUARE.BIN"));
    }
    RunResult r = w.run("-m ARC *.BIN");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(w.files(), (std::vector<std::string>{"ARC.ZIP"}));
    expect_entries(w, files);
}

// The best-of-both trial on text: the shrink pass is spent, and the reduced
// form is kept.
TEST(ShrinkLongRunFiles, TrialKeepsReduceWhenShrinkIsSpent) {
    Workspace w;
    w.put("LETTERS.TXT", Bytes(63000000, 'A'));
    RunResult r = w.run("-ex ARC LETTERS.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive a = w.zip("ARC.ZIP");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_GE(a.entries[0].method, 2);
    EXPECT_LT(a.entries[0].compressed_size, 1000000u);
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

}  // namespace
