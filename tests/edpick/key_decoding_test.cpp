// Key decoding: terminal bytes to the codes a DOS keyboard read returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/support/test_tier.h"

// Drives decode_key with fixed byte strings and checks the codes, the bytes used and the break
// flag it gives back. Its last argument says whether more bytes may still come, and the tests are
// split along it. decode_all passes false and loops until the input is used up or a break is met,
// which serves the key table and the Ctrl-C tests. The waiting tests mostly make one call with
// true, where a used count of 0 means the bytes so far are not yet a whole key.
QUICK_TESTS();

namespace {

struct Decoded {
    std::vector<int> codes;  // what read_key would return, in order
    bool broke = false;      // a Ctrl-C was met (decoding stops there)
};

// Decodes everything as read_key does once no more bytes are coming.
Decoded decode_all(const std::string& input) {
    Decoded out;
    std::vector<uint8_t> bytes(input.begin(), input.end());
    size_t at = 0;
    while (at < bytes.size()) {
        DecodedKey k = decode_key(bytes.data() + at, bytes.size() - at, false);
        EXPECT_GT(k.used, 0u) << "no progress at byte " << at;
        // EXPECT_GT records a failure but does not stop the function, so without this exit a zero
        // count would loop forever.
        if (k.used == 0) break;
        at += k.used;
        // Tested before the codes are collected, so codes delivered in the same result as a break
        // would be lost.
        if (k.is_break) {
            out.broke = true;
            break;
        }
        for (int i = 0; i < k.count; ++i) out.codes.push_back(k.codes[i]);
    }
    return out;
}

DecodedKey decode_waiting(const std::string& input) {
    return decode_key(reinterpret_cast<const uint8_t*>(input.data()), input.size(), true);
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, GivesDosCodes) {
    const KeyCase& c = GetParam();
    Decoded d = decode_all(c.bytes);
    EXPECT_FALSE(d.broke);
    EXPECT_EQ(d.codes, c.codes);
}

// An extended key gives two codes, 0 and then its scan code: Up is 0, 72. Dropped sequences are
// followed by a digit, so "\x1b[200~2" must give just '2', showing that decoding resumes at the
// right byte. Some literals are split because a hex escape takes in every hex digit after it:
// "\x1b1" would be one escape, not Esc and '1'. The NUL case needs an explicit length, or the
// string would be empty.
const KeyCase kKeyCases[] = {
    {"digit", "1", {'1'}},
    {"enter", "\r", {13}},
    {"letter", "x", {'x'}},
    {"lone_esc_after_wait", "\x1b", {27}},
    {"esc_twice", "\x1b\x1b", {27, 27}},
    {"up", "\x1b[A", {0, 72}},
    {"down", "\x1b[B", {0, 80}},
    {"right", "\x1b[C", {0, 77}},
    {"left", "\x1b[D", {0, 75}},
    {"home", "\x1b[H", {0, 71}},
    {"end", "\x1b[F", {0, 79}},
    {"home_vt", "\x1b[1~", {0, 71}},
    {"end_vt", "\x1b[4~", {0, 79}},
    {"up_application_mode", "\x1bOA", {0, 72}},
    {"insert", "\x1b[2~", {0, 82}},
    {"delete", "\x1b[3~", {0, 83}},
    {"page_up", "\x1b[5~", {0, 73}},
    {"page_down", "\x1b[6~", {0, 81}},
    {"f1_ss3", "\x1bOP", {0, 59}},
    {"f4_ss3", "\x1bOS", {0, 62}},
    {"f1_vt", "\x1b[11~", {0, 59}},
    {"f5", "\x1b[15~", {0, 63}},
    {"f6", "\x1b[17~", {0, 64}},
    {"f10", "\x1b[21~", {0, 68}},
    {"f11", "\x1b[23~", {0, 133}},
    {"f12", "\x1b[24~", {0, 134}},
    {"f1_linux_console", "\x1b[[A", {0, 59}},
    {"f5_linux_console", "\x1b[[E", {0, 63}},
    {"shift_f1", "\x1b[1;2P", {0, 84}},
    {"ctrl_f1", "\x1b[1;5P", {0, 94}},
    {"alt_f5", "\x1b[15;3~", {0, 108}},
    {"ctrl_left", "\x1b[1;5D", {0, 115}},
    {"ctrl_right", "\x1b[1;5C", {0, 116}},
    {"shift_up_is_up", "\x1b[1;2A", {0, 72}},
    {"shift_tab", "\x1b[Z", {0, 15}},
    {"alt_n", "\x1bn", {0, 49}},
    {"alt_shift_n", "\x1bN", {0, 49}},
    {"alt_m", "\x1bm", {0, 50}},
    {"alt_q", "\x1bq", {0, 16}},
    {"alt_p", "\x1bp", {0, 25}},
    {"alt_a",
     "\x1b"
     "a",
     {0, 30}},
    {"alt_l", "\x1bl", {0, 38}},
    {"alt_z", "\x1bz", {0, 44}},
    {"alt_1",
     "\x1b"
     "1",
     {0, 120}},
    {"alt_0",
     "\x1b"
     "0",
     {0, 129}},
    {"alt_minus", "\x1b-", {0, 130}},
    {"nul_is_ctrl_at", std::string("\0", 1), {0, 3}},
    {"unknown_sequence_dropped", "\x1b[200~2", {'2'}},
    {"mouse_report_dropped", "\x1b[<0;10;5M1", {'1'}},
    {"alt_without_dos_code_dropped", "\x1b;2", {'2'}},
    {"keys_in_a_row", "\x1b[Ax\x1bn2", {0, 72, 'x', 0, 49, '2'}},
    {"lone_esc_o_is_alt_o", "\x1bO", {0, 24}},
};

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoding, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(KeyDecodingBreak, CtrlCIsABreak) {
    Decoded d = decode_all("\x03");
    EXPECT_TRUE(d.broke);
    EXPECT_TRUE(d.codes.empty());
}

TEST(KeyDecodingBreak, CtrlCInsideASequenceStillBreaks) {
    // Unsplit, \x031 would be the single byte 0x31, the digit 1, and no Ctrl-C would be sent.
    Decoded d = decode_all(
        "\x1b[1\x03"
        "1");
    EXPECT_TRUE(d.broke);
    EXPECT_TRUE(d.codes.empty());
}

TEST(KeyDecodingBreak, EscThenCtrlCGivesEscFirst) {
    Decoded d = decode_all("\x1b\x03");
    // The 27 has to come in a result of its own, ahead of the one that reports the break.
    EXPECT_EQ(d.codes, std::vector<int>{27});
    EXPECT_TRUE(d.broke);
}

TEST(KeyDecodingWait, LoneEscWaitsForMore) { EXPECT_EQ(decode_waiting("\x1b").used, 0u); }

TEST(KeyDecodingWait, UnfinishedSequencesWaitForMore) {
    for (const char* partial : {"\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1bO", "\x1b[["}) {
        // Adding 1 skips the Esc byte, which would otherwise go raw into the failure message.
        EXPECT_EQ(decode_waiting(partial).used, 0u) << "sequence " << partial + 1;
    }
}

TEST(KeyDecodingWait, UnfinishedSequenceIsDroppedOnceNothingFollows) {
    std::string partial = "\x1b[1;";
    DecodedKey k = decode_key(reinterpret_cast<const uint8_t*>(partial.data()), partial.size(), false);
    // All four bytes are used up without giving a code, unlike a lone Esc, which becomes 27.
    EXPECT_EQ(k.used, partial.size());
    EXPECT_EQ(k.count, 0);
}

TEST(KeyDecodingWait, EndlessSequenceIsCutOff) {
    // 62 bytes with no final letter or tilde: even while more may come, decoding must give up at
    // kMaxKeySequence rather than ask for more.
    std::string endless = "\x1b[" + std::string(60, '1');
    DecodedKey k = decode_key(reinterpret_cast<const uint8_t*>(endless.data()), endless.size(), true);
    EXPECT_EQ(k.used, kMaxKeySequence);
    EXPECT_EQ(k.count, 0);
}

TEST(KeyDecodingWait, CompleteKeysNeedNoWait) {
    for (const char* key : {"1", "\x1b[A", "\x1bn", "\x1b[15~"}) {
        EXPECT_GT(decode_waiting(key).used, 0u) << "key " << key;
    }
}

}  // namespace
