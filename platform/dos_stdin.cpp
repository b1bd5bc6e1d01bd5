// Standard input from a terminal, as the DOS console delivers it: a read
// returns one edited line ending in CR LF.  The terminal's own line editing
// does the editing; the line end it gives (LF) becomes CR LF.  A line longer
// than the caller's buffer is handed out over several reads.
//
// Standard input from a file or a pipe passes through as it is, with one
// exception: input whose last byte is a bare LF (a text file's last line
// here) reaches the caller as if it ended in CR LF, the DOS line end that
// the callers take off.  Input ending in CR LF, or in no line end, is
// unchanged.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_internal.h"

namespace {

std::string line;   // the line being handed out
size_t handed = 0;  // how much of it the reads so far took

// Reads one line from the terminal; false on a read error.
bool read_line() {
    line.clear();
    handed = 0;
    char chunk[512];
    for (;;) {
        ssize_t n = layer_read_waiting(kStdIn, chunk, sizeof chunk);
        if (n < 0) return false;
        if (n == 0) break;  // end of input (Ctrl-D)
        line.append(chunk, static_cast<size_t>(n));
        if (line.back() == '\n') break;
    }
    if (line.empty()) return true;
    if (line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += "\r\n";
    return true;
}

}  // namespace

long layer_read_console_line(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (handed >= line.size() && !read_line()) {
        layer_fail(errno);
        return -1;
    }
    size_t n = line.size() - handed;
    if (n > count) n = count;
    line.copy(static_cast<char*>(buffer), n, handed);
    handed += n;
    return static_cast<long>(n);
}

namespace {

// Redirected input: bytes already read and owed to the caller, an LF that
// was read last and held back until the next read shows whether anything
// follows it, and the last byte handed over (a CR before a held LF means
// the input already ends in CR LF).
std::vector<char> owed;
size_t owed_handed = 0;
bool lf_held = false;
bool input_ended = false;
char last_given = 0;

}  // namespace

long layer_read_redirected(void* buffer, size_t count) {
    if (count == 0) return 0;
    while (owed_handed >= owed.size()) {
        owed.clear();
        owed_handed = 0;
        if (input_ended) return 0;
        if (lf_held) owed.push_back('\n');
        size_t start = owed.size();
        owed.resize(start + (count < 4096 ? 4096 : count));
        ssize_t n = layer_read_waiting(kStdIn, owed.data() + start, owed.size() - start);
        if (n < 0) {
            owed.resize(start);
            layer_fail(errno);
            return -1;
        }
        owed.resize(start + static_cast<size_t>(n));
        lf_held = false;
        if (n == 0) {
            input_ended = true;
            if (!owed.empty()) {  // the held LF ends the input
                owed.clear();
                if (last_given != '\r') owed.push_back('\r');
                owed.push_back('\n');
            }
            continue;
        }
        if (owed.back() == '\n') {
            char before = owed.size() >= 2 ? owed[owed.size() - 2] : last_given;
            if (before != '\r') {
                lf_held = true;
                owed.pop_back();
            }
        }
        if (!owed.empty()) last_given = owed.back();
    }
    size_t n = owed.size() - owed_handed;
    if (n > count) n = count;
    std::memcpy(buffer, owed.data() + owed_handed, n);
    owed_handed += n;
    return static_cast<long>(n);
}
