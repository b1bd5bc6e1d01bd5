// The directory scan, the directory table and the new-file table.
#include "archiver/select/scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/select/sort.h"
#include "archiver/select/specs.h"
#include "archiver/store/buffers.h"
#include "archiver/store/entry_names.h"
#include "archiver/store/opened_archive.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"
#include "platform/dos_identity.h"

uint32_t replace_count = 0;
uint32_t new_file_count = 0;
uint32_t scan_found_count = 0;
NewFileTable new_file_table;
std::string exact_name;

namespace {
// The names as found of records whose stored names differ from them.
std::deque<std::string> disk_names;
}  // namespace

void reset_new_file_table() {
    new_file_table.first = nullptr;
    new_file_table.last = nullptr;
    new_file_table.by_name.clear();
}

namespace {

// The directories of the scan: the ones whose files were taken (by the
// low bits of their number), the one being scanned, and the prefix its
// records get.
struct DirectoryWalk {
    DirRecord* dir_table[16] = {};
    DirRecord current_dir{nullptr, -1, ""};
    int16_t next_dir_id = 0;
    std::string scanning_dir;
    std::string scanning_prefix;
    // Set while the search of the directory reports a name a second time:
    // several on-disk names that differ only in letter case.
    bool repeated_in_search = false;
    // Names whose letter-case twins were reported already.
    std::set<std::string> twins_reported;
    // Paths named in a warning as left out for a name taken.
    std::set<std::string> left_out_named;
    // Records taken under an on-disk name other than the one a path of
    // their stored name opens (the exactly named one of several case
    // twins), with the path that opens them.
    std::unordered_map<const EntryRecord*, std::string> disk_names;
    // The on-disk name of the file being taken, when it must be kept so.
    const char* taking_disk_name = nullptr;
    // Set while the case twins of a name given exactly are taken.
    bool exact_twins = false;
};
DirectoryWalk walk;

// The path a record's file is opened by (its directory as scanned, its
// on-disk name), when a path of its stored name would open a twin.
const std::string* disk_path_of(const EntryRecord* r) {
    auto at = walk.disk_names.find(r);
    return at == walk.disk_names.end() ? nullptr : &at->second;
}

// Notes (or forgets) under which on-disk name a record just taken is opened.
void note_exact_disk_name(const EntryRecord* r) {
    if (walk.taking_disk_name)
        walk.disk_names[r] = walk.scanning_dir + walk.taking_disk_name;
    else
        walk.disk_names.erase(r);
}

// The index key of a stored name: two names that compare equal have the
// same key (only ASCII letters fold, as in the entries' name rule).
std::string name_key(const uint8_t* name, size_t length) {
    std::string key(reinterpret_cast<const char*>(name), length);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return key;
}

// The disk path of a record taken in this run; a record of the directory
// being scanned has no DirRecord yet.
std::string taken_path(const EntryRecord* r) {
    if (find_dir(entry_dir_id(r))) return entry_disk_path(r);
    if (const std::string* disk = disk_path_of(r)) return *disk;
    if (r->disk_name) return walk.scanning_prefix + r->disk_name;
    return walk.scanning_prefix + std::string(reinterpret_cast<const char*>(entry_name(r)), entry_name_length(r));
}

void warn_name_taken(const std::string& left_out, const std::string& taken) {
    // A file met again (several specifications) is named once.
    if (!walk.left_out_named.insert(left_out).second) return;
    put_warning_heading();
    put_escaped(left_out);
    put_text(msg_name_taken_by);
    put_escaped(taken);
    end_line();
}

// Records the name as found for an entry whose stored name differs.
void note_disk_name(EntryRecord* e, const std::string& name) {
    if (name.size() == entry_name_length(e) &&
        name.compare(0, name.size(), reinterpret_cast<const char*>(entry_name(e)), entry_name_length(e)) == 0) {
        e->disk_name = nullptr;
        return;
    }
    disk_names.push_back(name);
    e->disk_name = disk_names.back().c_str();
}

// One line for a name that is not stored as DOS would have stored it.
void warn_stored_name(NameTrouble trouble, const std::string& found_path) {
    const char* why = nullptr;
    switch (trouble) {
        case NameTrouble::none: return;
        case NameTrouble::not_utf8: why = msg_name_not_utf8; break;
        case NameTrouble::not_cp437: why = msg_name_not_cp437; break;
        case NameTrouble::not_dos: why = msg_name_not_dos; break;
    }
    put_warning_heading();
    put_escaped(found_path);
    put_line(why);
}

// A file whose stored name a record of this run already has: the same file
// found again (two specifications, or another path to it) is passed over
// quietly; another file is left out with a warning naming both, so that one
// file's data never goes in under the other's name or date (and -m never
// deletes the one that was not stored).
void name_already_taken(const EntryRecord* r, const std::string& found_path) {
    std::string first = taken_path(r);
    if (first == found_path) {
        // The same path again: the same file, named by another
        // specification, unless one search reported the name twice.
        if (!walk.repeated_in_search) return;
        std::string key = found_path;
        upper_case(key);
        if (!walk.twins_reported.insert(key).second) return;
        std::vector<std::string> twins = dos_case_twins(found_path.c_str());
        size_t slash = found_path.rfind('/');
        std::string opened =
            (slash == std::string::npos ? "" : found_path.substr(0, slash + 1)) + dos_disk_name(found_path.c_str());
        for (const std::string& twin : twins)
            if (twin != opened) warn_name_taken(twin, opened);
        return;
    }
    DosFileState a, b;
    if (dos_path_state(first.c_str(), &a) && dos_path_state(found_path.c_str(), &b) && a.device == b.device &&
        a.inode == b.inode)
        return;
    warn_name_taken(found_path, first);
}

bool later_than_entry(const DosFindData& found, const EntryRecord* e) {
    uint16_t date = rec16(e, kRecModDate);
    uint16_t time = rec16(e, kRecModTime);
    return found.date > date || (found.date == date && found.time > time);
}

// A directory search that failed for another reason than finding nothing:
// a directory that cannot be read ends the run (taken for an empty one it
// would read as "nothing to do", or under -m as success with nothing
// stored); one that this user may not read is left out with a warning.
void check_search(const std::string& dir, bool warn) {
    DosError why = dos_last_error();
    if (why == dos_file_not_found || why == dos_no_more_files || why == dos_path_not_found) return;
    const char* shown = dir.empty() ? "." : dir.c_str();
    if (why == dos_access_denied) {
        if (!warn) return;
        put_warning_heading();
        put_text(msg_cannot_search);
        put_escaped(shown);
        put_text(msg_access_denied);
        end_line();
        return;
    }
    error_exit(msg_cannot_search, shown, why == dos_too_many_files ? msg_reason_too_many : msg_read_fault,
               exit_cannot_open);
}

const char* passed_over_text(DosPassedOver::Kind kind) {
    switch (kind) {
        case DosPassedOver::dangling_link: return msg_left_out_dangling;
        case DosPassedOver::fifo: return msg_left_out_fifo;
        case DosPassedOver::socket: return msg_left_out_socket;
        case DosPassedOver::device: return msg_left_out_device;
        case DosPassedOver::directory_link: return msg_not_entered_link;
    }
    return msg_empty;
}

// What a search of `dir` matched that is not a file or a directory: a
// warning line each, saying what it is (nothing of it is opened).  The
// file search warns of what its pattern matched; links to directories are
// named where a directory would have been entered (-r), or named exactly.
// One that the name pattern matches counts as found for the specification.
void warn_passed_over(const std::string& dir, const std::vector<DosPassedOver>& passed_over, bool files,
                      bool directory_links) {
    for (const DosPassedOver& odd : passed_over) {
        bool link = odd.kind == DosPassedOver::directory_link;
        if (link ? !directory_links || odd.name[0] == '.' : !files) continue;
        std::string upper = odd.name, pattern = name_pattern;
        upper_case(upper);
        upper_case(pattern);
        if (!link || dos_wild_match(pattern.c_str(), upper.c_str())) ++scan_found_count;
        put_warning_heading();
        put_escaped(dir + odd.name);
        put_line(passed_over_text(odd.kind));
    }
}

// Subdirectories of `dir` whose names differ from `name` only in letter
// case, other than the one a path of that name opens: a warning each.
void warn_directory_twins(const std::string& dir, const std::string& name) {
    std::string path = dir + name;
    std::string opened = dir + dos_disk_name(path.c_str());
    for (const std::string& twin : dos_case_twins(path.c_str())) {
        if (twin == opened) continue;
        int attributes = dos_get_attributes(twin.c_str());
        if (attributes < 0 || !(attributes & kAttrDirectory)) continue;
        put_warning_heading();
        put_escaped(twin + "/");
        put_text(msg_dir_twin_taken);
        put_escaped(opened + "/");
        end_line();
    }
}

}  // namespace

void add_dir(DirRecord* record) {
    unsigned chain = static_cast<uint16_t>(record->dir_id) % 16;
    record->next = walk.dir_table[chain];
    walk.dir_table[chain] = record;
}

const DirRecord* find_dir(int16_t dir_id) {
    if (dir_id == -1) return &walk.current_dir;
    for (const DirRecord* d = walk.dir_table[static_cast<uint16_t>(dir_id) % 16]; d; d = d->next)
        if (d->dir_id == dir_id) return d;
    return nullptr;
}

std::string entry_disk_path(const EntryRecord* entry) {
    if (const std::string* disk = disk_path_of(entry)) return *disk;
    const DirRecord* dir = find_dir(entry_dir_id(entry));
    std::string path = dir ? dir->prefix : std::string();
    if (entry->disk_name)
        path += entry->disk_name;
    else
        path.append(reinterpret_cast<const char*>(entry_name(entry)), entry_name_length(entry));
    return path;
}

int take_file(const std::string& stored_name, const DosFindData& found, int16_t dir_id) {
    // The archive itself is never added: same name, same date and time.
    if (archive.file_name == found.name && slot_open(run_files.archive_slot)) {
        uint16_t date, time;
        if (dos_get_file_time(run_files.archive_slot.handle, &date, &time) && date == found.date && time == found.time)
            return 0;
    }
    // The name is stored in its archive form; an entry made from the same
    // name before (by a run that stored names as found, or by an archiver
    // that stores UTF-8) is found under the name as found too.
    StoredName form = stored_name_for(stored_name);
    const uint8_t* name = reinterpret_cast<const uint8_t*>(form.stored.data());
    size_t n = form.stored.size();
    // A name given exactly is shown and compared as it is on the disk, so
    // that its case twins are told apart.
    std::string found_path = walk.scanning_dir + (walk.exact_twins ? found.disk_name : found.name);
    EntryRecord* e = find_entry(name, n);
    if (!e && form.stored != stored_name)
        e = find_entry(reinterpret_cast<const uint8_t*>(stored_name.data()), stored_name.size());
    if (e) {
        if (rec16(e, kRecFlags) & kInternalMarks) {
            name_already_taken(e, found_path);
            return 0;
        }
        int taken = 0;
        if ((!settings.update_mode && !settings.freshen_mode) || later_than_entry(found, e)) {
            if (!e->loaded_fixed) {
                e->loaded_fixed = new (std::nothrow) uint8_t[kRecFixedSize];
                if (!e->loaded_fixed) error_exit_plain(msg_no_memory, exit_no_memory_new_file);
                std::memcpy(e->loaded_fixed, e->fixed, kRecFixedSize);
            }
            set_rec16(e, kRecFlags, rec16(e, kRecFlags) | kPendingMark);
            set_rec16(e, kRecModTime, found.time);
            set_rec16(e, kRecModDate, found.date);
            set_rec32(e, kRecExternalAttributes, found.attributes | kAttrArchive);
            // The scan's size; a file of 4 GB or more is left out by the driver.
            set_rec32(e, kRecUncompressedSize,
                      found.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(found.size));
            set_entry_dir_id(e, dir_id);
            ++replace_count;
            taken = 1;
            warn_stored_name(form.trouble, found_path);
        }
        if (settings.move_mode || settings.archive_bit_mode) {
            set_rec16(e, kRecFlags, rec16(e, kRecFlags) | kMatchedMark);
            set_entry_dir_id(e, dir_id);
            taken = 1;
        }
        if (taken) {
            note_exact_disk_name(e);
            note_disk_name(e, stored_name);
        }
        return taken;
    }
    if (settings.freshen_mode) return 0;
    std::string key = name_key(name, n);
    auto known = new_file_table.by_name.find(key);
    if (known != new_file_table.by_name.end()) {
        name_already_taken(known->second, found_path);
        return 0;
    }
    size_t m = form.extra.size();
    if (n > 0xFFFF || m > 0xFFFF) error_exit_named(msg_name_too_long, stored_name.c_str(), exit_no_memory_new_file);
    EntryRecord* r = new_entry_record(n + m);
    if (!r) error_exit_plain(msg_no_memory, exit_no_memory_new_file);
    r->next = nullptr;
    if (new_file_table.last)
        new_file_table.last->next = r;
    else
        new_file_table.first = r;
    new_file_table.last = r;
    new_file_table.by_name.emplace(std::move(key), r);
    set_entry_dir_id(r, dir_id);
    // seq_no: the run refuses more than 65,535 entries before it is used.
    set_rec16(r, kRecVersionMadeBy, static_cast<uint16_t>(new_file_count));
    ++new_file_count;
    set_rec16(r, kRecModTime, found.time);
    set_rec16(r, kRecModDate, found.date);
    set_rec32(r, kRecUncompressedSize, found.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(found.size));
    set_rec32(r, kRecExternalAttributes, found.attributes | kAttrArchive);
    set_rec16(r, kRecNameLength, static_cast<uint16_t>(n));
    set_rec16(r, kRecExtraLength, static_cast<uint16_t>(m));
    set_rec16(r, kRecFlags, form.flags);
    std::memcpy(r->variable, name, n);
    std::memcpy(r->variable + n, form.extra.data(), m);
    note_exact_disk_name(r);
    note_disk_name(r, stored_name);
    warn_stored_name(form.trouble, found_path);
    return 1;
}

void scan_directory(const std::string& dir) {
    dos_check_break();
    size_t k = settings.store_paths ? spec_prefix_len : dir.size();
    int16_t d = k == 0 ? -1 : walk.next_dir_id;
    bool any_taken = false;
    DosFindData found;
    walk.scanning_dir = dir;
    walk.scanning_prefix = dir.substr(0, k);
    std::set<std::string> reported;
    // When the files are looked for under the pattern the subdirectories are
    // looked for under, one search serves both: its directories are the
    // second search's (system ones excepted, as its mask leaves them out),
    // in the same order, and every other entry is the first search's.
    bool one_search = settings.recurse && name_pattern == msg_default_spec;
    std::vector<std::string> subdirs;
    uint8_t mask = kAttrReadOnly | kAttrHidden | kAttrSystem;
    if (one_search) mask |= kAttrDirectory;
    auto take_found = [&](const DosFindData& f) {
        walk.repeated_in_search = !reported.insert(f.name).second;
        ++scan_found_count;
        if (settings.archive_bit_mode && !(f.attributes & kAttrArchive)) return;
        std::string stored = settings.store_paths ? (dir + f.name).substr(spec_prefix_len) : std::string(f.name);
        if (take_file(stored, f, d)) any_taken = true;
        walk.taking_disk_name = nullptr;
    };
    if (dos_find_first((dir + name_pattern).c_str(), mask, &found)) {
        std::vector<DosPassedOver> passed_over = dos_find_passed_over();
        // A name given exactly is looked for among its case twins first, so
        // that the file of exactly that name is the one taken.
        std::vector<DosFindData> exact_matches;
        do {
            if (found.attributes & kAttrDirectory) {
                if (!(found.attributes & kAttrSystem) && found.name[0] != '.') subdirs.push_back(found.name);
                continue;
            }
            if (!exact_name.empty()) {
                exact_matches.push_back(found);
                continue;
            }
            take_found(found);
        } while (dos_find_next(&found));
        std::stable_partition(exact_matches.begin(), exact_matches.end(),
                              [](const DosFindData& f) { return exact_name == f.disk_name; });
        // Alone, it is the file a path of its stored name opens anyway.
        walk.exact_twins = exact_matches.size() > 1;
        for (const DosFindData& f : exact_matches) {
            bool named = exact_name == f.disk_name;
            walk.taking_disk_name = walk.exact_twins && named && exact_name != f.name ? f.disk_name : nullptr;
            take_found(f);
        }
        walk.exact_twins = false;
        warn_passed_over(dir, passed_over, true, one_search || (!settings.recurse && !exact_name.empty()));
    } else {
        warn_passed_over(dir, dos_find_passed_over(), true, one_search || (!settings.recurse && !exact_name.empty()));
        check_search(dir, true);
    }
    if (any_taken && d != -1) {
        ++walk.next_dir_id;
        DirRecord* record = new (std::nothrow) DirRecord{nullptr, d, dir.substr(0, k)};
        if (!record) error_exit_plain(msg_no_memory, exit_no_memory_dir);
        add_dir(record);
    }
    if (!settings.recurse) return;
    if (!one_search) {
        if (dos_find_first((dir + msg_default_spec).c_str(), kAttrReadOnly | kAttrHidden | kAttrDirectory, &found)) {
            std::vector<DosPassedOver> passed_over = dos_find_passed_over();
            do {
                if ((found.attributes & kAttrDirectory) && found.name[0] != '.') subdirs.push_back(found.name);
            } while (dos_find_next(&found));
            warn_passed_over(dir, passed_over, false, true);
        } else {
            warn_passed_over(dir, dos_find_passed_over(), false, true);
            check_search(dir, false);
        }
    }
    // Directories whose names differ only in letter case have one DOS
    // name: the one a path of that name opens is entered, the others are
    // left out with a warning.
    std::set<std::string> entered;
    for (const std::string& name : subdirs) {
        if (entered.insert(name).second) {
            scan_directory(dir + name + "/");
        } else if (walk.twins_reported.insert(dir + name + "/").second) {
            warn_directory_twins(dir, name);
        }
    }
}

void reset_scan() {
    for (EntryRecord* r = new_file_table.first; r;) {
        EntryRecord* next = r->next;
        std::free(r);
        r = next;
    }
    reset_new_file_table();
    disk_names.clear();
    replace_count = 0;
    new_file_count = 0;
    scan_found_count = 0;
    walk = DirectoryWalk{};
    exact_name.clear();
}
