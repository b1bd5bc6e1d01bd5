// Specifications: the default extension, path splitting and list files.
#include "archiver/select/specs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/run/settings.h"
#include "tests/support/harness.h"

namespace {

// The archiver never frees its specifications; the tests do, between cases.
void forget_specs() {
    while (spec_list) {
        SpecRecord* next = spec_list->next;
        delete spec_list;
        spec_list = next;
    }
}

std::vector<std::string> spec_texts() {
    std::vector<std::string> out;
    for (SpecRecord* s = spec_list; s; s = s->next) out.push_back(s->text);
    return out;
}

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
        EXPECT_EQ(split_spec(c.spec), c.dir) << c.spec;
        EXPECT_EQ(name_pattern, c.pattern) << c.spec;
        EXPECT_EQ(spec_prefix_len, std::string(c.dir).size()) << c.spec;
    }
}

TEST(ListFile, WordsAreSeparatedBySpacesAndLineEnds) {
    ScratchDir dir;
    std::string path = dir.file("list");
    write_text(path, "  a.txt   B.C\r\n\r\n\tsub\\x.y  one\ttwo\nlast");
    forget_specs();
    settings = Settings{};
    EXPECT_EQ(read_list_file(path), 5);
    restore_spec_order();
    // Upper-cased, backslashes kept, a tab is part of a word.
    EXPECT_EQ(spec_texts(), (std::vector<std::string>{"A.TXT", "B.C", "\tSUB\\X.Y", "ONE\tTWO", "LAST"}));
    forget_specs();
}

TEST(ListFile, CtrlZEndsTheList) {
    ScratchDir dir;
    std::string path = dir.file("list");
    write_file(path, Bytes{'A', ' ', 'B', 0x1A, 'C', '\n'});
    forget_specs();
    EXPECT_EQ(read_list_file(path), 2);
    EXPECT_EQ(spec_texts(), (std::vector<std::string>{"B", "A"}));  // newest first until restored
    forget_specs();
}

TEST(ListFile, EmptyOrOnlySeparatorsAddsNothing) {
    ScratchDir dir;
    write_text(dir.file("empty"), "");
    write_text(dir.file("blank"), " \r\n \n");
    forget_specs();
    EXPECT_EQ(read_list_file(dir.file("empty")), 0);
    EXPECT_EQ(read_list_file(dir.file("blank")), 0);
    EXPECT_EQ(spec_list, nullptr);
}

TEST(ListFile, LongWordsAreKeptWhole) {
    ScratchDir dir;
    std::string word(5000, 'w');
    write_text(dir.file("list"), word + "\n");
    forget_specs();
    EXPECT_EQ(read_list_file(dir.file("list")), 1);
    ASSERT_NE(spec_list, nullptr);
    EXPECT_EQ(spec_list->text, std::string(5000, 'W'));
    forget_specs();
}

TEST(ListFileDeathTest, UnreadableListFileEndsWithCode13) {
    EXPECT_EXIT(
        {
            settings.output_handle = 1;
            read_list_file("/nonexistent/dir/list");
        },
        ::testing::ExitedWithCode(13), "");
}

}  // namespace
