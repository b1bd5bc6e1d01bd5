// Key decoding: the bytes that a VT100-style terminal sends for a key, turned
// into what a DOS keyboard read returns (a character, or 0 and a scan code).
//
// Terminals send cursor and function keys as escape sequences (ESC [ ... or
// ESC O ...), and Alt with a key as ESC followed by that key.  Esc on its own
// is told apart from the start of a sequence only by time: the caller waits
// briefly for more bytes and then calls again with more_may_follow false.
#include "platform/console.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kCtrlC = 3;

// DOS scan codes of the keys that have no character.
constexpr uint8_t kScanF1 = 59;  // F1..F10 are 59..68
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanCentre = 76;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPageDown = 81;
constexpr uint8_t kScanInsert = 82;
constexpr uint8_t kScanDelete = 83;
constexpr uint8_t kScanShiftTab = 15;
constexpr uint8_t kScanCtrlAt = 3;  // Ctrl-@ (the NUL byte)

DecodedKey nothing(size_t used) { return DecodedKey{used, 0, {0, 0}, false}; }
DecodedKey character(uint8_t c) { return DecodedKey{1, 1, {c, 0}, false}; }
DecodedKey scan_code(size_t used, uint8_t scan) { return DecodedKey{used, 2, {0, scan}, false}; }
DecodedKey need_more() { return nothing(0); }

// The scan code of Alt with a printable key, or 0 when DOS has none.
uint8_t alt_scan_code(uint8_t c) {
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint8_t row_start[] = {16, 30, 44};
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == c) return static_cast<uint8_t>(row_start[r] + i);
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
    if (c == '0') return 129;
    if (c == '-') return 130;
    if (c == '=') return 131;
    return 0;
}

// The order indexes the tables below.
enum Modifier { mod_plain, mod_shift, mod_ctrl, mod_alt };

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).  Alt wins over
// Ctrl, Ctrl over Shift, as on a DOS keyboard.
Modifier modifier_of(int parameter) {
    if (parameter < 2) return mod_plain;
    int bits = parameter - 1;
    if (bits & 2) return mod_alt;
    if (bits & 4) return mod_ctrl;
    if (bits & 1) return mod_shift;
    return mod_plain;
}

// The scan code of a function key (1..12) with a modifier.
uint8_t function_key(int number, Modifier m) {
    if (number >= 11) {
        // F11 and F12: 133, 134 plain; then Shift, Ctrl and Alt pairs.
        static const uint8_t high[4][2] = {{133, 134}, {135, 136}, {137, 138}, {139, 140}};
        return high[m][number - 11];
    }
    static const int offset[4] = {0, 25, 35, 45};
    return static_cast<uint8_t>(kScanF1 + (number - 1) + offset[m]);
}

// The scan code of a cursor-block key with a modifier (Shift changes nothing).
uint8_t cursor_key(uint8_t plain, Modifier m) {
    struct Variant {
        uint8_t plain, ctrl, alt;
    };
    static const Variant variants[] = {
        {kScanUp, 141, 152},     {kScanDown, 145, 160},   {kScanLeft, 115, 155},   {kScanRight, 116, 157},
        {kScanHome, 119, 151},   {kScanEnd, 117, 159},    {kScanPageUp, 132, 153}, {kScanPageDown, 118, 161},
        {kScanInsert, 146, 162}, {kScanDelete, 147, 163}, {kScanCentre, 143, 0},
    };
    if (m == mod_plain || m == mod_shift) return plain;
    for (const Variant& v : variants)
        if (v.plain == plain) return m == mod_ctrl ? v.ctrl : v.alt;
    return plain;
}

// The key named by a finished CSI or SS3 sequence, or 0 for none.
uint8_t sequence_key(const int* params, int param_count, uint8_t final) {
    int first = param_count > 0 ? params[0] : 0;
    Modifier m = modifier_of(param_count > 1 ? params[1] : 0);
    switch (final) {
        case 'A': return cursor_key(kScanUp, m);
        case 'B': return cursor_key(kScanDown, m);
        case 'C': return cursor_key(kScanRight, m);
        case 'D': return cursor_key(kScanLeft, m);
        case 'E': return cursor_key(kScanCentre, m);
        case 'H': return cursor_key(kScanHome, m);
        case 'F': return cursor_key(kScanEnd, m);
        case 'P': return function_key(1, m);
        case 'Q': return function_key(2, m);
        case 'R': return function_key(3, m);
        case 'S': return function_key(4, m);
        case 'Z': return kScanShiftTab;
        case '~':
            switch (first) {
                case 1:
                case 7: return cursor_key(kScanHome, m);
                case 2: return cursor_key(kScanInsert, m);
                case 3: return cursor_key(kScanDelete, m);
                case 4:
                case 8: return cursor_key(kScanEnd, m);
                case 5: return cursor_key(kScanPageUp, m);
                case 6: return cursor_key(kScanPageDown, m);
                case 11:
                case 12:
                case 13:
                case 14:
                case 15: return function_key(first - 10, m);
                case 17:
                case 18:
                case 19:
                case 20:
                case 21: return function_key(first - 11, m);
                case 23: return function_key(11, m);
                case 24: return function_key(12, m);
                default: return 0;
            }
        default: return 0;
    }
}

// ESC [ or ESC O, starting at bytes[2]: parameters, then one final byte.
DecodedKey decode_sequence(const uint8_t* bytes, size_t count, bool more_may_follow) {
    bool csi = bytes[1] == '[';
    // The Linux console sends F1..F5 as ESC [ [ A..E.
    if (csi && count >= 3 && bytes[2] == '[') {
        if (count == 3) return more_may_follow ? need_more() : nothing(3);
        uint8_t c = bytes[3];
        if (c >= 'A' && c <= 'E') return scan_code(4, function_key(c - 'A' + 1, mod_plain));
        return nothing(4);
    }
    int params[4] = {0, 0, 0, 0};
    int param_count = 0;
    bool private_marker = false;
    for (size_t i = 2; i < count; ++i) {
        uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') {
            if (param_count == 0) param_count = 1;
            if (param_count <= 4 && params[param_count - 1] < 1000)
                params[param_count - 1] = params[param_count - 1] * 10 + (c - '0');
        } else if (c == ';' || c == ':') {
            if (param_count == 0) param_count = 1;
            ++param_count;
        } else if (c >= 0x3c && c <= 0x3f) {
            private_marker = true;  // mouse reports and the like: no key
        } else if (c >= 0x20 && c <= 0x2f) {
            // intermediate bytes: part of the sequence, no key of ours has them
            private_marker = true;
        } else if (c >= 0x40 && c <= 0x7e) {
            if (private_marker) return nothing(i + 1);
            uint8_t scan = sequence_key(params, param_count > 4 ? 4 : param_count, c);
            return scan ? scan_code(i + 1, scan) : nothing(i + 1);
        } else {
            // A control byte cannot be part of a sequence: drop what came
            // before it and decode it on its own next time.
            return nothing(i);
        }
        if (i + 1 >= kMaxKeySequence) return nothing(i + 1);
    }
    if (more_may_follow) return need_more();
    // The rest never came.  ESC O alone is Alt with O; ESC [ alone has no key.
    if (count == 2 && !csi) return scan_code(2, alt_scan_code('O'));
    return nothing(count);
}

}  // namespace

DecodedKey decode_key(const uint8_t* bytes, size_t count, bool more_may_follow) {
    if (count == 0) return need_more();
    uint8_t first = bytes[0];
    if (first == kCtrlC) return DecodedKey{1, 0, {0, 0}, true};
    if (first == 0) return scan_code(1, kScanCtrlAt);
    if (first != kEsc) return character(first);

    if (count == 1) return more_may_follow ? need_more() : character(kEsc);
    uint8_t second = bytes[1];
    if (second == '[' || second == 'O') return decode_sequence(bytes, count, more_may_follow);
    if (second >= 0x20 && second <= 0x7e) {
        uint8_t scan = alt_scan_code(second);
        return scan ? scan_code(2, scan) : nothing(2);
    }
    if (second == 0x7f) return scan_code(2, 14);  // Alt+Backspace
    if (second == '\r') return scan_code(2, 28);  // Alt+Enter
    // Esc followed by another control key (Esc again, Ctrl-C, ...): Esc on
    // its own, and the next byte is a key of its own.
    return character(kEsc);
}
