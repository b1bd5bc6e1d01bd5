// The shrink decoder's replay of Debian's unzip (its partial clear looks
// only at the codes up to the one it allocated last) against unzip itself:
// on shrunk files of mixed data, unzip fails exactly on the streams the
// replay misreads.  This is the exemption the end-to-end checks use.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/decoders/unshrink.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_check.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kFiles = 8;
#else
constexpr unsigned kFiles = 24;
#endif

// Text, random stretches and repeated short lines, in proportions and sizes
// that vary with the seed: the mix that makes many partial clears, some of
// them in a dictionary whose codes were reused unevenly.
Bytes mixed(uint32_t seed) {
    Bytes out;
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    size_t size = 200000 + next() % 900000;
    while (out.size() < size) {
        unsigned kind = next() % 10;
        size_t n = 2000 + next() % 60000;
        Bytes part;
        if (kind < 5) {
            part = text_bytes(n, next());
        } else if (kind < 7) {
            part = random_bytes(n, next());
        } else {
            Bytes line = random_bytes(1 + next() % 60, next());
            while (part.size() < n) part.insert(part.end(), line.begin(), line.end());
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(size);
    return out;
}

SLOW_TESTS("UnzipReplay.*");
TEST(UnzipReplay, UnzipFailsExactlyWhereTheReplayMisreads) {
    REQUIRE_TOOL("unzip");
    ScratchDir dir;
    // One short line over and over: many clears, and unzip misreads it.
    Bytes line;
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789.\r\n";
    while (line.size() < 3000000) line.insert(line.end(), text.begin(), text.end());
    unsigned misread = 0, read = 0;
    for (unsigned i = 0; i <= kFiles; ++i) {
        SCOPED_TRACE(i);
        Bytes data = i == kFiles ? line : mixed(i + 1);
        std::string name = "F" + std::to_string(i) + ".BIN", zip = "F" + std::to_string(i) + ".ZIP";
        write_file(dir.file(name), data);
        ASSERT_EQ(run_hoardex("-a " + zip + " " + name, dir.path).exit_code, 0);
        ZipArchive z = read_zip_file(dir.file(zip));
        ASSERT_TRUE(z.ok) << z.error;
        if (z.entries[0].method != 1) continue;
        UnshrinkResult d = unshrink(z.entries[0].data, static_cast<long long>(data.size()));
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_TRUE(d.output == data);
        bool unzip_ok = run_command("unzip -tqq " + zip, dir.path).exit_code == 0;
        EXPECT_EQ(unzip_ok, !d.unzip_rejects)
            << name << ": " << d.partial_clears << " clears, " << d.stats.clears_with_leaf_above_last << " parting";
        (d.unzip_rejects ? misread : read) += 1;
    }
    EXPECT_GE(misread, 1u) << "the repeated line is misread";
    EXPECT_GE(read, 1u);
    std::cout << "[ figures  ] unzip replay: " << misread << " streams misread and rejected by unzip, " << read
              << " read by both\n";
}

}  // namespace

namespace {

// 8.8 MB of one line, shrunk by hoardex: codes whose chains run through the
// pair being completed come thousands of times.  unhoard, the tests' decoder
// and 7zz read it byte-exact (check_archive runs all three; unzip misreads
// it, as its replay says).  The chains that run through the pending string
// differ from line to line: a decoder that took them for loops stopped
// after 2 to 4 MB of the last three lines and read the first whole.
TEST(UnzipReplay, RepeatedLineReadsAsSevenZipReadsIt) {
    REQUIRE_TOOL("7zz");
    for (std::string text : {"The quick brown fox jumps over the lazy dog 0123456789.\r\n",
                             "The quick brown fox jumps over the lazy dog.\n", "hello world\n",
                             "abcdefghijklmnopqrstuvwxyz0123456789\n"}) {
        SCOPED_TRACE(text);
        ScratchDir dir;
        Bytes line;
        while (line.size() + text.size() <= 8800000) line.insert(line.end(), text.begin(), text.end());
        write_file(dir.file("LINE.TXT"), line);
        ASSERT_EQ(run_hoardex("-a L.ZIP LINE.TXT", dir.path).exit_code, 0);
        ZipArchive z = read_zip_file(dir.file("L.ZIP"));
        ASSERT_TRUE(z.ok);
        ASSERT_EQ(z.entries[0].method, 1);
        std::vector<std::string> problems = check_archive(dir.file("L.ZIP"));
        EXPECT_TRUE(problems.empty()) << join_problems(problems);
        RunResult p = run_command(shell_quote(UNHOARD_BIN) + " -p L.ZIP | cmp - LINE.TXT", dir.path);
        EXPECT_EQ(p.exit_code, 0) << p.output;
    }
}

}  // namespace
