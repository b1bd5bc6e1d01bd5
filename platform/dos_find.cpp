// Directory search (DOS 4Eh / 4Fh).
//
// The pattern is a directory part (empty, or ending in '/') and a name
// pattern.  The directory is resolved case-insensitively and read whole at
// find-first; every on-disk name, upper-cased, is tested with dos_wild_match
// against the upper-cased name pattern, and the matches are reported in
// ascending byte order of their on-disk names, so a search gives the same
// order every time.  There are no drive letters: a name pattern such as
// "C:*.TXT" looks for names beginning with "C:" in the directory and
// reports the rest of each name, so that the directory part joined to a
// reported name ("C:" + "A.TXT") opens the file found.
//
// What is reported, as DOS would: files, read-only ones included, always;
// hidden, system and directory entries only when their bit is in the mask;
// never a volume label.  Only files and directories live in a DOS
// directory, so other things (pipes, devices, sockets, dangling links) are
// never reported, and neither is a symbolic link to a directory: entering
// one could lead the search round a loop for ever.  Those that match the
// pattern are kept aside, with what they are, for dos_find_passed_over.
// Nothing is ever opened: a pipe would wait for a writer.
//
// A directory that cannot be read (too many open files, a read error, no
// permission) is no empty directory: the search fails with that reason, so
// that the caller never takes it for "nothing found".
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_faults.h"
#include "platform/dos_identity.h"
#include "platform/dos_internal.h"

namespace {

struct FoundEntry {
    std::string name;  // as reported: upper-cased
    std::string disk_name;
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint64_t size;
};

struct FindState {
    std::vector<FoundEntry> entries;
    size_t next;
};

// Records why a directory could not be read: a read error is a read fault,
// anything else as the error tables say (too many open files, no access).
void directory_failed(int error_number) {
    if (error_number == EIO)
        layer_fail_dos(dos_read_fault);
    else
        layer_fail(error_number);
}

// The names in `dir`; false (the error recorded) when it cannot be read whole.
bool names_in(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = fault_read_directory(dir) ? nullptr : opendir(dir.c_str());
    if (!d && fault_read_directory(dir)) errno = EIO;
    if (!d) {
        directory_failed(errno);
        return false;
    }
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) break;
        names->push_back(e->d_name);
    }
    int error_number = errno;
    closedir(d);
    if (error_number != 0) {
        directory_failed(error_number);
        return false;
    }
    std::sort(names->begin(), names->end());  // byte order: char_traits compares as unsigned
    return true;
}

// What the last find-first of this thread matched but did not report.
thread_local std::vector<DosPassedOver> passed_over;

void pass_over(const std::string& name, DosPassedOver::Kind kind) { passed_over.push_back({name, kind}); }

// The entry `name` of `dir` as DOS would list it; false when it is not
// reported at all (kept aside when it is something other than a file or
// a directory).
bool describe(const std::string& dir, const std::string& name, FoundEntry* out) {
    std::string path = dir + name;
    struct stat st;
    struct stat link;
    if (stat(path.c_str(), &st) != 0) {
        // A link to nothing, or round a loop of links; a name gone since
        // the directory was read is no matter.
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) pass_over(name, DosPassedOver::dangling_link);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        pass_over(name, S_ISFIFO(st.st_mode)   ? DosPassedOver::fifo
                        : S_ISSOCK(st.st_mode) ? DosPassedOver::socket
                                               : DosPassedOver::device);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            pass_over(name, DosPassedOver::directory_link);
            return false;
        }
    }
    out->attributes = layer_attributes_of(path, st, name);
    layer_pack_time(st.st_mtim.tv_sec, &out->date, &out->time);
    out->size = static_cast<uint64_t>(st.st_size);
    return true;
}

void report(const FoundEntry& entry, DosFindData* found) {
    found->attributes = entry.attributes;
    found->time = entry.time;
    found->date = entry.date;
    found->size = entry.size;
    size_t n = std::min(entry.name.size(), sizeof found->name - 1);
    std::memcpy(found->name, entry.name.data(), n);
    found->name[n] = '\0';
    n = std::min(entry.disk_name.size(), sizeof found->disk_name - 1);
    std::memcpy(found->disk_name, entry.disk_name.data(), n);
    found->disk_name[n] = '\0';
}

void end_search(DosFindData* found) {
    delete static_cast<FindState*>(found->state);
    found->state = nullptr;
}

}  // namespace

bool dos_find_first(const char* pattern, uint8_t attribute_mask, DosFindData* found) {
    layer_enter();
    found->state = nullptr;
    passed_over.clear();
    std::string text = pattern;
    size_t slash = text.rfind('/');
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::string dir_part = text.substr(0, name_start);
    std::string name_part = text.substr(name_start);
    // A leading "X:" (or anything up to the last ':') is the start of the
    // names looked for.
    size_t colon = name_part.rfind(':');
    std::string name_prefix = colon == std::string::npos ? "" : layer_upper(name_part.substr(0, colon + 1));
    std::string name_pattern = layer_upper(colon == std::string::npos ? name_part : name_part.substr(colon + 1));

    std::string dir = layer_resolve(dir_part);
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        layer_fail_dos(dos_path_not_found);
        return false;
    }
    uint8_t selectable = kAttrHidden | kAttrSystem | kAttrDirectory;
    std::vector<std::string> names;
    if (!names_in(dir.empty() ? "." : dir, &names)) return false;
    auto* state = new FindState{{}, 0};
    for (const std::string& name : names) {
        std::string upper = layer_upper(name);
        if (upper.compare(0, name_prefix.size(), name_prefix) != 0 || upper.size() == name_prefix.size()) continue;
        std::string reported = upper.substr(name_prefix.size());
        if (!dos_wild_match(name_pattern.c_str(), reported.c_str())) continue;
        FoundEntry entry{reported, name.substr(name_prefix.size()), 0, 0, 0, 0};
        if (!describe(dir, name, &entry)) continue;
        if (entry.attributes & selectable & ~attribute_mask) continue;
        state->entries.push_back(entry);
    }
    if (state->entries.empty()) {
        delete state;
        layer_fail_dos(dos_file_not_found);
        return false;
    }
    found->state = state;
    report(state->entries[0], found);
    state->next = 1;
    return true;
}

bool dos_find_next(DosFindData* found) {
    layer_enter();
    auto* state = static_cast<FindState*>(found->state);
    if (!state || state->next >= state->entries.size()) {
        end_search(found);
        layer_fail_dos(dos_no_more_files);
        return false;
    }
    report(state->entries[state->next++], found);
    return true;
}

void dos_find_close(DosFindData* found) {
    layer_enter();
    end_search(found);
}

const std::vector<DosPassedOver>& dos_find_passed_over() { return passed_over; }
