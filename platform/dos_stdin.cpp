// Standard input from a terminal, as the DOS console delivers it: a read
// returns one edited line ending in CR LF.  The terminal's own line editing
// does the editing; the line end it gives (LF) becomes CR LF.  A line longer
// than the caller's buffer is handed out over several reads.
#include <unistd.h>

#include <string>

#include "platform/dos_internal.h"

namespace {

std::string line;     // the line being handed out
size_t handed = 0;    // how much of it the reads so far took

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
