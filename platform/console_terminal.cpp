// The console on a POSIX terminal: raw mode and putting it back, the break
// handling, the screen as ANSI escape sequences, key input and delays.
//
// Break: the signal handler only sets a flag and wakes the key wait through
// a pipe; every console call looks at the flag, as DOS looks for Ctrl-Break
// during its calls, and ends the program there.  Ctrl-C typed in raw mode is
// the byte 3, seen by the key decoding or, during a delay, in the input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace {

// How long a lone ESC waits for the rest of an escape sequence.
constexpr int kEscapeWaitMs = 100;
constexpr uint8_t kCtrlC = 3;

struct ConsoleState {
    bool started = false;  // set_text_mode has run and nothing has restored yet
    bool raw = false;      // standard input is a terminal that we put in raw mode
    termios saved{};       // its modes as we found them
    int window_left = 1, window_top = 1, window_right = kScreenColumns, window_bottom = kScreenRows;
    int column = 1;     // screen column of the cursor; only "at column 1 or not" matters
    int row = 1;        // screen row of the cursor, followed for a dumb terminal
    bool dumb = false;  // TERM=dumb: no escape sequences at all
    bool dumb_known = false;
    void (*break_hook)() = nullptr;
    uint8_t pending[64] = {};  // bytes read but not yet decoded
    size_t pending_count = 0;
    int queued_scan = -1;  // the scan code that the next read_key returns
    bool input_ended = false;
    bool signals_installed = false;
    int wake_pipe[2] = {-1, -1};  // the signal handler writes here to end a wait
};

ConsoleState console;
volatile sig_atomic_t break_signalled = 0;

void on_break_signal(int) {
    break_signalled = 1;
    if (console.wake_pipe[1] >= 0) {
        int saved_errno = errno;
        ssize_t ignored = write(console.wake_pipe[1], "b", 1);
        (void)ignored;
        errno = saved_errno;
    }
}

void install_break_handling() {
    if (console.signals_installed) return;
    console.signals_installed = true;
    if (pipe(console.wake_pipe) == 0) {
        for (int fd : console.wake_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        console.wake_pipe[0] = console.wake_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = on_break_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait returns at once with EINTR
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    // A closed output must not kill the program before the terminal is restored.
    signal(SIGPIPE, SIG_IGN);
    // Nor a file size limit (ulimit -f): the write that passes it fails with
    // EFBIG, as on a full disk, and the settings file is kept as it was.
    signal(SIGXFSZ, SIG_IGN);
}

void output(const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to show it; the program goes on without a screen
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void output(const std::string& text) { output(text.data(), text.size()); }

bool dumb_terminal() {
    if (!console.dumb_known) {
        console.dumb_known = true;
        const char* term = std::getenv("TERM");
        console.dumb = term && std::strcmp(term, "dumb") == 0;
    }
    return console.dumb;
}

// An escape sequence, which a dumb terminal does not get.
void control(const std::string& sequence) {
    if (!dumb_terminal()) output(sequence);
}

[[noreturn]] void end_by_break() {
    void (*hook)() = console.break_hook;
    console.break_hook = nullptr;  // runs once, even if it breaks again
    if (hook) hook();
    restore_console();
    std::exit(0);
}

void check_break() {
    if (break_signalled) end_by_break();
}

void restore_at_exit() { restore_console(); }

void start_console() {
    if (console.started) return;
    console.started = true;
    install_break_handling();
    static bool exit_hook_registered = false;
    if (!exit_hook_registered) {
        exit_hook_registered = true;
        std::atexit(restore_at_exit);
    }
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &console.saved) == 0) {
        termios raw = console.saved;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | INPCK | PARMRK);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        console.raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
}

long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits up to `timeout_ms` (negative: without limit) for input.  True when
// bytes were added to `pending` or the input ended; false when the time ran
// out.  A break signal ends the program here.
bool wait_for_input(int timeout_ms) {
    long deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        check_break();
        pollfd fds[2];
        nfds_t n = 0;
        bool watch_input = !console.input_ended && console.pending_count < sizeof console.pending;
        if (watch_input) fds[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
        fds[n++] = pollfd{console.wake_pipe[0], POLLIN, 0};
        int wait = -1;
        if (timeout_ms >= 0) {
            long left = deadline - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = poll(fds, n, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (!watch_input) return false;
            console.input_ended = true;  // the input cannot be waited for
            return true;
        }
        if (ready == 0) return false;
        check_break();
        if (watch_input && fds[0].revents != 0) {
            ssize_t got = read(STDIN_FILENO, console.pending + console.pending_count,
                               sizeof console.pending - console.pending_count);
            if (got > 0) {
                console.pending_count += static_cast<size_t>(got);
                return true;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                console.input_ended = true;
                return true;
            }
        }
    }
}

void drop_pending(size_t count) {
    std::memmove(console.pending, console.pending + count, console.pending_count - count);
    console.pending_count -= count;
}

bool window_is_whole_screen() {
    return console.window_left == 1 && console.window_top == 1 && console.window_right == kScreenColumns &&
           console.window_bottom == kScreenRows;
}

std::string cursor_to(int screen_column, int screen_row) {
    return "\x1b[" + std::to_string(screen_row) + ";" + std::to_string(screen_column) + "H";
}

}  // namespace

void set_text_mode(int) {
    start_console();
    check_break();
    console.window_left = console.window_top = 1;
    console.window_right = kScreenColumns;
    console.window_bottom = kScreenRows;
    console.column = 1;
    console.row = 1;
    // Normal attribute, cursor shown, screen blank, cursor home.
    control("\x1b[0m\x1b[?25h\x1b[2J\x1b[H");
}

void set_window(int left, int top, int right, int bottom) {
    check_break();
    if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right || top > bottom) return;
    console.window_left = left;
    console.window_top = top;
    console.window_right = right;
    console.window_bottom = bottom;
}

void clear_screen() {
    check_break();
    if (dumb_terminal()) {
        // What follows starts on a line of its own, as if at the top.
        if (console.column != 1) output("\r\n");
        console.column = console.window_left;
        console.row = console.window_top;
        return;
    }
    if (window_is_whole_screen()) {
        output(std::string("\x1b[2J\x1b[H"));
    } else {
        std::string blank(static_cast<size_t>(console.window_right - console.window_left + 1), ' ');
        std::string text;
        for (int row = console.window_top; row <= console.window_bottom; ++row)
            text += cursor_to(console.window_left, row) + blank;
        output(text + cursor_to(console.window_left, console.window_top));
    }
    console.column = console.window_left;
    console.row = console.window_top;
}

void go_to(int column, int row) {
    check_break();
    int x = console.window_left + column - 1;
    int y = console.window_top + row - 1;
    if (column < 1 || row < 1 || x > console.window_right || y > console.window_bottom) return;
    if (dumb_terminal()) {
        // Only forward: rows by line ends, columns by spaces.
        if (y > console.row) {
            std::string ends;
            for (int r = console.row; r < y; ++r) ends += "\r\n";
            output(ends);
            console.row = y;
            console.column = 1;
        }
        if (y == console.row && x > console.column) {
            output(std::string(static_cast<size_t>(x - console.column), ' '));
            console.column = x;
        }
        return;
    }
    output(cursor_to(x, y));
    console.column = x;
    console.row = y;
}

void set_text_colour(int colour) {
    check_break();
    // DOS colour order (blue, green, cyan, red, ...) to ANSI's (red, green, ...).
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    colour &= 15;
    std::string text = "\x1b[";
    text += (colour & 8) ? "1" : "22";
    text += ";3" + std::to_string(ansi[colour & 7]) + "m";
    control(text);
}

void write_text(std::string_view text) {
    check_break();
    output(text.data(), text.size());
    console.column += static_cast<int>(text.size());
}

void write_line(std::string_view text) {
    check_break();
    std::string line(text);
    line += "\r\n";
    if (console.window_left > 1 && !dumb_terminal()) line += "\x1b[" + std::to_string(console.window_left) + "G";
    output(line);
    console.column = console.window_left;
    ++console.row;
}

void delay(int milliseconds) {
    check_break();
    long deadline = now_ms() + milliseconds;
    for (;;) {
        // Ctrl-C typed during the pause breaks the program, as it would at a key read.
        if (std::memchr(console.pending, kCtrlC, console.pending_count)) end_by_break();
        long left = deadline - now_ms();
        if (left <= 0) return;
        wait_for_input(static_cast<int>(left));
    }
}

int read_key() {
    start_console();
    check_break();
    if (console.queued_scan >= 0) {
        int scan = console.queued_scan;
        console.queued_scan = -1;
        return scan;
    }
    for (;;) {
        if (console.pending_count == 0) {
            // No key will ever come from an input that has ended.
            if (console.input_ended) end_by_break();
            wait_for_input(-1);
            continue;
        }
        DecodedKey key = decode_key(console.pending, console.pending_count, !console.input_ended);
        if (key.used == 0) {
            if (wait_for_input(kEscapeWaitMs)) continue;  // more bytes: decode again
            key = decode_key(console.pending, console.pending_count, false);
        }
        drop_pending(key.used);
        if (key.is_break) end_by_break();
        if (key.count == 0) continue;
        if (key.count == 2) console.queued_scan = key.codes[1];
        return key.codes[0];
    }
}

void set_break_hook(void (*hook)()) { console.break_hook = hook; }

void restore_console() {
    if (!console.started) return;
    console.started = false;
    // Normal colours and a visible cursor; a line end so that what comes
    // next starts on a row of its own.
    std::string text = dumb_terminal() ? "" : "\x1b[0m\x1b[?25h";
    if (console.column != 1) text += "\r\n";
    output(text);
    if (console.raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &console.saved);
        console.raw = false;
    }
}

bool console_can_position() { return !dumb_terminal(); }

void write_message(std::string_view text) {
    std::string line(text);
    line += "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

ConsoleCheck check_console() {
    ConsoleCheck check;
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        check.columns = size.ws_col;
        check.rows = size.ws_row;
        if (check.columns < kScreenColumns || check.rows < kScreenRows) {
            check.fit = ConsoleFit::too_small;
            return check;
        }
    }
    if (!isatty(STDIN_FILENO)) {
        // Whatever is there now is kept as the first keys.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, 0);
        if (ready > 0 && (input.revents & POLLNVAL)) {
            check.fit = ConsoleFit::no_keys;
        } else if (ready > 0) {
            ssize_t got = read(STDIN_FILENO, console.pending + console.pending_count,
                               sizeof console.pending - console.pending_count);
            if (got > 0)
                console.pending_count += static_cast<size_t>(got);
            else if (got == 0 && console.pending_count == 0)
                check.fit = ConsoleFit::no_keys;
            else if (got == 0)
                console.input_ended = true;
        }
    }
    return check;
}
