// A password for the traditional ZIP encryption, from a file (its first
// line, the line end taken off) or asked on the terminal (/dev/tty, not
// echoed).  Never from the command line, where other users see it.
// Depends on nothing but POSIX.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// The first line of the file at `path`; false with the reason in `error`.
// An empty password is refused.
inline bool read_password_file(const std::string& path, std::string& password, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    password.clear();
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) == 1 && c != '\n') password += c;
    int saved = errno;
    close(fd);
    if (n < 0) {
        error = std::strerror(saved);
        return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    return true;
}

namespace password_detail {

// One line read from `fd` with echo off; false at the end of input.
inline bool read_hidden_line(int fd, const char* prompt, std::string& line) {
    (void)!write(fd, prompt, std::strlen(prompt));
    termios saved;
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    line.clear();
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) == 1 && c != '\n') line += c;
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return n == 1;
}

}  // namespace password_detail

// Asks on the terminal, once or (`twice`) twice with both answers the
// same; false with the reason in `error` (no terminal, no answer, the
// answers differ, an empty answer).
inline bool ask_password(bool twice, std::string& password, std::string& error) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "no terminal to ask for the password on";
        return false;
    }
    std::string again;
    bool ok = password_detail::read_hidden_line(fd, "Password: ", password);
    if (ok && twice && !password.empty()) ok = password_detail::read_hidden_line(fd, "Password again: ", again);
    close(fd);
    if (!ok) {
        error = "no password given";
    } else if (password.empty()) {
        error = "the password is empty";
    } else if (twice && again != password) {
        error = "the passwords differ";
    } else {
        return true;
    }
    password.clear();
    return false;
}
