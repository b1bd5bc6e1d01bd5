// Texts from outside (names, paths, archive comments) in the form the
// console shows them: UTF-8 kept, control characters and bytes that are not
// UTF-8 escaped as \xNN, so that no text can move the cursor or send escape
// sequences to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text for the console: the UTF-8 kept, each control character (C0, DEL and
// C1) and each byte that is not part of valid UTF-8 shown as \xNN.
std::string escaped_for_console(const std::string& text);
// A comment as shown: UTF-8 kept, or read as code page 437 when it is not
// UTF-8; line ends (LF, CR LF) and tabs kept, other controls escaped.
std::string shown_comment(const uint8_t* bytes, size_t length);
