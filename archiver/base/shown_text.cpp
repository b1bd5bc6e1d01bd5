// Texts from outside as the console shows them.
#include "archiver/base/shown_text.h"

#include "common/code_page.h"

// Both functions here escape through append_escaped; the last argument is false for names and true
// for comments, whose line ends and tabs stay.
std::string escaped_for_console(const std::string& text) {
    std::string out;
    append_escaped(out, text, false);
    return out;
}

std::string shown_comment(const uint8_t* bytes, size_t length) {
    // Converted before escaping, or code page 437 letters would come out as \xNN.
    std::string text = is_utf8(bytes, length) ? std::string(reinterpret_cast<const char*>(bytes), length)
                                              : cp437_to_utf8(bytes, length);
    std::string out;
    append_escaped(out, text, true);
    return out;
}
