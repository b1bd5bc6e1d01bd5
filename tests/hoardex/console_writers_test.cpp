// The console writers' number formats and the message store's transformations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "messages.h"
#include "platform/dos.h"
#include "tests/hoardex/console_capture.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

std::string capture(const std::function<void()>& write) { return capture_console(write); }

// Eight columns; a figure of nine or ten digits is shown whole, never cut.
TEST(ConsoleWriters, Number8RightAlignsInEightColumns) {
    struct Case {
        uint32_t value;
        const char* shown;
    } cases[] = {
        {0, "       0"},
        {7, "       7"},
        {10, "      10"},
        {12345678, "12345678"},
        {123456789, "123456789"},
        {100000000, "100000000"},
        {4294967295u, "4294967295"},
        {1000, "    1000"},
        {99999999, "99999999"},
    };
    // Each case gets a capture of its own, so a failure names one value and no output runs into
    // the next.
    for (const Case& c : cases) EXPECT_EQ(capture([&] { put_number8(c.value); }), c.shown) << c.value;
}

// The width is a minimum: 1000 in width 2 still prints four digits, and the largest 64-bit value
// prints all twenty in width 8.
TEST(ConsoleWriters, NumberRightAlignsInTheGivenWidthOrWider) {
    struct Case {
        uint64_t value;
        int width;
        const char* shown;
    } cases[] = {
        {0, 1, "0"},
        {0, 3, "  0"},
        {123456789, 9, "123456789"},
        {123456789, 10, " 123456789"},
        {1000, 2, "1000"},
        {18446744073709551615u, 8, "18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture([&] { put_number(c.value, c.width); }), c.shown) << c.value << " in " << c.width;
}

TEST(ConsoleWriters, PercentShowsTheSavingInThreeColumns) {
    // A fraction of a percent saved counts as a whole one: 995 of 1000 saves 0.5% and shows 1%,
    // and the last case saves about 2.4% and shows 3%. The figure stops at 99 even when nothing is
    // left of the input, and a file that grew, or an empty one, shows 0. The last case also has
    // operands whose product with 100 doesn't fit in 32 bits.
    struct Case {
        uint32_t compressed, uncompressed;
        const char* shown;
    } cases[] = {
        {0, 0, " 0%"},       {250, 1000, "75%"}, {1000, 1000, " 0%"},
        {995, 1000, " 1%"},  {1, 1000, "99%"},   {0, 1000, "99%"},
        {1100, 1000, " 0%"}, {5, 100, "95%"},    {4000000000u, 4100000000u, " 3%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture([&] { put_percent(c.compressed, c.uncompressed); }), c.shown)
            << c.compressed << "/" << c.uncompressed;
}

TEST(ConsoleWriters, DigitsTriplesSpacesAndDashes) {
    // Only the low two digits are shown, so 100 gives 00 and, in the triple below, 105 gives 05.
    EXPECT_EQ(capture([] { put_two_digits(100); }), "00");
    EXPECT_EQ(capture([] { put_two_digits(7); }), "07");
    EXPECT_EQ(capture([] { put_triple(3, 1, 105, '-'); }), "03-01-05");
    EXPECT_EQ(capture([] { put_triple(14, 7, 36, ':'); }), "14:07:36");
    // Zero and negative counts must write nothing; the four calls share one capture, so a stray
    // character from any of them fails the test.
    EXPECT_EQ(capture([] {
                  put_spaces(0);
                  put_spaces(-3);
                  put_dashes(0);
                  put_dashes(-1);
              }),
              "");
    EXPECT_EQ(capture([] { put_rule(2, 3); }), "  ---");
    EXPECT_EQ(capture([] { put_line("x"); }), std::string("x") + msg_line_end);
}

TEST(MessageStore, ScrambleIsItsOwnInverse) {
    unsigned char block[600];
    // With 600 bytes the count down from n passes 256 twice, so its wrap to a byte is covered too.
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i * 7);
    unsigned char copy[sizeof block];
    std::memcpy(copy, block, sizeof block);
    unscramble_block(block, sizeof block);
    EXPECT_NE(std::memcmp(copy, block, sizeof block), 0);
    // The first byte is XORed with n mod 256, the last with 1.
    EXPECT_EQ(block[0], static_cast<unsigned char>(copy[0] ^ (600 & 0xFF)));
    // Traced: 599 * 7 is 97 modulo 256, and 97 ^ 1 leaves 96.
    EXPECT_EQ(block[599], static_cast<unsigned char>(copy[599] ^ 1));
    // The XOR values depend on the block's length, so undoing it takes the same length as before.
    unscramble_block(block, sizeof block);
    EXPECT_EQ(std::memcmp(copy, block, sizeof block), 0);
}

TEST(MessageStore, ShiftedBlockPrintsItsCharacters) {
    // "Hi!" shifted right by 3 across four bytes.
    const char* text = "Hi!";
    for (unsigned s = 1; s <= 7; ++s) {
        // Three shifted characters spill into a fourth byte. The bytes start at zero because
        // neighbouring characters are ORed into the same one.
        unsigned char bytes[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            unsigned c = static_cast<unsigned char>(text[i]);
            // For s = 3, 'H' (0x48) puts 0x09 in byte 0 and nothing in byte 1; 'i' (0x69) puts
            // 0x0D in byte 1 and 0x20 in byte 2, where '!' (0x21) adds 0x04. The block is 09 0D 24
            // 20.
            bytes[i] |= static_cast<unsigned char>(c >> s);
            bytes[i + 1] |= static_cast<unsigned char>((c << (8 - s)) & 0xFF);
        }
        EXPECT_EQ(capture([&] { put_shifted_block(bytes, 3, s); }), "Hi!") << "shift " << s;
    }
}

TEST(MessageStore, TextsAreReadableAfterStartUp) {
    EXPECT_STREQ(msg_default_extension, ".ZIP");
    EXPECT_STREQ(msg_default_spec, "*.*");
    EXPECT_STREQ(msg_temp_variable, "TMPDIR");
    EXPECT_EQ(std::strlen(msg_list_title_1), 38u);
    EXPECT_EQ(std::strlen(msg_list_title_2), 11u);
    // Twelve names of three letters, with no separators.
    EXPECT_EQ(std::strlen(msg_months), 36u);
    // The method names share one length, so swapping one for another keeps a line's width.
    for (const char* m : {msg_method_stored, msg_method_shrunk, msg_method_reduced, msg_method_other})
        EXPECT_EQ(std::strlen(m), 7u) << m;
    EXPECT_EQ(msg_temp_template[9], 'A');
}

TEST(MessageStore, ProgramImageShowsNoText) {
    // The texts are stored scrambled: none appears in the binary as it is.
    Bytes image = read_file(HOARDEX_BIN);
    // An empty image would let every search below pass without testing anything.
    ASSERT_FALSE(image.empty());
    std::string haystack(image.begin(), image.end());
    // The search runs over the program's own binary, since this test's binary holds these literals
    // in plain form.
    for (const char* text : {"not enough memory", "Shrinking", "Archive comment", "Usage: hoardex", "JanFebMar",
                             "is not a ZIP archive", "nothing to do"})
        EXPECT_EQ(haystack.find(text), std::string::npos) << text;
}

}  // namespace

namespace {

TEST(ConsoleWriters, ArchiveTextCannotReachTheTerminalAsControls) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // CR LF and tab pass through, while other controls become a backslash, x and two hex digits.
    // Bytes that form no valid UTF-8 are converted instead: a lone 0x82 comes out as the two bytes
    // C3 A9. The literal with \x9B is split because a hex escape takes in every hex digit after
    // it, and the 2 would join it.
    for (const Case& c : {
             Case{"line one\r\n\x1b[2Jtab\there\x07\x7f end", "line one\r\n\\x1B[2Jtab\there\\x07\\x7F end"},
             // A lone CR would send the cursor back over the line.
             Case{"over\rwrite\r", "over\\x0Dwrite\\x0D"},
             // C1 controls in UTF-8 (U+009B is a CSI to some terminals).
             Case{"a\xC2\x9B"
                  "2Jb",
                  "a\\xC2\\x9B2Jb"},
             // UTF-8 as it is; other bytes read as code page 437.
             Case{"caf\xC3\xA9", "caf\xC3\xA9"},
             Case{"caf\x82 \xE1", "caf\xC3\xA9 \xC3\x9F"},
         })
        EXPECT_EQ(capture([&] { put_archive_text(c.text.data(), c.text.size()); }), c.shown) << c.text;
}

}  // namespace
