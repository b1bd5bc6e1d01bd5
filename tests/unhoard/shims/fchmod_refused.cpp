// Preloaded into unhoard by its tests: fchmod fails with EPERM, as on a
// FAT file system, which has no Unix modes.
#include <sys/stat.h>

#include <cerrno>

extern "C" int fchmod(int, mode_t) {
    errno = EPERM;
    return -1;
}
