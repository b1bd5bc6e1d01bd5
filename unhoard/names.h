// Entry names as unhoard reads, shows, matches and writes them: the name in
// UTF-8 chosen from the stored bytes, the UTF-8 flag and the Unicode Path
// extra field; its terminal-safe form; the NAME arguments that choose it;
// and the safe path below the target directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The name fit for a terminal: control bytes (C0, DEL and the C1 controls
// U+0080..U+009F) shown as \xNN, and each byte that is not part of a valid
// UTF-8 sequence as \xNN too, so that no name can move the cursor or clear
// the screen.
std::string shown_name(const std::string& name);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_utf8(const std::string& text);

// The bytes read as code page 437 (ASCII below 0x80, the IBM PC's letters,
// signs and box drawing above), in UTF-8.
std::string cp437_to_utf8(const std::string& bytes);

// The name of an entry in UTF-8, as shown and extracted:
//  - flagged UTF-8 (general-purpose bit 11) and valid UTF-8: as stored;
//  - else a Unicode Path (`unicode_path`, not null: the field's UTF-8 name
//    once its version and CRC-32 of the stored name proved right): that;
//  - else a name of ASCII bytes only: as stored;
//  - else made on Unix or OS X (version made by 3 or 19), whose names are
//    the bytes of the file system: as stored;
//  - else (MS-DOS, OS/2, Windows and the rest) the stored bytes as CP437.
std::string entry_utf8_name(const std::string& stored, uint16_t flags, uint16_t made_by,
                            const std::string* unicode_path);

// Whether a NAME argument chooses an entry whose name is `name` (in UTF-8;
// `stored` is its bytes as stored).  As hoardex chooses entries for -d and
// -v: ASCII letters of both sides upper-cased, backslashes taken as "/", a
// NAME with a "/" tested against the whole name and one without against
// the last component, with the wildcard rule of the DOS directory search
// (common/wildcard.h: '*' and '?' in a base and an extension after the
// dot, after the last dot in a name with several).  A NAME
// also chooses what it matches as a shell pattern (fnmatch, case ignored),
// and the entry whose stored bytes it equals.
bool name_chooses(const std::string& argument, const std::string& name, const std::string& stored);

// The path an entry is extracted to, as components below the target
// directory.  Backslashes count as separators, a drive letter and leading
// separators are dropped, "." and empty components are skipped; each change
// is described in `changes` so that the caller can say so.  A name with a
// ".." component, a NUL byte or nothing left is refused: false, with the
// reason in `refusal`.
struct SafePath {
    std::vector<std::string> components;
    bool is_directory = false;  // the name ended with a separator
    std::vector<std::string> changes;
    std::string refusal;
};
bool make_safe_path(const std::string& name, SafePath& path);
