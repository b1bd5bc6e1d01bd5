// The console writers: every text hoardex shows goes through these to
// settings.output_handle.  Output is collected in a small buffer that is
// written out by console_flush, which runs before the program waits for
// input, before each file's compression starts, and at every exit; on a
// terminal also after each status word and each file's saving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DisplayBlock;

void put_text(const char* text);
void put_bytes(const void* bytes, size_t count);
// Bytes that come from an archive (a comment), in UTF-8 (read as code page
// 437 when they are not UTF-8): control characters other than tab, LF and
// the CR of a CR LF are shown as \xNN, so that an archive can't move the
// cursor or send escape sequences to the terminal.
void put_archive_text(const void* bytes, size_t count);
void put_char(char c);
void put_line(const char* text);
// (An entry's name: put_entry_name, beside the records in entry_names.h.)
// A path or other text from outside (a file's name, a typed name) with its
// control characters and bytes that are not UTF-8 shown as \xNN.
void put_escaped(const std::string& text);
void put_text_line(const char* text, const char* second);
void end_line();
void put_space();
void put_two_spaces();
void put_spaces(int n);
void put_dashes(int n);
void put_rule(int spaces, int dashes);
void put_digit(unsigned n);
void put_two_digits(unsigned n);
void put_triple(unsigned a, unsigned b, unsigned c, char separator);
// A number right-aligned in `width` columns; a number of more digits than
// that is shown whole, as wide as it is.
void put_number(uint64_t v, int width);
// put_number in eight columns, the width of the listing's figures.
void put_number8(uint32_t v);
void put_percent(uint32_t compressed, uint32_t uncompressed);
void put_warning_heading();

// The message store.
void unscramble_block(unsigned char* bytes, size_t n);
void put_shifted_block(const unsigned char* bytes, size_t n, unsigned shift);
// Makes a display block readable (once) and prints it.
void show_display_block(const DisplayBlock& block);
// Makes the first / second message block readable (start-up steps 1 and 6).
void unscramble_first_block();
void unscramble_second_block();

// The status field of a file's progress line: the word of what is being
// done to the file (shrinking, reducing, trying, storing), each later word
// taking the place of the one before.  On a terminal each word shows as it
// comes, a later one written over it after the word-replace text, and while
// a long file is worked on the part done shows after it (put_part_done).
// Into a file or a pipe only the last word is written, once, when the line
// goes on, so that a log holds no backspaces.
void put_status_word(const char* word);
// The nine spaces that stand for the status word of an empty file.
extern const char kBlankStatus[];
// The part of a file's work done, as a percentage at the end of the line
// (" 42%"), on a terminal only: shown first a quarter of a second after
// start_part_done, then at most four times a second and only when the
// figure changed; whatever is written next takes its place.
void start_part_done();
void put_part_done(uint64_t done, uint64_t whole);
// Leaves the part done on the line as it stands (the run is interrupted:
// the figure says how far it got, and the terminal may have echoed the
// break after it).
void keep_part_done();
// Whether the output (settings.output_handle) is a terminal.
bool output_is_terminal();

// Where the text of a thread that compresses files ahead of the writer goes
// instead of the console: the status words it would show are kept with its
// file, and the main thread shows them when the writer reaches that file.
// show() stands for the flush on a terminal, so that the words of the file
// being written still appear as they come.
struct ConsoleSink {
    virtual void take(const void* bytes, size_t count) = 0;
    virtual void take_status(const char* word) = 0;
    virtual void show() = 0;

protected:
    ~ConsoleSink() = default;
};
// Null on the main thread: text goes to the console.
extern thread_local constinit ConsoleSink* console_sink;

void console_flush();
// Flushes when the output is a terminal, so that a
// status word shows while its file is still being compressed; into a file
// or a pipe the output stays collected.
void console_flush_on_terminal();
