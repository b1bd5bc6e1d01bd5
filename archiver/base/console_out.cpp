// The console writers and the message store's two transformations.
#include "archiver/base/console_out.h"

#include <chrono>
#include <cstring>
#include <string>

#include "archiver/base/settings.h"
#include "archiver/base/shown_text.h"
#include "messages.h"
#include "platform/dos.h"

namespace {

// Output is collected here and written to output_handle by console_flush.
unsigned char pending[4096];
size_t pending_fill = 0;

// The status field of the line being written (main thread only).
struct StatusField {
    // The word in the field: on a terminal the one shown, elsewhere the one
    // still to be written.  Null when the field is closed.
    const char* word = nullptr;
    // Columns of the part done shown at the end of the line (terminal).
    size_t part_columns = 0;
    unsigned part_shown = 0;
    std::chrono::steady_clock::time_point next_part{};
};
StatusField field;

constexpr auto kPartDelay = std::chrono::milliseconds(250);
constexpr char kPartErase[] = "\b\b\b\b    \b\b\b\b";

void collect(const void* bytes, size_t count);

// Takes the part done off the line (terminal).
void erase_part_done() {
    if (field.part_columns == 0) return;
    field.part_columns = 0;
    collect(kPartErase, sizeof kPartErase - 1);
}

// The line goes on with other text: the field's word is written (into a
// file or a pipe) and the part done taken away (on a terminal).
void close_field() {
    erase_part_done();
    const char* word = field.word;
    field.word = nullptr;
    if (word && !output_is_terminal()) collect(word, std::strlen(word));
}

void emit(const void* bytes, size_t count) {
    if (console_sink) {
        console_sink->take(bytes, count);
        return;
    }
    if (field.word || field.part_columns) close_field();
    collect(bytes, count);
}

void collect(const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        if (pending_fill == sizeof pending) console_flush();
        size_t n = sizeof pending - pending_fill;
        if (n > count) n = count;
        std::memcpy(pending + pending_fill, p, n);
        pending_fill += n;
        p += n;
        count -= n;
    }
}

}  // namespace

thread_local constinit ConsoleSink* console_sink = nullptr;

void console_flush() {
    if (console_sink || pending_fill == 0) return;
    // Write errors are not looked at: with a failed -# open all output is lost.
    if (settings.output_handle >= 0) dos_write(settings.output_handle, pending, pending_fill);
    pending_fill = 0;
}

bool output_is_terminal() {
    // Whether the handle is a terminal is asked once per handle.
    static int known_handle = -2;
    static bool terminal = false;
    if (settings.output_handle != known_handle) {
        known_handle = settings.output_handle;
        terminal = known_handle >= 0 && dos_is_terminal(known_handle);
    }
    return terminal;
}

void console_flush_on_terminal() {
    if (console_sink) {
        console_sink->show();
        return;
    }
    if (output_is_terminal()) console_flush();
}

const char kBlankStatus[] = "         ";

void put_status_word(const char* word) {
    if (console_sink) {
        console_sink->take_status(word);
        return;
    }
    if (!output_is_terminal()) {
        // Only the last word of the field is written.
        field.word = word;
        return;
    }
    erase_part_done();
    if (field.word) collect(msg_word_replace, std::strlen(msg_word_replace));
    collect(word, std::strlen(word));
    field.word = word;
    console_flush();
}

void keep_part_done() { field.part_columns = 0; }

void start_part_done() { field.next_part = std::chrono::steady_clock::now() + kPartDelay; }

void put_part_done(uint64_t done, uint64_t whole) {
    if (console_sink) {
        // A helper's words reach the line as soon as the writer waits for
        // its file (the part done the writer takes from the file's record).
        console_sink->show();
        return;
    }
    if (whole == 0 || !output_is_terminal()) return;
    auto now = std::chrono::steady_clock::now();
    if (now < field.next_part) return;
    // 100 % is the closing text's to say.
    unsigned part = done >= whole ? 99 : static_cast<unsigned>(done * 100 / whole);
    if (part > 99) part = 99;
    if (field.part_columns != 0 && part == field.part_shown) return;
    field.next_part = now + kPartDelay;
    char text[8] = {'\b',
                    '\b',
                    '\b',
                    '\b',
                    ' ',
                    static_cast<char>(part >= 10 ? '0' + part / 10 : ' '),
                    static_cast<char>('0' + part % 10),
                    '%'};
    if (field.part_columns != 0)
        collect(text, sizeof text);
    else
        collect(text + 4, 4);
    field.part_columns = 4;
    field.part_shown = part;
    console_flush();
}

void put_text(const char* text) { emit(text, std::strlen(text)); }
void put_bytes(const void* bytes, size_t count) { emit(bytes, count); }
void put_char(char c) { emit(&c, 1); }
void put_line(const char* text) {
    put_text(text);
    put_text(msg_line_end);
}
void put_archive_text(const void* bytes, size_t count) {
    std::string shown = shown_comment(static_cast<const uint8_t*>(bytes), count);
    emit(shown.data(), shown.size());
}

void put_escaped(const std::string& text) {
    std::string shown = escaped_for_console(text);
    emit(shown.data(), shown.size());
}

void put_text_line(const char* text, const char* second) {
    put_text(text);
    put_line(second);
}
void end_line() { put_line(msg_empty); }
void put_space() { put_char(' '); }
void put_two_spaces() { put_text("  "); }

void put_spaces(int n) {
    while (n-- > 0) put_char(' ');
}

void put_dashes(int n) {
    while (n-- > 0) put_char('-');
}

void put_rule(int spaces, int dashes) {
    put_spaces(spaces);
    put_dashes(dashes);
}

void put_digit(unsigned n) { put_char(static_cast<char>('0' + (n & 0xFFFF) % 10)); }

void put_two_digits(unsigned n) {
    n &= 0xFFFF;
    put_digit(n / 10);
    put_digit(n);
}

void put_triple(unsigned a, unsigned b, unsigned c, char separator) {
    put_two_digits(a);
    put_char(separator);
    put_two_digits(b);
    put_char(separator);
    put_two_digits(c);
}

void put_number(uint64_t v, int width) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    put_spaces(width - n);
    while (n > 0) put_char(digits[--n]);
}

void put_number8(uint32_t v) { put_number(v, 8); }

// The saving in three columns.  The old formula gives meaningless digits
// outside 0..99; here a saving of 100 % or more (compressed data under 1 %
// of the file) shows as 99 %, and an entry that grew shows as 0 %.
void put_percent(uint32_t compressed, uint32_t uncompressed) {
    unsigned p = 0;
    if (uncompressed != 0 && compressed <= uncompressed) {
        uint64_t share = (uint64_t{compressed} * 100) / uncompressed;
        p = static_cast<unsigned>(100 - share);
        if (p > 99) p = 99;
    }
    unsigned t = p / 10;
    if (t != 0)
        put_digit(t);
    else
        put_space();
    put_digit(p);
    put_char('%');
}

void put_warning_heading() {
    put_text(msg_program_name);
    put_text(msg_warning_word);
}

// The message store.  Every text is scrambled when the program is built
// (tools/gen_messages.cpp, from messages.txt), as DOS programs of the time
// kept theirs: the program file shows none of them to a look at its bytes,
// and each is made readable in memory only when the run gets to it, in
// steps.  The first message block holds the texts of the error exits and
// warnings: main makes it readable before anything else, so that an exit at
// any moment can print its line.  The second holds the texts of the run
// itself (announcements, status words, the listing, the configuration texts):
// main makes it readable once the break handler and the DOS settings are in
// place.  A display block (the sign-on, usage, information and closing texts)
// stays scrambled until it is shown, and is then undone in two steps of its
// own: unscramble_block takes off the XOR, and put_shifted_block prints the
// characters from their bits, which were stored shifted.
void unscramble_block(unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] ^= static_cast<unsigned char>((n - i) & 0xFF);
}

void put_shifted_block(const unsigned char* bytes, size_t n, unsigned shift) {
    for (size_t i = 0; i < n; ++i) {
        unsigned c = (static_cast<unsigned>(bytes[i]) << shift) | (static_cast<unsigned>(bytes[i + 1]) >> (8 - shift));
        put_char(static_cast<char>(c & 0xFF));
    }
}

void show_display_block(const DisplayBlock& block) {
    unscramble_block(block.bytes, block.length);
    put_shifted_block(block.bytes, block.length, block.shift);
}

void unscramble_first_block() { unscramble_block(message_block_first, message_block_first_size); }
void unscramble_second_block() { unscramble_block(message_block_second, message_block_second_size); }
