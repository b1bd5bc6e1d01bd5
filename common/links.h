// Following symbolic links by hand: the file a name leads to, so that a
// file written in its place can be renamed over the target and leave the
// link a link.  Shared by the DOS layer and the console layer; depends on
// nothing but POSIX.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// The name `path` leads to through up to 40 symbolic links: `path` itself
// when it is no link, and the last name reached when a link leads nowhere.
inline std::string follow_links(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return path;
        target[n] = '\0';
        size_t slash = path.rfind('/');
        path =
            target[0] == '/' || slash == std::string::npos ? std::string(target) : path.substr(0, slash + 1) + target;
    }
    return path;
}
