// Code page 437, the code page of DOS names, and UTF-8: the characters of
// bytes 0x80 to 0xFF, a byte string's characters as UTF-8, a UTF-8 text in
// code page 437 when every character has a form there, whether bytes are
// valid UTF-8, and text made fit for a terminal as hoardex and unhoard show
// names and comments.  Bytes 0x00 to 0x7F are ASCII in both.  No state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The characters of bytes 0x80 to 0xFF.
inline constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

inline void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF) with its character in `c`; 0 when the
// bytes there are not one.
inline size_t utf8_sequence(const uint8_t* bytes, size_t length, size_t at, uint32_t* c) {
    uint8_t b = bytes[at];
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || b > 0xF4 || at + n > length) return 0;
    uint32_t v = b & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        uint8_t t = bytes[at + i];
        if ((t & 0xC0) != 0x80) return 0;
        v = (v << 6) | (t & 0x3F);
    }
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *c = v;
    return n;
}

inline bool is_utf8(const uint8_t* bytes, size_t length) {
    uint32_t c = 0;
    for (size_t at = 0; at < length;) {
        size_t n = utf8_sequence(bytes, length, at, &c);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

inline bool is_ascii(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

// Bytes of code page 437 as UTF-8.
inline std::string cp437_to_utf8(const uint8_t* bytes, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = bytes[i];
        if (b < 0x80)
            out += static_cast<char>(b);
        else
            append_utf8(out, kCp437High[b - 0x80]);
    }
    return out;
}

// The byte of code page 437 for a character, or -1 when it has none.
inline int cp437_byte(uint32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    for (int i = 0; i < 128; ++i)
        if (kCp437High[i] == c) return 0x80 + i;
    return -1;
}

// A UTF-8 text in code page 437; false when it is not valid UTF-8 or has a
// character without a form there.
inline bool utf8_to_cp437(const uint8_t* bytes, size_t length, std::string* out) {
    out->clear();
    uint32_t c = 0;
    for (size_t at = 0; at < length;) {
        size_t n = utf8_sequence(bytes, length, at, &c);
        if (n == 0) return false;
        int b = cp437_byte(c);
        if (b < 0) return false;
        *out += static_cast<char>(b);
        at += n;
    }
    return true;
}

// A byte as \xNN.
inline void append_escaped_byte(std::string& out, uint8_t b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// Appends `text` fit for a terminal: the UTF-8 kept, each control character
// (C0, DEL and the C1 controls U+0080..U+009F) and each byte that is not
// part of a valid UTF-8 sequence shown as \xNN, so that no name can move
// the cursor or clear the screen; `keep_line_ends` keeps LF, CR before LF
// and tab.
inline void append_escaped(std::string& out, const std::string& text, bool keep_line_ends) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t at = 0; at < n;) {
        uint32_t c = 0;
        size_t length = utf8_sequence(b, n, at, &c);
        if (length == 0) {
            append_escaped_byte(out, b[at++]);
            continue;
        }
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        bool line_end = c == '\n' || c == '\t' || (c == '\r' && at + 1 < n && b[at + 1] == '\n');
        if (control && !(keep_line_ends && line_end)) {
            for (size_t i = 0; i < length; ++i) append_escaped_byte(out, b[at + i]);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
}
