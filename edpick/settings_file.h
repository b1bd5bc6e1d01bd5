// The edition settings file "dlw.996": one 12-byte record that Dialwise reads.
// edpick changes only the edition byte; every other field belongs to Dialwise
// and passes through unchanged (or gets its default when the file is new).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kSettingsFileName = "dlw.996";
constexpr size_t kSettingsRecordSize = 12;

constexpr uint8_t kBusinessEdition = 1;
constexpr uint8_t kPersonalEdition = 0;

// The record, field by field; 16-bit fields are little-endian on disk.
struct EditionSettings {
    uint8_t setting_at_0;
    uint8_t setting_at_1;
    uint8_t setting_at_2;
    uint8_t setting_at_3;
    uint8_t edition;  // 1 Business, 0 Personal; any other value names neither
    uint8_t setting_at_5;
    uint8_t setting_at_6;
    uint8_t setting_at_7;
    uint16_t setting_at_8;
    uint16_t setting_at_10;
};

// The record of a new file: Personal edition, Dialwise's defaults, and 0 at
// offset 6 (which has no default of its own).
EditionSettings default_settings();
EditionSettings settings_from_record(const uint8_t* record);
void settings_to_record(const EditionSettings& settings, uint8_t* record);

// The one record of the run.
extern EditionSettings edition_settings;

// Opens "dlw.996" in the current directory and reads its record.  When no
// file opens the record gets the defaults and no file is made (save_settings
// makes it); a file shorter than a record is kept as it is, and the record
// gets the defaults too.  A file that opens stays open until save_settings.
void load_settings();
// Rewrites the file, or makes it, to hold exactly the record in memory.
void save_settings();
// On break before save_settings: closes the file, which is left as it was
// (none is made).
void discard_unsaved_settings_file();
