// The settings record and the settings file, read and written in a scratch
// directory made the current one.
#include "edpick/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

// The edition is byte 4, here 0, and bytes 8 and 9 make the 16-bit value 1. Stays above
// kFileCases, which copies it during start-up in file order.
const Bytes kDefaultRecord = {1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0};

// Makes a directory the current one for the life of the object.
struct InDirectory {
    std::string previous;
    explicit InDirectory(const std::string& dir) {
        char buf[4096];
        // If getcwd fails, "/" gives the destructor a directory to return to.
        previous = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

// Turns settings into bytes so that tests can compare all fields at once. The buffer gets its full
// size first, since settings_to_record receives only a pointer.
Bytes record_of(const EditionSettings& s) {
    Bytes out(kSettingsRecordSize);
    settings_to_record(s, out.data());
    return out;
}

TEST(SettingsRecord, DefaultsArePersonalWithDialwiseDefaults) {
    EXPECT_EQ(record_of(default_settings()), kDefaultRecord);
}

TEST(SettingsRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    // All bytes differ, so a swapped offset shows up. Bytes 8 and 9, 0x34 0x12, read as 0x1234;
    // the positions without a check of their own are covered by the round trip at the end.
    const Bytes record = {9, 8, 7, 6, 5, 4, 3, 2, 0x34, 0x12, 0xff, 0xee};
    EditionSettings s = settings_from_record(record.data());
    EXPECT_EQ(s.setting_at_0, 9);
    EXPECT_EQ(s.setting_at_3, 6);
    EXPECT_EQ(s.edition, 5);
    EXPECT_EQ(s.setting_at_6, 3);
    EXPECT_EQ(s.setting_at_8, 0x1234);
    EXPECT_EQ(s.setting_at_10, 0xeeff);
    EXPECT_EQ(record_of(s), record);
}

TEST(SettingsRecord, EveryByteValuePassesThrough) {
    for (int v = 0; v < 256; ++v) {
        Bytes record(kSettingsRecordSize);
        // The cast wraps at 256, so v = 250 gives 250, 11, 28 and so on. Over the whole loop each
        // position takes every byte value, while neighbours stay different.
        for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(v + 17 * i);
        EXPECT_EQ(record_of(settings_from_record(record.data())), record) << "value " << v;
    }
}

struct FileCase {
    const char* name;
    Bytes before;  // the file's bytes, when there is one
    // Needed because an empty file and no file both have an empty before.
    bool has_file;
    Bytes loaded;       // the record that load_settings gives
    Bytes after_break;  // the file after a break before saving, when it is kept
    bool kept_after_break;
};

// Differs from kDefaultRecord, so a load that fell back to the defaults is noticed.
const Bytes kCustomRecord = {7, 6, 5, 4, 1, 3, 2, 1, 0xcd, 0xab, 0x01, 0x80};

// Takes b by value, so the record passed in stays unchanged.
Bytes with_tail(Bytes b, const Bytes& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, LoadsSavesAndSurvivesABreak) {
    const FileCase& c = GetParam();
    // Load, change the edition, save: the file holds exactly the record.
    {
        ScratchDir dir;
        InDirectory in(dir.path);
        if (c.has_file) write_file(dir.file(kSettingsFileName), c.before);
        load_settings();
        EXPECT_EQ(record_of(edition_settings), c.loaded);
        // Loading makes no file: one is made when the choice is saved.
        EXPECT_EQ(file_exists(dir.file(kSettingsFileName)), c.has_file);
        edition_settings.edition = kBusinessEdition;
        save_settings();
        Bytes expected = c.loaded;
        expected[4] = kBusinessEdition;
        EXPECT_EQ(read_file(dir.file(kSettingsFileName)), expected);
        // A break after saving changes nothing.
        discard_unsaved_settings_file();
        EXPECT_EQ(read_file(dir.file(kSettingsFileName)), expected);
    }
    // Load, then break before saving.
    {
        ScratchDir dir;
        InDirectory in(dir.path);
        if (c.has_file) write_file(dir.file(kSettingsFileName), c.before);
        load_settings();
        discard_unsaved_settings_file();
        EXPECT_EQ(file_exists(dir.file(kSettingsFileName)), c.kept_after_break);
        if (c.kept_after_break) {
            EXPECT_EQ(read_file(dir.file(kSettingsFileName)), c.after_break);
        }
    }
}

// With three bytes, the whole default record is used, not 7, 6, 5 followed by defaults, and a
// break leaves those three bytes on disk.
const FileCase kFileCases[] = {
    {"no_file", {}, false, kDefaultRecord, {}, false},
    {"whole_record", kCustomRecord, true, kCustomRecord, kCustomRecord, true},
    {"longer_file_uses_first_record", with_tail(kCustomRecord, {1, 2, 3, 4, 5}), true, kCustomRecord,
     with_tail(kCustomRecord, {1, 2, 3, 4, 5}), true},
    {"shorter_file_counts_as_missing", {7, 6, 5}, true, kDefaultRecord, {7, 6, 5}, true},
    {"empty_file_counts_as_missing", {}, true, kDefaultRecord, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsFile, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Without a file, none exists until the choice is saved (a run killed while
// it waits for the key leaves none); then it holds the whole record.
TEST(SettingsFileNewFile, IsMadeOnlyWhenSaved) {
    ScratchDir dir;
    InDirectory in(dir.path);
    load_settings();
    EXPECT_FALSE(file_exists(dir.file(kSettingsFileName)));
    save_settings();
    EXPECT_EQ(read_file(dir.file(kSettingsFileName)), kDefaultRecord);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename(), kSettingsFileName);
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
