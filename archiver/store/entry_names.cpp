// Stored names, the Unicode Path extra field, and names as shown.
#include "archiver/store/entry_names.h"

#include <cstdio>

#include "archiver/store/crc32.h"
#include "archiver/store/records.h"
#include "common/bytes.h"
#include "common/code_page.h"

namespace {

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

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

void escape_byte(std::string& out, uint8_t b) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
}

// Appends `text` escaped; `keep_line_ends` keeps LF, CR before LF and tab.
void append_escaped(std::string& out, const std::string& text, bool keep_line_ends) {
    const uint8_t* b = bytes_of(text);
    size_t n = text.size();
    for (size_t at = 0; at < n;) {
        uint32_t c = 0;
        size_t length = utf8_sequence(b, n, at, &c);
        if (length == 0) {
            escape_byte(out, b[at++]);
            continue;
        }
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        bool line_end = c == '\n' || c == '\t' || (c == '\r' && at + 1 < n && b[at + 1] == '\n');
        if (control && !(keep_line_ends && line_end)) {
            for (size_t i = 0; i < length; ++i) escape_byte(out, b[at + i]);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
}

}  // namespace

std::string unicode_path_field(const std::string& stored, const std::string& utf8) {
    std::string field(9, '\0');
    uint8_t* f = reinterpret_cast<uint8_t*>(field.data());
    put16(f, kUnicodePathId);
    put16(f + 2, static_cast<uint16_t>(5 + utf8.size()));
    f[4] = 1;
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
        if (size >= 5 && field[4] == 1 && get32(field + 5) == ~crc32_update(kCrcInitial, name, n) &&
            is_utf8(field + 9, size - 5))
            return std::string(reinterpret_cast<const char*>(field + 9), size - 5);
    }
    if ((rec16(entry, kRecFlags) & kFlagUtf8) || is_utf8(name, n))
        return std::string(reinterpret_cast<const char*>(name), n);
    return cp437_to_utf8(name, n);
}

std::string escaped_for_console(const std::string& text) {
    std::string out;
    append_escaped(out, text, false);
    return out;
}

std::string shown_entry_name(const EntryRecord* entry) { return escaped_for_console(entry_unicode_name(entry)); }

std::string shown_comment(const uint8_t* bytes, size_t length) {
    std::string text = is_utf8(bytes, length) ? std::string(reinterpret_cast<const char*>(bytes), length)
                                              : cp437_to_utf8(bytes, length);
    std::string out;
    append_escaped(out, text, true);
    return out;
}
