// Stored names, the Unicode Path extra field, and names as shown.
#include "archiver/store/entry_names.h"

#include "archiver/base/console_out.h"
#include "archiver/store/crc32.h"
#include "archiver/store/records.h"
#include "common/bytes.h"
#include "common/code_page.h"

namespace {

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// '/' is missing from the list because names use it between directories. Bytes from 0x80 up pass,
// so no part of a multi-byte UTF-8 character is ever taken for a forbidden one.
bool dos_never_allowed(uint8_t c) {
    switch (c) {
        case '*':
        case '?':
        case ':':
        case '\\':
        case '<':
        case '>':
        case '|':
        case '"': return true;
        default: return c < 0x20 || c == 0x7F;
    }
}

}  // namespace

std::string unicode_path_field(const std::string& stored, const std::string& utf8) {
    std::string field(9, '\0');
    uint8_t* f = reinterpret_cast<uint8_t*>(field.data());
    put16(f, kUnicodePathId);
    // The size leaves out the four bytes of id and size: a 6-byte UTF-8 name gives 11 here and a
    // field of 15 bytes.
    put16(f + 2, static_cast<uint16_t>(5 + utf8.size()));
    f[4] = 1;
    // The CRC covers the stored bytes, not the UTF-8 ones; entry_unicode_name compares it to tell
    // whether the field still belongs to the name beside it.
    put32(f + 5, ~crc32_update(kCrcInitial, bytes_of(stored), stored.size()));
    return field + utf8;
}

StoredName stored_name_for(const std::string& name) {
    StoredName out;
    const uint8_t* b = bytes_of(name);
    bool odd = false;
    for (uint8_t c : name) odd = odd || dos_never_allowed(c);
    if (is_ascii(b, name.size())) {
        out.stored = name;
    } else if (!is_utf8(b, name.size())) {
        out.stored = name;
        out.trouble = NameTrouble::not_utf8;
        return out;
    } else if (utf8_to_cp437(b, name.size(), &out.stored)) {
        out.extra = unicode_path_field(out.stored, name);
    } else {
        out.stored = name;
        out.flags = kFlagUtf8;
        out.extra = unicode_path_field(out.stored, name);
        // Returning here lets this trouble take precedence over not_dos, even when the name also
        // holds a forbidden character.
        out.trouble = NameTrouble::not_cp437;
        return out;
    }
    if (odd) out.trouble = NameTrouble::not_dos;
    return out;
}

std::string entry_unicode_name(const EntryRecord* entry) {
    const uint8_t* name = entry_name(entry);
    size_t n = entry_name_length(entry);
    const uint8_t* field = find_extra_field(entry_extra(entry), entry_extra_length(entry), kUnicodePathId);
    if (field) {
        size_t size = get16(field + 2);
        // The size test must come first: it keeps the reads inside the field and size - 5 from
        // wrapping below zero.
        if (size >= 5 && field[4] == 1 && get32(field + 5) == ~crc32_update(kCrcInitial, name, n) &&
            is_utf8(field + 9, size - 5))
            return std::string(reinterpret_cast<const char*>(field + 9), size - 5);
    }
    // A flagged name is returned even when its bytes are not valid UTF-8.
    if ((rec16(entry, kRecFlags) & kFlagUtf8) || is_utf8(name, n))
        return std::string(reinterpret_cast<const char*>(name), n);
    return cp437_to_utf8(name, n);
}

std::string shown_entry_name(const EntryRecord* entry) { return escaped_for_console(entry_unicode_name(entry)); }

size_t put_entry_name(const EntryRecord* entry) {
    std::string shown = shown_entry_name(entry);
    put_bytes(shown.data(), shown.size());
    size_t columns = 0;
    // Continuation bytes (10xxxxxx) are skipped, so C3 A9 counts as one.
    for (unsigned char c : shown) columns += (c & 0xC0) != 0x80;
    return columns;
}
