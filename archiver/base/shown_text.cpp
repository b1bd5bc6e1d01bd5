// Texts from outside as the console shows them.
#include "archiver/base/shown_text.h"

#include <cstdio>

#include "common/code_page.h"

namespace {

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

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

std::string escaped_for_console(const std::string& text) {
    std::string out;
    append_escaped(out, text, false);
    return out;
}

std::string shown_comment(const uint8_t* bytes, size_t length) {
    std::string text = is_utf8(bytes, length) ? std::string(reinterpret_cast<const char*>(bytes), length)
                                              : cp437_to_utf8(bytes, length);
    std::string out;
    append_escaped(out, text, true);
    return out;
}
