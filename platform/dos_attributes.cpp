// File attributes (DOS 4300h / 4301h).
//
//  - directory: from the file type;
//  - read-only: the owner may not write.  Setting it takes every write
//    permission away, clearing it gives the owner's back;
//  - hidden: the name begins with '.' (fixed by the name, not settable);
//  - archive and system: kept in the extended attribute user.hoardex.dosattr
//    together with the file's modification time and size at the moment they
//    were set.  DOS sets the archive bit whenever a file is written; other
//    programs do not know that, so the bit reads as set again as soon as the
//    file's time or size differ from the ones stored.  A file without the
//    attribute has the archive bit set and the system bit clear; so does
//    every file on a file system without extended attributes, where clearing
//    the bit has no effect.
//
// Directories never carry the archive bit, as on DOS.
//
// The stored record, 21 bytes, little-endian: the bits (1 byte), the
// modification time's seconds (8) and nanoseconds (4), the size (8).
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

#include "common/bytes.h"
#include "platform/dos_identity.h"
#include "platform/dos_internal.h"

namespace {

constexpr size_t kRecordSize = 21;
constexpr uint8_t kStoredBits = kAttrArchive | kAttrSystem;

struct StoredBits {
    uint8_t bits;
    int64_t seconds;
    uint32_t nanoseconds;
    uint64_t size;
};

void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

bool read_stored(const std::string& path, StoredBits* out) {
    uint8_t record[kRecordSize];
    ssize_t n = getxattr(path.c_str(), kDosAttrName, record, sizeof record);
    if (n != static_cast<ssize_t>(kRecordSize)) return false;
    out->bits = record[0] & kStoredBits;
    out->seconds = static_cast<int64_t>(get64(record + 1));
    out->nanoseconds = get32(record + 9);
    out->size = get64(record + 13);
    return true;
}

StoredBits stamp_of(const struct stat& st, uint8_t bits) {
    return StoredBits{bits, static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec),
                      static_cast<uint64_t>(st.st_size)};
}

bool same_stamp(const StoredBits& a, const StoredBits& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds && a.size == b.size;
}

bool unsupported(int error_number) { return error_number == ENOTSUP || error_number == EOPNOTSUPP; }

// A record that says only what a missing one says is removed rather than
// written.
bool as_missing(bool is_dir, uint8_t bits) { return is_dir ? bits == 0 : bits == kAttrArchive; }

bool store_needed(bool is_dir, const StoredBits& wanted, bool have, const StoredBits& old) {
    if (as_missing(is_dir, wanted.bits)) return have;
    return !(have && old.bits == wanted.bits && same_stamp(old, wanted));
}

// Writes or removes the record; true when done or when the file system
// keeps no extended attributes.
bool store_bits(const std::string& path, bool is_dir, const StoredBits& wanted) {
    if (as_missing(is_dir, wanted.bits))
        return removexattr(path.c_str(), kDosAttrName) == 0 || errno == ENODATA || unsupported(errno);
    uint8_t record[kRecordSize];
    record[0] = wanted.bits;
    put64(record + 1, static_cast<uint64_t>(wanted.seconds));
    put32(record + 9, wanted.nanoseconds);
    put64(record + 13, wanted.size);
    return setxattr(path.c_str(), kDosAttrName, record, sizeof record, 0) == 0 || unsupported(errno);
}

}  // namespace

uint8_t layer_attributes_of(const std::string& path, const struct stat& st, const std::string& name) {
    bool is_dir = S_ISDIR(st.st_mode);
    uint8_t attributes = 0;
    if (is_dir) attributes |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kAttrHidden;
    StoredBits stored;
    bool have = read_stored(path, &stored);
    if (have) attributes |= stored.bits & kAttrSystem;
    if (!is_dir) {
        bool current = have && same_stamp(stored, stamp_of(st, 0));
        attributes |= current ? (stored.bits & kAttrArchive) : kAttrArchive;
    }
    return attributes;
}

int dos_get_attributes(const char* path) {
    layer_enter();
    std::string resolved = layer_resolve(path);
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0) {
        layer_fail(errno);
        return -1;
    }
    return layer_attributes_of(resolved, st, layer_last_component(resolved));
}

namespace {

// Sets the attributes of the file at `resolved` whose stat is `st`; the
// archive and system bits are stamped with `stamp` (time and size).
bool set_attributes_stamped(const std::string& resolved, const struct stat& st, uint8_t attributes,
                            const StoredBits& stamp) {
    bool is_dir = S_ISDIR(st.st_mode);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted_mode = mode;
    if (attributes & kAttrReadOnly)
        wanted_mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        wanted_mode |= S_IWUSR;

    StoredBits old{};
    bool have = read_stored(resolved, &old);
    StoredBits wanted = stamp;
    wanted.bits = attributes & (is_dir ? kAttrSystem : kStoredBits);
    bool stored = true;
    int error_number = 0;
    if (store_needed(is_dir, wanted, have, old)) {
        // Changing an extended attribute needs write permission: a
        // read-only file is made writable for the moment.
        if (!(mode & S_IWUSR) && chmod(resolved.c_str(), mode | S_IWUSR) != 0) {
            layer_fail(errno);
            return false;
        }
        stored = store_bits(resolved, is_dir, wanted);
        error_number = errno;
        if (!(mode & S_IWUSR)) mode |= S_IWUSR;  // what the file has now
    }
    if (wanted_mode != mode && chmod(resolved.c_str(), wanted_mode) != 0) {
        layer_fail(errno);
        return false;
    }
    if (!stored) {
        layer_fail(error_number);
        return false;
    }
    return true;
}

// The layer's entry for setting a file's attributes: the name resolved and
// the file's state now, or false with the error set.
bool stat_for_setting(const char* path, std::string* resolved, struct stat* st) {
    layer_enter();
    *resolved = layer_resolve(path);
    if (stat(resolved->c_str(), st) != 0) {
        layer_fail(errno);
        return false;
    }
    return true;
}

}  // namespace

bool dos_set_attributes(const char* path, uint8_t attributes) {
    std::string resolved;
    struct stat st;
    if (!stat_for_setting(path, &resolved, &st)) return false;
    return set_attributes_stamped(resolved, st, attributes, stamp_of(st, 0));
}

bool dos_set_attributes_for_state(const char* path, uint8_t attributes, const DosFileState& state) {
    std::string resolved;
    struct stat st;
    if (!stat_for_setting(path, &resolved, &st)) return false;
    StoredBits stamp{0, state.mtime_seconds, state.mtime_nanoseconds, state.size};
    bool same = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == state.device &&
                static_cast<uint64_t>(st.st_ino) == state.inode && same_stamp(stamp_of(st, 0), stamp);
    if (!same) {
        layer_fail_dos(dos_access_denied);
        return false;
    }
    // Stamped with the state given, not with the one just read: a change
    // that lands between the test above and the write still reads as
    // unarchived.
    return set_attributes_stamped(resolved, st, attributes, stamp);
}
