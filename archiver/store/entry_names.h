// Names between the disk and the archive.  A file's name (UTF-8 on Linux)
// is stored in code page 437, as DOS readers read every name, when each of
// its characters has a form there, with Info-ZIP's Unicode Path extra field
// (0x7075) holding it in UTF-8 for the readers that look for it; an ASCII
// name is stored as it is, with no field.  A name that code page 437 can't
// hold is stored in UTF-8 with the UTF-8 flag and the field; one that is
// not UTF-8 is stored as its bytes.  Also an entry's name as it is shown
// (the forms of shown text are in shown_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archiver/base/shown_text.h"

struct EntryRecord;

constexpr uint16_t kUnicodePathId = 0x7075;
// General purpose flag bit 11: the name (and comment) are UTF-8.
constexpr uint16_t kFlagUtf8 = 0x0800;

// Why a name is not stored as DOS would have stored it.
enum class NameTrouble {
    none,
    not_utf8,   // stored as its bytes
    not_cp437,  // stored as UTF-8 with the flag
    not_dos,    // holds * ? : \ < > | " or a control character: stored as it is
};

struct StoredName {
    std::string stored;  // the bytes of the name in the archive
    std::string extra;   // the extra field the entry gets (empty for none)
    uint16_t flags = 0;  // kFlagUtf8 when stored as UTF-8
    NameTrouble trouble = NameTrouble::none;
};

// The stored form of a name as the scan makes it (upper-cased ASCII
// letters, "/" between directories).
StoredName stored_name_for(const std::string& name);

// The Unicode Path extra field: version 1, the CRC-32 of the stored name,
// the UTF-8 name.
std::string unicode_path_field(const std::string& stored, const std::string& utf8);

// The UTF-8 name an entry stands for: the Unicode Path field's when it is
// there and belongs to the stored name, the name itself when it is UTF-8
// (flagged or valid), otherwise the name read as code page 437.
std::string entry_unicode_name(const EntryRecord* entry);

// An entry's name as shown (escaped_for_console of its UTF-8 name).
std::string shown_entry_name(const EntryRecord* entry);
// The console writer of an entry's name: shown_entry_name on the console.
// Returns the number of characters shown.
size_t put_entry_name(const EntryRecord* entry);
