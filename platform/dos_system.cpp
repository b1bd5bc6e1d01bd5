// The DOS version, the switch character, the environment and free space.
#include <sys/statvfs.h>

#include <cstdlib>

#include "platform/dos_internal.h"

namespace {

constexpr unsigned kDefaultVersion = 5 * 256;

// "2" or "2.11" as major*256 + minor; 0 for anything else.
unsigned parse_version(const char* text) {
    char* end = nullptr;
    unsigned long major = std::strtoul(text, &end, 10);
    if (end == text || major == 0 || major > 255) return 0;
    unsigned long minor = 0;
    if (*end == '.') {
        const char* start = end + 1;
        minor = std::strtoul(start, &end, 10);
        if (end == start || minor > 255) return 0;
    }
    if (*end != '\0') return 0;
    return static_cast<unsigned>(major * 256 + minor);
}

bool free_bytes(const std::string& path, uint64_t* out) {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return false;
    *out = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}

}  // namespace

unsigned dos_version() {
    layer_enter();
    // HOARDEX_DOS_VERSION lets the tests run the branches of older versions.
    const char* setting = std::getenv("HOARDEX_DOS_VERSION");
    unsigned version = setting ? parse_version(setting) : 0;
    return version != 0 ? version : kDefaultVersion;
}

char dos_switch_char() {
    layer_enter();
    return '-';
}

const char* dos_getenv(const char* name) {
    layer_enter();
    return std::getenv(name);
}

uint64_t dos_disk_free(const char* path) {
    layer_enter();
    // The file system that holds the file, or its directory when the file
    // is not there (yet).
    std::string resolved = layer_resolve(path);
    uint64_t bytes = 0;
    if (!resolved.empty() && free_bytes(resolved, &bytes)) return bytes;
    size_t slash = resolved.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : resolved.substr(0, slash);
    if (free_bytes(dir, &bytes)) return bytes;
    layer_fail(errno);
    return 0;
}
