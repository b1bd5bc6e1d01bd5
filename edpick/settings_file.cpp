// Reading and writing the edition settings file, byte by byte.
#include "edpick/settings_file.h"

#include "platform/console.h"

EditionSettings edition_settings = {};

namespace {

int settings_handle = -1;

uint16_t get_u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_u16_le(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xff);
    p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

EditionSettings default_settings() {
    EditionSettings s = {};
    s.setting_at_0 = 1;
    s.edition = kPersonalEdition;
    s.setting_at_5 = 1;
    s.setting_at_6 = 0;
    s.setting_at_7 = 1;
    s.setting_at_8 = 1;
    s.setting_at_10 = 0;
    return s;
}

EditionSettings settings_from_record(const uint8_t* record) {
    EditionSettings s;
    s.setting_at_0 = record[0];
    s.setting_at_1 = record[1];
    s.setting_at_2 = record[2];
    s.setting_at_3 = record[3];
    s.edition = record[4];
    s.setting_at_5 = record[5];
    s.setting_at_6 = record[6];
    s.setting_at_7 = record[7];
    s.setting_at_8 = get_u16_le(record + 8);
    s.setting_at_10 = get_u16_le(record + 10);
    return s;
}

void settings_to_record(const EditionSettings& s, uint8_t* record) {
    record[0] = s.setting_at_0;
    record[1] = s.setting_at_1;
    record[2] = s.setting_at_2;
    record[3] = s.setting_at_3;
    record[4] = s.edition;
    record[5] = s.setting_at_5;
    record[6] = s.setting_at_6;
    record[7] = s.setting_at_7;
    put_u16_le(record + 8, s.setting_at_8);
    put_u16_le(record + 10, s.setting_at_10);
}

void load_settings() {
    settings_handle = open_record_file(kSettingsFileName);
    if (settings_handle >= 0) {
        uint8_t record[kSettingsRecordSize];
        // A file too short for a whole record counts as a missing one.
        edition_settings =
            read_record(settings_handle, record, sizeof record) ? settings_from_record(record) : default_settings();
        return;
    }
    // No file that opens: the defaults.  The file is made only when the
    // choice is saved, so that a run ended before that (killed, even) leaves
    // no empty settings file behind.
    edition_settings = default_settings();
}

void save_settings() {
    close_record_file(settings_handle);
    settings_handle = -1;
    uint8_t record[kSettingsRecordSize];
    settings_to_record(edition_settings, record);
    // The record goes into a new file that replaces the old one whole, so a
    // failing write (a full disk, a size limit) keeps the old file and the
    // bytes of Dialwise in it, or leaves none where there was none.  No
    // message for any file problem.
    replace_record_file(kSettingsFileName, record, sizeof record);
}

void discard_unsaved_settings_file() {
    close_record_file(settings_handle);
    settings_handle = -1;
}
