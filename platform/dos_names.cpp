// Case-insensitive names.
//
// DOS names have no case; the archiver upper-cases every name it is given.
// A path is therefore resolved one component at a time: a component that
// exists under its own name is taken as it is, otherwise its directory is
// searched for a name that equals it with ASCII letters upper-cased (the
// first such name in byte order when there are several).  A component that
// is not found at all is kept as given, and so is everything after it.
//
// The names of each directory looked in are kept while the directory is
// unchanged (same identity, modification and change time), so that a tree
// whose names are in lower case costs one look at each directory of a path
// rather than a search per component.  A listing read well after its
// directory last changed also says which names exist as given; one read
// within a time step of a change might miss a name made in that same step,
// so there the name itself is looked at, as it is without a listing.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/dos_internal.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The on-disk names that fold to one upper-cased name: the first in byte
// order, and whether there are others.
struct Folded {
    std::string first;
    bool several = false;
};

// The names of one directory by their upper-cased form, and the state of
// the directory they were read in.
struct DirNames {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {0, 0};
    struct timespec status_changed = {0, 0};
    // Read whole, after both times by more than a time step: no change can
    // have been missed, so a name not listed does not exist.
    bool settled = false;
    std::unordered_map<std::string, Folded> by_upper;
};

bool same_state(const DirNames& names, const struct stat& st) {
    return names.device == st.st_dev && names.inode == st.st_ino && names.changed.tv_sec == st.st_mtim.tv_sec &&
           names.changed.tv_nsec == st.st_mtim.tv_nsec && names.status_changed.tv_sec == st.st_ctim.tv_sec &&
           names.status_changed.tv_nsec == st.st_ctim.tv_nsec;
}

// The system stamps a directory's times from the coarse clock; a later
// change can share a time only with one made in the same step of the file
// system's times: whole seconds (2 s on FAT) where the times have no
// fraction, at most 10 ms where they have one.
bool before_by_a_step(const struct timespec& stamp, const struct timespec& now) {
    constexpr long long kBillion = 1000000000LL;
    long long step = stamp.tv_nsec != 0 ? kBillion / 100 : 2 * kBillion;
    return stamp.tv_sec * kBillion + stamp.tv_nsec + step <= now.tv_sec * kBillion + now.tv_nsec;
}

bool settled_at(const struct stat& st, const struct timespec& now) {
    return before_by_a_step(st.st_mtim, now) && before_by_a_step(st.st_ctim, now);
}

struct timespec coarse_now() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void read_names(const std::string& dir, const struct stat& st, DirNames& names) {
    names.by_upper.clear();
    names.device = st.st_dev;
    names.inode = st.st_ino;
    names.changed = st.st_mtim;
    names.status_changed = st.st_ctim;
    names.settled = false;
    struct timespec now = coarse_now();  // before the read: a change after it is stamped later
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) break;
        std::string candidate = e->d_name;
        auto [at, added] = names.by_upper.try_emplace(layer_upper(candidate), Folded{candidate, false});
        if (added) continue;
        at->second.several = true;
        if (candidate < at->second.first) at->second.first = candidate;
    }
    bool whole = errno == 0;
    closedir(d);
    names.settled = whole && settled_at(st, now);
}

// Helper threads that compress files open them too: the listings are
// shared under this lock, which is held for lookups only once a listing is
// kept (the look at the directory's state is made before taking it).
std::mutex names_lock;
std::unordered_map<std::string, DirNames> listings;

const char* dir_name(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// The listing of `dir` as it is now (its state looked at, read again when
// it changed or when a listing read too soon after a change can now be
// read settled), or null when the directory can't be looked at.  `fresh`
// tells whether it was read just now.  Called with the lock held.
DirNames* listing_of(const std::string& dir, bool* fresh) {
    struct stat st;
    if (stat(dir_name(dir), &st) != 0) return nullptr;
    DirNames& names = listings[dir];
    *fresh = !same_state(names, st) || (!names.settled && settled_at(st, coarse_now()));
    if (*fresh) read_names(dir, st, names);
    return &names;
}

enum class Found { as_given, other_case, absent };

// The answer of a settled listing for `wanted` (upper-cased `component`);
// none for one of several twins, perhaps this very name.
std::optional<Found> listed(const DirNames& names, const std::string& component, const std::string& wanted,
                            std::string* other) {
    auto at = names.by_upper.find(wanted);
    if (at == names.by_upper.end()) return Found::absent;
    if (at->second.first == component) return Found::as_given;
    if (at->second.several) return std::nullopt;
    *other = at->second.first;
    return Found::other_case;
}

// How `component` is found in the directory `dir` (empty, or ending in
// '/'): `other` gets the on-disk name of another case.  A directory gets a
// kept listing once a name was not found in it as given; in one that has
// none, a name is looked at by itself first, as a path's ancestors are, so
// that a large or busy directory is not read for them.
Found look_up(const std::string& dir, const std::string& component, std::string* other) {
    std::string wanted = layer_upper(component);
    bool kept = false;
    {
        std::lock_guard<std::mutex> hold(names_lock);
        kept = listings.count(dir) != 0;
    }
    if (kept) {
        struct stat st;
        if (stat(dir_name(dir), &st) == 0) {
            std::lock_guard<std::mutex> hold(names_lock);
            auto at = listings.find(dir);
            if (at != listings.end() && at->second.settled && same_state(at->second, st)) {
                if (std::optional<Found> found = listed(at->second, component, wanted, other)) return *found;
            }
        }
    } else if (exists(dir + component)) {
        return Found::as_given;
    }
    std::lock_guard<std::mutex> hold(names_lock);
    bool fresh = false;
    DirNames* names = listing_of(dir, &fresh);
    if (kept) {
        if (names && names->settled) {
            if (std::optional<Found> found = listed(*names, component, wanted, other)) return *found;
        }
        if (exists(dir + component)) return Found::as_given;
    }
    if (!names) return Found::absent;
    // A name not found in a kept listing is looked for once more in a fresh
    // one, since a file made within the directory's last time step doesn't
    // change its time.
    auto at = names->by_upper.find(wanted);
    if (at == names->by_upper.end() && !fresh) {
        struct stat now;
        if (stat(dir_name(dir), &now) != 0) return Found::absent;
        read_names(dir, now, *names);
        at = names->by_upper.find(wanted);
    }
    if (at == names->by_upper.end()) return Found::absent;
    *other = at->second.first;
    return Found::other_case;
}

// The directory part of a path: up to and with its last '/'.
std::string directory_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// For each directory part of a path as given: whether the last path this
// thread resolved in it was found under another name.  A tree of
// lower-case names is then resolved at once, through the listings, rather
// than tried under the given name first.  Only the order of the looks
// depends on it.
thread_local std::unordered_map<std::string, bool> found_otherwise;

void note_found(const std::string& path, bool otherwise) {
    std::string dir = directory_part(path);
    auto at = found_otherwise.find(dir);
    if (at != found_otherwise.end())
        at->second = otherwise;
    else if (otherwise)
        found_otherwise.emplace(std::move(dir), true);
}

// The resolution one component at a time, for a path that does not exist
// as given (or was not looked at).
std::string resolve_by_components(const std::string& path, bool* found_other_case) {
    std::string out;
    bool searching = true;  // false once a component was not found
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string component = path.substr(start, end - start);
        bool last = slash == std::string::npos;
        if (searching && !component.empty() && component != "." && component != "..") {
            std::string other;
            switch (look_up(out, component, &other)) {
                case Found::as_given: break;
                case Found::other_case:
                    component = other;
                    if (last && found_other_case) *found_other_case = true;
                    break;
                case Found::absent: searching = false; break;
            }
        }
        out += component;
        if (last) break;
        out += '/';
        start = slash + 1;
    }
    note_found(path, out != path);
    return out;
}

bool expects_other_case(const std::string& path) {
    auto at = found_otherwise.find(directory_part(path));
    return at != found_otherwise.end() && at->second;
}

}  // namespace

bool layer_expects_other_case(const std::string& path) { return expects_other_case(path); }

void layer_note_found_as_given(const std::string& path) { note_found(path, false); }

std::string layer_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string layer_last_component(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string layer_resolve_noting_case(const std::string& path, bool* found_other_case) {
    if (found_other_case) *found_other_case = false;
    if (path.empty()) return path;
    if (!expects_other_case(path) && exists(path)) return path;
    return resolve_by_components(path, found_other_case);
}

std::string layer_resolve(const std::string& path) { return layer_resolve_noting_case(path, nullptr); }

std::string layer_resolve_missing(const std::string& path) {
    if (path.empty()) return path;
    return resolve_by_components(path, nullptr);
}
