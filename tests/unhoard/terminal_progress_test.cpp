// unhoard on a terminal (a tmux pane): the part done of a long entry moves
// while it is tested, and its line is blanked out before the entry's own;
// into a pipe no part done shows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/bit_pack.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "tests/unhoard/run_unhoard.h"

SLOW_TESTS("UnhoardTerminal.PartDone*");

namespace {

// Fixed Huffman codes are packed from their most significant bit.
uint32_t reversed(uint32_t code, unsigned bits) {
    uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i) r |= ((code >> i) & 1) << (bits - 1 - i);
    return r;
}

// A deflated entry of 1 + 258 * copies zero bytes, written by hand: one
// fixed-code block of a literal 0 and then copies of 258 bytes at distance
// 1; a few megabytes that take seconds to decode.
CraftEntry long_deflated_zeros(const std::string& name, uint32_t copies) {
    BitPacker bits;
    bits.put(1, 1);                                 // the last block
    bits.put(1, 2);                                 // fixed codes
    bits.put(reversed(0x30, 8), 8);                 // literal 0
    const uint32_t length_258 = reversed(0xC5, 8);  // length code 285
    for (uint32_t i = 0; i < copies; ++i) {
        bits.put(length_258, 8);
        bits.put(0, 5);  // distance code 0: distance 1
    }
    bits.put(0, 7);  // end of block
    CraftEntry e;
    e.name = name;
    e.method = 8;
    e.needed = 20;
    e.data = bits.finish();
    e.compressed_size = static_cast<uint32_t>(e.data.size());
    uint64_t size = 1 + uint64_t{258} * copies;
    e.uncompressed_size = static_cast<uint32_t>(size);
    // The CRC of that many zeros, a megabyte at a time.
    const Bytes zeros(1 << 20, 0);
    uLong mega = crc32_z(0, zeros.data(), zeros.size());
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t left = size;
    for (; left >= zeros.size(); left -= zeros.size())
        crc = crc32_combine(crc, mega, static_cast<z_off_t>(zeros.size()));
    crc = crc32_combine(crc, crc32_z(0, zeros.data(), static_cast<size_t>(left)), static_cast<z_off_t>(left));
    e.crc = static_cast<uint32_t>(crc);
    return e;
}

// The figure after "  testing: ZERO.BIN  " on the screen, or -1.
int part_shown(const std::string& screen) {
    const std::string lead = "  testing: ZERO.BIN  ";
    size_t at = screen.find(lead);
    if (at == std::string::npos) return -1;
    at += lead.size();
    std::string figure;
    while (at < screen.size() && (screen[at] == ' ' || (screen[at] >= '0' && screen[at] <= '9')))
        figure += screen[at++];
    if (at >= screen.size() || screen[at] != '%' || figure.find_first_of("0123456789") == std::string::npos) return -1;
    return std::atoi(figure.c_str());
}

TEST(UnhoardTerminal, PartDoneOfALongEntryMovesAndMakesWayForItsLine) {
    REQUIRE_TOOL("tmux");
    ScratchDir dir;
    // 3.87 GB of zeros in 24 MB of deflated data, beside a short entry.
    write_file(dir.file("BIG.ZIP"),
               craft_zip({stored_entry("A.TXT", "a short entry\n"), long_deflated_zeros("ZERO.BIN", 15000000)}));
    std::string socket = dir.file("tmux.sock");
    auto tmux = [&](const std::string& args) {
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
    };
    std::string command = shell_quote(UNHOARD_BIN) + " -t BIG.ZIP; echo EXIT=$? > done.txt; exec sleep 60";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 25 -c " + shell_quote(dir.path) + " " + shell_quote(command)).exit_code,
              0);
    std::string first_screen, second_screen;
    int first = -1, second = -1;
    for (int i = 0; i < 1200 && first < 0 && !file_exists(dir.file("done.txt")); ++i) {
        first_screen = tmux("capture-pane -p").output;
        first = part_shown(first_screen);
        if (first < 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    for (int i = 0; i < 1200 && first >= 0 && second <= first; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        second_screen = tmux("capture-pane -p").output;
        second = part_shown(second_screen);
        if (second < 0) break;
    }
    // The run ends with the entry's own line where the figure was.
    for (int i = 0; i < 2400 && !file_exists(dir.file("done.txt")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string last_screen = tmux("capture-pane -p").output;
    tmux("kill-server");
    ASSERT_GE(first, 0) << first_screen;
    EXPECT_GT(second, first) << first_screen << "\n----\n" << second_screen;
    EXPECT_LT(second, 100) << second_screen;
    EXPECT_TRUE(has_text(second_screen, "  ok          stored             14  A.TXT\n")) << second_screen;
    ASSERT_TRUE(file_exists(dir.file("done.txt"))) << last_screen;
    Bytes done = read_file(dir.file("done.txt"));
    EXPECT_EQ(std::string(done.begin(), done.end()), "EXIT=0\n") << last_screen;
    EXPECT_TRUE(
        has_text(last_screen, "\n  ok          deflated   3870000001  ZERO.BIN\nBIG.ZIP: 2 entries, all sound\n"))
        << last_screen;
    EXPECT_FALSE(has_text(last_screen, "testing:")) << last_screen;
    if (const char* show = std::getenv("UNHOARD_SHOW_SCREEN")) {
        if (*show) std::printf("%s\n", second_screen.c_str());
    }
}

// Into a pipe the output is the entries' lines alone.
TEST(UnhoardTerminal, PipeGetsNoPartDone) {
    ScratchDir dir;
    write_file(dir.file("BIG.ZIP"), craft_zip({long_deflated_zeros("ZERO.BIN", 400000)}));
    RunResult r = run_unhoard("-t BIG.ZIP", dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output,
              "Testing BIG.ZIP\n  ok          deflated    103200001  ZERO.BIN\nBIG.ZIP: 1 entry, all sound\n");
    RunResult x = run_unhoard("-d out BIG.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    EXPECT_EQ(x.output, " extracted: ZERO.BIN\n");
    std::remove(dir.file("out/ZERO.BIN").c_str());
}

}  // namespace
