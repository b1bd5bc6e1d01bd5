// Specifications: the default extension, path splitting and list files.
#include "archiver/select/specs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/base/settings.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// Checks how archive names get an extension, how a specification is split, and which
// specifications a list file yields. The list tests write a file in a scratch directory, empty the
// global spec_list, read the file and compare the texts, then empty the list again so that nothing
// reaches the next test. Reading puts the newest specification first, so restore_spec_order has to
// run before a comparison in file order.
QUICK_TESTS();

namespace {

// The archiver never frees its specifications; the tests do, between cases.
void forget_specs() {
    // The next pointer is saved before the node is deleted. The loop ends with spec_list null, so
    // a second call or an empty list does no harm.
    while (spec_list) {
        SpecRecord* next = spec_list->next;
        delete spec_list;
        spec_list = next;
    }
}

// Copies the texts, so the result stays valid after forget_specs.
std::vector<std::string> spec_texts() {
    std::vector<std::string> out;
    for (SpecRecord* s = spec_list; s; s = s->next) out.push_back(s->text);
    return out;
}

// A dot counts only after the last slash or colon, so DIR.X/STORE still gets an extension, and a
// final dot counts as having one. Likewise only the last part decides the case: STORE/store gets a
// small .zip, while a mixed name such as Store gets capitals.
TEST(ArchiveName, DefaultExtensionOnlyWhenTheNameHasNone) {
    struct Case {
        const char* given;
        const char* name;
    } cases[] = {
        {"STORE", "STORE.ZIP"},
        {"STORE.ZIP", "STORE.ZIP"},
        {"STORE.", "STORE."},
        {"DIR.X/STORE.Z", "DIR.X/STORE.Z"},
        {"DIR.X/STORE", "DIR.X/STORE.ZIP"},
        {"../STORE", "../STORE.ZIP"},
        {"C:STORE", "C:STORE.ZIP"},
        {"/TMP/A.B/C", "/TMP/A.B/C.ZIP"},
        // The extension takes the case of the name it is added to.
        {"store", "store.zip"},
        {"Store", "Store.ZIP"},
        {"store.zip", "store.zip"},
        {"STORE/store", "STORE/store.zip"},
        {"/tmp/a.b/c", "/tmp/a.b/c.zip"},
        {"c:store", "c:store.zip"},
        {"caf\xC3\xA9", "caf\xC3\xA9.zip"},
        {"CAF\xC3\xA9", "CAF\xC3\xA9.ZIP"},
    };
    for (const Case& c : cases) EXPECT_EQ(with_default_extension(c.given), c.name) << c.given;
}

// The last separator of either kind wins: X:Y/Z splits after the slash, not the colon. Backslashes
// separate too and come back as slashes in the directory part, and a specification that ends in a
// separator has an empty pattern.
TEST(SpecSplit, DirectoryPartEndsAtTheLastSlashOrColon) {
    struct Case {
        const char* spec;
        const char* dir;
        const char* pattern;
    } cases[] = {
        {"*.TXT", "", "*.TXT"},       {"SRC/*.C", "SRC/", "*.C"},
        {"C:*.C", "C:", "*.C"},       {"C:/WORK/*.*", "C:/WORK/", "*.*"},
        {"A\\B\\C.D", "A/B/", "C.D"}, {"X:Y/Z", "X:Y/", "Z"},
        {"SUB/", "SUB/", ""},
    };
    for (const Case& c : cases) {
        // split_spec returns the directory and leaves the pattern and prefix length in globals, so
        // they must be checked before the next call. The length includes the separator: C:/WORK/
        // gives 8.
        EXPECT_EQ(split_spec(c.spec), c.dir) << c.spec;
        EXPECT_EQ(name_pattern, c.pattern) << c.spec;
        EXPECT_EQ(spec_prefix_len, std::string(c.dir).size()) << c.spec;
    }
}

TEST(ListFile, WordsAreSeparatedBySpacesAndLineEnds) {
    ScratchDir dir;
    std::string path = dir.file("list");
    // Holds leading and repeated spaces, a blank line, a tab at the start of a word and one
    // inside, and a last word with no line end: five words in all.
    write_text(path, "  a.txt   B.C\r\n\r\n\tsub\\x.y  one\ttwo\nlast");
    forget_specs();
    // The settings are global and outlive a test, so they are put back to their defaults before
    // the read.
    settings = Settings{};
    EXPECT_EQ(read_list_file(path), 5);
    restore_spec_order();
    // Upper-cased, backslashes kept, a tab is part of a word.
    EXPECT_EQ(spec_texts(), (std::vector<std::string>{"A.TXT", "B.C", "\tSUB\\X.Y", "ONE\tTWO", "LAST"}));
    forget_specs();
}

// A word that begins with a quote is a quoted name up to a quote followed by
// a space, a line end or the end of the list; lines without such a word split
// as they always did, and a quote never closed splits as an unquoted line.
TEST(ListFile, QuotedNamesHoldSpaces) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> specs;
    } cases[] = {
        {"one name per line, as sed makes them",
         "\"with space/f f.txt\"\n\"plain.txt\"\n",
         {"WITH SPACE/F F.TXT", "PLAIN.TXT"}},
        {"CR LF line ends", "\"a b\"\r\n\"c  d\"\r\n", {"A B", "C  D"}},
        {"several on a line, mixed with plain words", "x.c \"a b.c\" y.c \"e f\"", {"X.C", "A B.C", "Y.C", "E F"}},
        {"a quote inside a quoted name", "\"it\"s here\"\n", {"IT\"S HERE"}},
        {"a quote and a space close the name", "\"say \"hi\" now\"\n", {"SAY \"HI", "NOW\""}},
        {"a name ending in a quote", "\"it\"\"\n", {"IT\""}},
        {"closed by the end of the file", "\"last one\"", {"LAST ONE"}},
        {"a tab inside", "\"a\tb c\"\n", {"A\tB C"}},
        {"an empty quoted name adds nothing", "\"\" a\n", {"A"}},
        {"never closed: split as before", "\"a b\nc\n", {"\"A", "B", "C"}},
        {"never closed before the end of the file", "\"a b", {"\"A", "B"}},
        {"a quote not at the start of a word is a byte", "a\"b c\"\n", {"A\"B", "C\""}},
        {"a quote closing before a letter does not close", "\"a b\"c\n", {"\"A", "B\"C"}},
        {"backslashes kept as in plain words", "\"sub dir\\x y.c\"\n", {"SUB DIR\\X Y.C"}},
    };
    // In the case with hi, the quote before h does not close the name because a letter follows;
    // the one after i does, because a space follows. That leaves SAY "HI as one name, and NOW" is
    // then read as a plain word. In the case ending in two quotes, the first is followed by a
    // quote and kept, and the second closes at the line end.
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string path = dir.file("list");
        write_text(path, c.text);
        forget_specs();
        settings = Settings{};
        // The number returned must equal the number of specifications added, so the empty quoted
        // name is not counted either.
        EXPECT_EQ(read_list_file(path), static_cast<int>(c.specs.size())) << c.name;
        restore_spec_order();
        EXPECT_EQ(spec_texts(), c.specs) << c.name;
        forget_specs();
    }
}

// Ctrl-Z ends the list inside a quoted name too: a closed name is taken, an
// unclosed one splits as an unquoted line.
TEST(ListFile, CtrlZEndsAQuotedName) {
    struct Case {
        Bytes bytes;
        std::vector<std::string> specs;
    } cases[] = {
        {Bytes{'"', 'a', ' ', 'b', '"', 0x1A, 'c'}, {"A B"}},
        {Bytes{'"', 'a', ' ', 'b', 0x1A, 'c', '"'}, {"\"A", "B"}},
    };
    // In the first case the quote just before the 0x1A byte closes the name, giving A B, and c is
    // dropped. In the second the closing quote lies beyond that byte and is never seen, so the
    // text splits at the space.
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("list"), c.bytes);
        forget_specs();
        EXPECT_EQ(read_list_file(dir.file("list")), static_cast<int>(c.specs.size()));
        restore_spec_order();
        EXPECT_EQ(spec_texts(), c.specs);
        forget_specs();
    }
}

TEST(ListFile, CtrlZEndsTheList) {
    ScratchDir dir;
    std::string path = dir.file("list");
    write_file(path, Bytes{'A', ' ', 'B', 0x1A, 'C', '\n'});
    forget_specs();
    EXPECT_EQ(read_list_file(path), 2);
    // The order is left unrestored here on purpose of the check: B was read last and so heads the
    // list, and C after the 0x1A byte is missing.
    EXPECT_EQ(spec_texts(), (std::vector<std::string>{"B", "A"}));  // newest first until restored
    forget_specs();
}

// Both files are read into the same list, so the one null check at the end covers the two reads.
TEST(ListFile, EmptyOrOnlySeparatorsAddsNothing) {
    ScratchDir dir;
    write_text(dir.file("empty"), "");
    write_text(dir.file("blank"), " \r\n \n");
    forget_specs();
    EXPECT_EQ(read_list_file(dir.file("empty")), 0);
    EXPECT_EQ(read_list_file(dir.file("blank")), 0);
    EXPECT_EQ(spec_list, nullptr);
}

// A word of 5,000 characters must come through as one specification, neither cut short nor split.
TEST(ListFile, LongWordsAreKeptWhole) {
    ScratchDir dir;
    std::string word(5000, 'w');
    write_text(dir.file("list"), word + "\n");
    forget_specs();
    EXPECT_EQ(read_list_file(dir.file("list")), 1);
    // ASSERT_NE leaves the test on failure, so the next line cannot follow a null pointer.
    ASSERT_NE(spec_list, nullptr);
    EXPECT_EQ(spec_list->text, std::string(5000, 'W'));
    forget_specs();
}

TEST(ListFileDeathTest, UnreadableListFileEndsWithCode13) {
    // The statement runs in a child process, because the read ends the process with the exit code.
    // The changed output handle therefore stays in the child and does not affect later tests.
    EXPECT_EXIT(
        {
            settings.output_handle = 1;
            read_list_file("/nonexistent/dir/list");
        },
        ::testing::ExitedWithCode(13), "");
}

}  // namespace
