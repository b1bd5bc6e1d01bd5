/*
 * Draws and erases a single percentage line on a terminal while an entry is decoded.
 * progress_start resets the state in EntryProgress and fits the text to the width, progress_add
 * counts bytes and redraws when the next time is reached, and progress_end blanks what was drawn.
 * The calls must come in that order, with the end before other output, because the line is
 * rewritten in place with a carriage return.
 */
#include "unhoard/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int64_t kStepMs = 250;

// A monotonic clock, so that setting the system time neither stalls nor hurries the redraws.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

size_t columns_of(const std::string& text) {
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so "é" counts as one, not two.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

void put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void show(EntryProgress& p) {
    // Stops at 99, which keeps the figure two digits wide; an entry yielding more than its
    // declared size stays there too.
    unsigned part = p.done >= p.size ? 99 : static_cast<unsigned>(p.done * 100 / p.size);
    if (part > 99) part = 99;
    if (p.shown_columns != 0 && part == p.shown) return;
    char figure[8];
    std::snprintf(figure, sizeof figure, "  %2u%%", part);
    std::string line = "\r" + p.lead + figure;
    // The carriage return takes no column.
    size_t columns = columns_of(line) - 1;
    // Shorter than a line before it: the rest is blanked.
    if (columns < p.shown_columns) line += std::string(p.shown_columns - columns, ' ');
    put(line);
    p.shown = part;
    if (columns > p.shown_columns) p.shown_columns = columns;
}

}  // namespace

void progress_add(EntryProgress& p, size_t count) {
    p.done += count;
    if (!p.terminal) return;
    int64_t now = now_ms();
    if (now < p.next_ms) return;
    p.next_ms = now + kStepMs;
    show(p);
}

void progress_start(EntryProgress& p, const char* doing, const std::string& name, uint64_t size) {
    p.terminal = size > 0 && isatty(STDOUT_FILENO) == 1;
    p.size = size;
    p.done = 0;
    p.shown_columns = 0;
    p.next_ms = now_ms() + kStepMs;
    if (!p.terminal) return;
    p.lead = std::string(doing) + name;
    // The line must fit the terminal, or a line end would cut it and the
    // next one could not write over it: the name loses its start.
    winsize size_now{};
    size_t width = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size_now) == 0 && size_now.ws_col > 0) width = size_now.ws_col;
    // The figure takes five columns, as in "  42%", and three stay free.
    size_t room = width > 8 ? width - 8 : 1;
    size_t doing_columns = columns_of(doing);
    if (columns_of(p.lead) > room && room > doing_columns + 3) {
        std::string tail = name;
        while (!tail.empty() && columns_of(tail) + doing_columns + 3 > room) {
            // Drops one whole UTF-8 character at a time. At 80 columns `room` is 72, so after "
            // testing: " (11) and "..." 58 columns are left for the name.
            size_t cut = 1;
            while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
            tail.erase(0, cut);
        }
        p.lead = std::string(doing) + "..." + tail;
    }
}

void progress_end(EntryProgress& p) {
    if (p.shown_columns == 0) return;
    std::string blank(p.shown_columns + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    put(blank);
    p.shown_columns = 0;
}
