// Stored names: the code page 437 table against Python's codec, the form
// each kind of name is stored in with its Unicode Path field, and the UTF-8
// name an entry is shown and matched under.
#include "archiver/store/entry_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/store/records.h"
#include "common/code_page.h"
#include "tests/support/crc_reference.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// Checks the conversion of names in both directions by calling the functions directly.
// stored_name_for is tested from a scanned name to its stored bytes, extra field, flags and
// trouble; entry_unicode_name and shown_entry_name are tested from a record back to a name. Both
// tables take their Unicode Path fields from expected_field, which uses the reference CRC, so the
// expected bytes do not come from the code under test. Names are mostly compared as hex, which
// keeps control characters and invalid UTF-8 readable in a failure message.
QUICK_TESTS();

namespace {

std::string bytes_text(const std::string& s) {
    std::string out;
    // Two digits, the space and the terminating null.
    char hex[4];
    // With a signed char, a byte such as C3 would be sign-extended and print as FFFFFFC3, cut off
    // by the buffer. As unsigned, the bytes C3 A9 give "C3 A9 ".
    for (unsigned char c : s) {
        std::snprintf(hex, sizeof hex, "%02X ", c);
        out += hex;
    }
    return out;
}

// The field as the format gives it, built here from its parts.
std::string expected_field(const std::string& stored, const std::string& utf8) {
    Bytes name(stored.begin(), stored.end());
    // The CRC is taken over the stored name, not the UTF-8 one; it ties the field to the name it
    // was written for.
    uint32_t crc = reference_crc32(name);
    // The 5 counts the version byte and the four CRC bytes. For CAF\xC3\xA9.TXT, 9 bytes in UTF-8,
    // the size is 14, and the whole field is 18 bytes with its 4-byte header.
    size_t size = 5 + utf8.size();
    // Header ID 0x7075 and the size, both low byte first, then version 1.
    std::string f = {'\x75', '\x70', static_cast<char>(size & 0xFF), static_cast<char>(size >> 8), '\x01'};
    for (int i = 0; i < 4; ++i) f += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return f + utf8;
}

TEST(CodePage437, EveryHighByteIsTheCharacterPythonsCodecGives) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    // Writes through sys.stdout.buffer so that the bytes are UTF-8 whatever output encoding the
    // locale gives Python.
    RunResult r = run_command(
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode("
        "'cp437').encode('utf-8'))\"");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    uint8_t high[128];
    for (int i = 0; i < 128; ++i) high[i] = static_cast<uint8_t>(0x80 + i);
    EXPECT_EQ(cp437_to_utf8(high, sizeof high), r.output);
    // And back: every one of them has its byte again.
    std::string back;
    // Takes Python's output as input, so the way back is tested even if cp437_to_utf8 above went
    // wrong.
    ASSERT_TRUE(utf8_to_cp437(reinterpret_cast<const uint8_t*>(r.output.data()), r.output.size(), &back));
    EXPECT_EQ(back, std::string(reinterpret_cast<const char*>(high), sizeof high));
}

// A name falls into one of four forms: ASCII is stored as it is; a name code page 437 can hold is
// converted and gets the field; other valid UTF-8 stays UTF-8 with the flag and the field; invalid
// UTF-8 is kept byte for byte with neither.
TEST(StoredNames, EachKindOfNameHasItsForm) {
    struct Case {
        const char* what;
        std::string name;  // as the scan makes it: UTF-8, ASCII letters upper-cased
        std::string stored;
        bool field;  // carries the Unicode Path field with `name`
        uint16_t flags;
        // Reported beside the form and not instead of it: the row with e acute and a quote is
        // not_dos, yet is still converted and carries its field.
        NameTrouble trouble;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: "\xBC"
    // directly before "BER" would swallow the B and the E.
    const std::vector<Case> cases = {
        {"ASCII", "README.TXT", "README.TXT", false, 0, NameTrouble::none},
        {"ASCII path", "DOC/SUB/A.B.C", "DOC/SUB/A.B.C", false, 0, NameTrouble::none},
        {"e acute", "CAF\xC3\xA9.TXT", "CAF\x82.TXT", true, 0, NameTrouble::none},
        {"Latin letters and a path",
         "NA\xC3\xAFVE/\xC3\xBC"
         "BER.TXT",
         "NA\x8BVE/\x81"
         "BER.TXT",
         true, 0, NameTrouble::none},
        {"Greek letters CP437 has", "\xCE\xB1\xCE\xA3.TXT", "\xE0\xE4.TXT", true, 0, NameTrouble::none},
        {"box drawing and no-break space", "\xE2\x95\x94\xC2\xA0", "\xC9\xFF", true, 0, NameTrouble::none},
        {"Greek CP437 has not", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.TXT",
         "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.TXT", true, kFlagUtf8, NameTrouble::not_cp437},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.TXT", true, kFlagUtf8,
         NameTrouble::not_cp437},
        {"Latin-1 bytes", "CAF\xE9.TXT", "CAF\xE9.TXT", false, 0, NameTrouble::not_utf8},
        {"cut UTF-8", "CAF\xC3", "CAF\xC3", false, 0, NameTrouble::not_utf8},
        {"overlong slash",
         "A\xC0\xAF"
         "B",
         "A\xC0\xAF"
         "B",
         false, 0, NameTrouble::not_utf8},
        {"surrogate", "A\xED\xA0\x80", "A\xED\xA0\x80", false, 0, NameTrouble::not_utf8},
        {"escape", "A\x1B[2J.TXT", "A\x1B[2J.TXT", false, 0, NameTrouble::not_dos},
        {"line feed", "A\nB", "A\nB", false, 0, NameTrouble::not_dos},
        {"DEL", "A\x7F", "A\x7F", false, 0, NameTrouble::not_dos},
        {"star", "A*B.TXT", "A*B.TXT", false, 0, NameTrouble::not_dos},
        {"question mark", "WHY?", "WHY?", false, 0, NameTrouble::not_dos},
        {"colon", "A:B", "A:B", false, 0, NameTrouble::not_dos},
        {"backslash", "A\\B", "A\\B", false, 0, NameTrouble::not_dos},
        {"angle brackets, bar, quote", "<A>|\"B\"", "<A>|\"B\"", false, 0, NameTrouble::not_dos},
        {"e acute and a quote", "\"CAF\xC3\xA9\"", "\"CAF\x82\"", true, 0, NameTrouble::not_dos},
        {"space, plus, brackets (DOS had them)", "A B+[1];X=Y,Z", "A B+[1];X=Y,Z", false, 0, NameTrouble::none},
    };
    for (const Case& c : cases) {
        StoredName s = stored_name_for(c.name);
        EXPECT_EQ(bytes_text(s.stored), bytes_text(c.stored)) << c.what;
        // The expected field pairs the CRC of the stored bytes with the original UTF-8 name; rows
        // without a field must have no extra bytes at all.
        EXPECT_EQ(bytes_text(s.extra), bytes_text(c.field ? expected_field(c.stored, c.name) : "")) << c.what;
        EXPECT_EQ(s.flags, c.flags) << c.what;
        // Cast to int so that a failure prints a plain number for the scoped enum.
        EXPECT_EQ(static_cast<int>(s.trouble), static_cast<int>(c.trouble)) << c.what;
    }
}

// An entry with the given name, flags and extra field.
struct Made {
    // Owned by this object and freed in its destructor, so a Made must not be copied.
    EntryRecord* record;
    explicit Made(const std::string& name, uint16_t flags = 0, const std::string& extra = "") {
        // The variable part holds the name and then the extra field with no gap; the two lengths
        // set below are what tells a reader where one ends and the other begins.
        record = new_entry_record(name.size() + extra.size());
        set_rec16(record, kRecNameLength, static_cast<uint16_t>(name.size()));
        set_rec16(record, kRecExtraLength, static_cast<uint16_t>(extra.size()));
        set_rec16(record, kRecFlags, flags);
        std::memcpy(record->variable, name.data(), name.size());
        std::memcpy(record->variable + name.size(), extra.data(), extra.size());
    }
    ~Made() { std::free(record); }
};

// A field is believed only if its version is 1 and its CRC fits the stored name. Otherwise bytes
// that are valid UTF-8 are read as UTF-8, flag or not, and the rest as code page 437. A flagged
// name that is not UTF-8 keeps its raw bytes.
TEST(StoredNames, AnEntryStandsForItsUnicodeName) {
    struct Case {
        const char* what;
        std::string name;
        uint16_t flags;
        std::string extra;
        std::string unicode;
        // Control characters and invalid bytes become \xNN text here, while the name used for
        // matching keeps them; for example byte 1B is shown as the four characters \x1B.
        std::string shown;
    };
    // The length is given because the literal contains null bytes; without it the string would end
    // after three bytes. Nine is the 4-byte header plus the 5 bytes its size announces.
    const std::string other_field("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);  // a timestamp before it
    const std::vector<Case> cases = {
        {"ASCII", "A.TXT", 0, "", "A.TXT", "A.TXT"},
        {"code page 437 from DOS", "CAF\x82.TXT", 0, "", "CAF\xC3\xA9.TXT", "CAF\xC3\xA9.TXT"},
        {"with its field", "CAF\x82.TXT", 0, expected_field("CAF\x82.TXT", "CAF\xC3\xA9.TXT"), "CAF\xC3\xA9.TXT",
         "CAF\xC3\xA9.TXT"},
        {"field after another field", "CAF\x82", 0, other_field + expected_field("CAF\x82", "Caf\xC3\xA9"),
         "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"field of another name (CRC differs)", "CAF\x82", 0, expected_field("CAFE", "X"), "CAF\xC3\xA9",
         "CAF\xC3\xA9"},
        {"field of version 2", "CAF\x82", 0,
         [] {
             std::string f = expected_field("CAF\x82", "X");
             // Offset 4 is the version, after the two-byte ID and the two-byte size. The CRC still
             // fits the name, so the version alone makes the field be ignored.
             f[4] = 2;
             return f;
         }(),
         "CAF\xC3\xA9", "CAF\xC3\xA9"},
        {"UTF-8 flag", "\xCE\xBB.TXT", kFlagUtf8, "", "\xCE\xBB.TXT", "\xCE\xBB.TXT"},
        {"UTF-8 without the flag (an earlier run)", "CAF\xC3\xA9", 0, "", "CAF\xC3\xA9", "CAF\xC3\xA9"},
        {"control characters", "A\x1B]0;X\x07\r\n\t", 0, "", "A\x1B]0;X\x07\r\n\t", "A\\x1B]0;X\\x07\\x0D\\x0A\\x09"},
        {"flagged but not UTF-8", "A\xFF", kFlagUtf8, "", "A\xFF", "A\\xFF"},
        {"C1 control in UTF-8",
         "A\xC2\x9B"
         "B",
         0, "",
         "A\xC2\x9B"
         "B",
         "A\\xC2\\x9BB"},
    };
    for (const Case& c : cases) {
        Made m(c.name, c.flags, c.extra);
        EXPECT_EQ(bytes_text(entry_unicode_name(m.record)), bytes_text(c.unicode)) << c.what;
        // Compared as text, not hex, since the control characters in these rows are expected to be
        // escaped already.
        EXPECT_EQ(shown_entry_name(m.record), c.shown) << c.what;
    }
}

}  // namespace
