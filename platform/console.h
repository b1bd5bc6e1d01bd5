// The text console that edpick runs on, provided on an ANSI/VT100 terminal.
//
// It offers what a DOS text-mode console library offers a program:
//
//  - The screen: 80 x 25 colour text mode, a window, clearing, moving the
//    cursor, the text colour (DOS colours 0 to 15, foreground only: the
//    background stays the terminal's own), writing text, and a delay.
//  - The keyboard: one key at a time without echo.  A key with a character
//    returns it (Enter is 13, Esc alone is 27); a key without one (cursor
//    and function keys, Alt with a letter or digit) returns 0 and, on the
//    next read, its DOS scan code.
//  - Break: Ctrl-C, or SIGINT, SIGTERM or SIGHUP from outside, ends the
//    program at the next console call with exit code 0, after the break
//    hook has run and the terminal has been restored.  In raw mode the
//    terminal's ISIG is off, so Ctrl-C arrives as the byte 3.
//  - Fixed-record files: open, create, read and write whole records.
//
// When standard input is a terminal it is put in raw mode (no echo, no line
// editing, no signals from keys) and restored on every way out: at exit, on
// break, and by restore_console().  When it is not a terminal, keys are read
// from it as bytes through the same decoding, so the program can be scripted;
// the end of that input ends the program as a break does.  The screen is
// always drawn with plain escape sequences on standard output, except on a
// terminal that says it has no cursor movement or colours (TERM=dumb):
// there the text comes as plain lines, rows reached by line ends and
// columns by spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// ---- Screen ----

// The 80 x 25 colour text mode; the only mode there is.
constexpr int kTextMode80x25 = 3;
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Sets the text mode: the screen is cleared, the window is the whole screen,
// the text colour is the terminal's normal one and the cursor is at (1, 1).
// The first call puts the terminal in raw mode and installs the break handling.
void set_text_mode(int mode);
// The output area, in screen columns and rows counted from 1.  go_to and
// clear_screen work inside it.
void set_window(int left, int top, int right, int bottom);
// Blanks the window and moves the cursor to its column 1, row 1.
void clear_screen();
// Moves the cursor to a column and row of the window.
void go_to(int column, int row);
// Sets the foreground colour of later text (DOS numbering: 7 light grey,
// 14 yellow).
void set_text_colour(int colour);
// Shows text from the cursor on.
void write_text(std::string_view text);
// Shows text, then moves to column 1 of the next row.
void write_line(std::string_view text = {});
// Waits that many milliseconds (a break still ends the program).
void delay(int milliseconds);

// ---- Before the screen is drawn ----

enum class ConsoleFit {
    fits,
    too_small,  // standard output is a terminal smaller than 80 x 25
    no_keys,    // standard input is not a terminal and holds no key: it is at its end
};
struct ConsoleCheck {
    ConsoleFit fit = ConsoleFit::fits;
    int columns = 0, rows = 0;  // the terminal's size, when it is known
};
// Looks at standard output's size (when it is a terminal) and at standard
// input (when it is not): bytes already waiting there are kept as keys; an
// input that is already at its end, such as /dev/null or an empty file,
// holds none.  An input that is still open with nothing in it yet may
// deliver keys later and fits.
ConsoleCheck check_console();
// A line on standard error, for what keeps the screen from being drawn.
void write_message(std::string_view text);
// False on a terminal without cursor movement or colours (TERM=dumb).
bool console_can_position();

// ---- Keyboard ----

// Waits for one key and returns its character, or 0 followed on the next
// call by its scan code.
int read_key();

// ---- Break and restoring ----

// Runs on break, before the terminal is restored and the program ends.
void set_break_hook(void (*hook)());
// Puts the terminal back as it was found (modes, colours, cursor); also runs
// at exit.  Does nothing when set_text_mode was never called.
void restore_console();

// ---- Key decoding (what read_key does with the bytes a terminal sends) ----

struct DecodedKey {
    size_t used;       // bytes taken; 0 when they may begin a longer sequence
    int count;         // codes delivered: 0 (nothing: an unknown sequence),
                       // 1 (a character) or 2 (0, then a scan code)
    uint8_t codes[2];  // the codes in the order read_key returns them
    bool is_break;     // Ctrl-C: the user breaks the program
};

// Sequences longer than this without an end are dropped.
constexpr size_t kMaxKeySequence = 32;

// Decodes the first key of `count` pending bytes.  `more_may_follow` is true
// while more bytes of a sequence could still arrive; once it is false (the
// short wait for the rest has passed, or the input ended), a lone Esc is the
// Esc key and an unfinished sequence is dropped.
DecodedKey decode_key(const uint8_t* bytes, size_t count, bool more_may_follow);

// ---- Fixed-record files ----
// Handles are non-negative; -1 is a failure.

// Opens an existing file for reading and writing.
int open_record_file(const char* name);
// Reads the next whole record; false when fewer bytes than `size` remain.
bool read_record(int handle, uint8_t* record, size_t size);
// Writes one whole record; false when it could not all be written.
bool write_record(int handle, const uint8_t* record, size_t size);
void close_record_file(int handle);
// Makes `name` hold exactly one record: the record is written to a new file
// beside it, flushed to the disk and renamed over it, so that a failure at
// any point leaves the old file whole.  The new file keeps the old one's
// mode, owner and group (where this process may set them); a symbolic link
// stays a link and its target is replaced.  False when it failed.
bool replace_record_file(const char* name, const uint8_t* record, size_t size);
