// The four things unhoard does with an archive (test, list, write to
// standard output, extract), their lines for each entry and their exit
// codes.
#include "unhoard/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "unhoard/archive.h"
#include "unhoard/entry_data.h"
#include "unhoard/extract.h"
#include "unhoard/names.h"
#include "unhoard/progress.h"

namespace {

// A message goes out whole, after every line written before it: with both
// streams in one pipe it lands next to its entry's line.
void say_on_stderr(const std::string& line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}
// The archive and entry names are escaped here, but `what` goes out as given, so names placed in
// it are escaped by the caller, as extract_archive does.
void complain(const std::string& archive, const std::string& name, const std::string& what) {
    say_on_stderr("unhoard: " + shown_name(archive) + ": " + shown_name(name) + ": " + what + "\n");
}
void complain(const std::string& archive, const std::string& what) {
    say_on_stderr("unhoard: " + shown_name(archive) + ": " + what + "\n");
}

int code_of(EntryStatus s) {
    // With no default case, a compiler can warn when a new status is left out. The return after
    // the switch serves values outside the enumeration.
    switch (s) {
        case EntryStatus::sound: return kExitOk;
        case EntryStatus::unsupported: return kExitUnsupported;
        case EntryStatus::damaged: return kExitDamaged;
        case EntryStatus::read_failed: return kExitBadArchive;
        case EntryStatus::write_failed: return kExitWriteFailed;
        case EntryStatus::wrong_password: return kExitPassword;
    }
    return kExitDamaged;
}

// On failure the archive is already closed and the reason printed, so callers just return. On
// success the caller must call close_archive on each way out.
bool open_or_complain(const std::string& path, Archive& a) {
    std::string error;
    if (open_archive(path, a, error)) return true;
    complain(path, error);
    close_archive(a);
    return false;
}

// The entries chosen by the names (every entry when there are none); each
// name that matches nothing is reported and raises `code`.
std::vector<size_t> chosen(const Archive& a, const RunOptions& o, int& code) {
    std::vector<size_t> out;
    std::vector<bool> used(o.names.size(), false);
    for (size_t i = 0; i < a.entries.size(); ++i) {
        bool take = o.names.empty();
        // The loop does not stop at the first match: with the names "*.txt" and "a.txt", both must
        // be marked as used by the entry a.txt, or the second would be reported as matching
        // nothing.
        for (size_t k = 0; k < o.names.size(); ++k)
            if (name_chooses(o.names[k], a.entries[i].utf8_name, a.entries[i].name)) {
                take = true;
                used[k] = true;
            }
        // Indexes are added in archive order and once each, whatever the order or overlap of the
        // names.
        if (take) out.push_back(i);
    }
    for (size_t k = 0; k < o.names.size(); ++k)
        if (!used[k]) {
            complain(a.path, o.names[k], "no such entry");
            code = std::max<int>(code, kExitNoMatch);
        }
    return out;
}

std::string dos_date_text(uint16_t date, uint16_t time) {
    char b[32];
    // The date packs the years since 1980 in 7 bits, the month in 4 and the day in 5; the time
    // packs the hour in 5 bits and the minute in 6, with the seconds below, left out here. 0x5A6F
    // gives 2025-03-15 and 0x6B40 gives 13:26. Out-of-range fields are printed as they are.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u,
                  time >> 11, (time >> 5) & 63u);
    return b;
}

// The data of an entry counted for the part done on a terminal, then
// passed on (to nothing, when the entry is only tested).
struct Counted {
    // Both pointers are borrowed; a null `out` means the bytes are only counted.
    EntryProgress* progress;
    ByteSink* out;
};

bool count_then_pass(void* context, const uint8_t* data, size_t size) {
    auto* c = static_cast<Counted*>(context);
    progress_add(*c->progress, size);
    // The result of the real sink is handed back unchanged, so a failed write reaches the decoder.
    // Without a sink every block is accepted.
    return c->out == nullptr || c->out->write(c->out->context, data, size);
}

// Decodes the entry into `out` with its part done shown on a terminal.
EntryOutcome decode_showing_progress(const Archive& a, ArchiveEntry& e, ByteSink* out, const char* doing,
                                     const std::string& shown) {
    EntryProgress progress;
    progress_start(progress, doing, shown, e.size);
    Counted counted{&progress, out};
    ByteSink sink{count_then_pass, &counted};
    EntryOutcome r = decode_entry_data(a, e, &sink);
    // Runs whatever the outcome, so that the result line or message that the caller prints next
    // starts on a blanked line.
    progress_end(progress);
    return r;
}

unsigned saved_percent(uint64_t packed, uint64_t size) {
    if (size == 0 || packed >= size) return 0;
    // The packed share is rounded up, so the saving is rounded down: 1 byte of 3 gives 100 - 34 =
    // 66, and 999 of 1000 gives 0, not 1. The test above avoids a division by zero and a negative
    // result for entries that grew.
    return static_cast<unsigned>(100 - (packed * 100 + size - 1) / size);
}

}  // namespace

int test_archive(const std::string& path) {
    Archive a;
    if (!open_or_complain(path, a)) return kExitBadArchive;
    int code = kExitOk;
    size_t sound = 0, damaged = 0, unsupported = 0;
    std::printf("Testing %s\n", shown_name(path).c_str());
    for (ArchiveEntry& e : a.entries) {
        // A null sink: the data is decoded and checked but goes nowhere. A failure does not end
        // the loop, so one run reports on every entry.
        EntryOutcome r = decode_showing_progress(a, e, nullptr, "  testing: ", shown_name(e.utf8_name));
        const char* word = r.status == EntryStatus::sound         ? "ok"
                           : r.status == EntryStatus::unsupported ? "UNSUPPORTED"
                                                                  : "FAILED";
        std::printf("  %-11s %-10s %10llu  %s\n", word, method_name(e.method).c_str(),
                    static_cast<unsigned long long>(e.size), shown_name(e.utf8_name).c_str());
        if (r.status == EntryStatus::sound) {
            ++sound;
        } else {
            (r.status == EntryStatus::unsupported ? unsupported : damaged) += 1;
            // Whatever is neither sound nor unsupported counts as damaged in the totals, a wrong
            // password included; the message and the exit code still tell them apart.
            complain(path, e.utf8_name, r.error);
        }
        code = std::max(code, code_of(r.status));
    }
    // An archive without entries also comes here, as "0 entries, all sound".
    if (sound == a.entries.size())
        std::printf("%s: %zu %s, all sound\n", shown_name(path).c_str(), sound, sound == 1 ? "entry" : "entries");
    else
        std::printf("%s: %zu of %zu entries sound, %zu failed, %zu unsupported\n", shown_name(path).c_str(), sound,
                    a.entries.size(), damaged, unsupported);
    close_archive(a);
    return code;
}

int list_archive(const std::string& path, const RunOptions& o) {
    Archive a;
    if (!open_or_complain(path, a)) return kExitBadArchive;
    int code = kExitOk;
    // Listing decodes nothing, so only a name that matches no entry can raise the code from here
    // on.
    std::vector<size_t> list = chosen(a, o, code);
    std::printf("Archive: %s\n", shown_name(path).c_str());
    std::printf("    Length  Method          Size  Saved  Date       Time   CRC-32    Name\n");
    std::printf("----------  ----------  ----------  -----  ---------- -----  --------  ----\n");
    uint64_t total = 0, packed = 0;
    for (size_t i : list) {
        const ArchiveEntry& e = a.entries[i];
        std::printf("%10llu  %-10s  %10llu  %4u%%  %s  %08x  %s\n", static_cast<unsigned long long>(e.size),
                    method_name(e.method).c_str(), static_cast<unsigned long long>(e.packed),
                    saved_percent(e.packed, e.size), dos_date_text(e.date, e.time).c_str(), e.crc,
                    shown_name(e.utf8_name).c_str());
        total += e.size;
        packed += e.packed;
    }
    std::printf("----------              ----------  -----                             ----\n");
    // The total saving comes from the sums, not from an average of the lines: 1000 bytes packed to
    // 500 and 10 stored as 10 give 510 of 1010, shown as 49%.
    std::printf("%10llu              %10llu  %4u%%                             %zu %s\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(packed),
                saved_percent(packed, total), list.size(), list.size() == 1 ? "entry" : "entries");
    if (!a.comment.empty()) {
        std::string c;
        for (size_t i = 0; i < a.comment.size(); ++i) {
            // Turns CR LF into a plain line end. A carriage return on its own is kept and shown as
            // \x0D, since printed raw it would send the cursor back over the line.
            if (a.comment[i] == '\r' && i + 1 < a.comment.size() && a.comment[i + 1] == '\n') continue;
            unsigned char b = static_cast<unsigned char>(a.comment[i]);
            if (b == '\n' || (b >= 0x20 && b != 0x7F)) {
                c += static_cast<char>(b);
            } else {
                // Room for a backslash, an "x", two hex digits and the final NUL.
                char x[5];
                std::snprintf(x, sizeof x, "\\x%02X", b);
                c += x;
            }
        }
        std::printf("Comment:\n%s\n", c.c_str());
    }
    close_archive(a);
    return code;
}

namespace {

struct FileSinkContext {
    // Borrowed: the sink writes to the descriptor but never closes it.
    int fd;
    int error = 0;
    std::string* first_bytes = nullptr;  // when set, keeps the first 4 kB written
};

bool write_to_fd(void* context, const uint8_t* data, size_t size) {
    auto* c = static_cast<FileSinkContext*>(context);
    // Takes only what is still missing: with 3000 bytes held and 2000 arriving, 1096 are added.
    // The full block is written all the same.
    if (c->first_bytes && c->first_bytes->size() < 4096)
        c->first_bytes->append(reinterpret_cast<const char*>(data),
                               std::min<size_t>(size, 4096 - c->first_bytes->size()));
    if (write_all(c->fd, data, size)) return true;
    // Saved at once, because calls made before the caller prints the message may change errno.
    c->error = errno;
    return false;
}

// The file type and permission bits an entry made on Unix carries in the
// high half of its external attributes; 0 for an entry made elsewhere, or
// one whose maker left them empty.
unsigned unix_mode(const ArchiveEntry& e) { return (e.made_by >> 8) == 3 ? e.external_attributes >> 16 : 0; }

// What a Unix file type other than a file or a directory is called.
const char* special_type(unsigned mode) {
    // Null also for mode 0, so an entry without Unix attributes is treated as an ordinary file.
    switch (mode & S_IFMT) {
        case S_IFLNK: return "symbolic link";
        case S_IFIFO: return "FIFO";
        case S_IFCHR: return "character device";
        case S_IFBLK: return "block device";
        case S_IFSOCK: return "socket";
        default: return nullptr;
    }
}

// The permission bits to restore, or -1 to leave those of a new file.
int mode_to_restore(unsigned mode, bool special_bits) {
    // 0 means that no Unix mode is known, whereas a file type with no permission bits, 0100000,
    // does restore mode 0.
    if (mode == 0) return -1;
    // 0104755 gives 0755, or 04755 when the special bits are asked for.
    return static_cast<int>(mode & (special_bits ? 07777u : 0777u));
}

// A directory entry whose date (and mode) are set once every file is in.
struct DirectoryDate {
    // A path and not an open descriptor, so that an archive with many directories does not use up
    // the descriptors; set_directory_times opens it again.
    SafePath path;
    std::string name;  // the entry's, for messages
    uint16_t date, time;
    int mode;
};

}  // namespace

int pipe_archive(const std::string& path, const RunOptions& o) {
    Archive a;
    if (!open_or_complain(path, a)) return kExitBadArchive;
    int code = kExitOk;
    for (size_t i : chosen(a, o, code)) {
        ArchiveEntry& e = a.entries[i];
        FileSinkContext c{STDOUT_FILENO};
        ByteSink sink{write_to_fd, &c};
        // Decodes without the progress line, which would go to the same standard output as the
        // data. Bytes are passed on as they are decoded, so an entry found damaged may already
        // have been written in part.
        EntryOutcome r = decode_entry_data(a, e, &sink);
        // A failed write ends the run, as the other entries would go to the same descriptor. Other
        // failures are reported and the next entry is tried.
        if (r.status == EntryStatus::write_failed) {
            complain(path, e.utf8_name, std::string("writing standard output: ") + std::strerror(c.error));
            close_archive(a);
            return std::max<int>(code, kExitWriteFailed);
        }
        if (r.status != EntryStatus::sound) complain(path, e.utf8_name, r.error);
        code = std::max(code, code_of(r.status));
    }
    close_archive(a);
    return code;
}

// Each entry passes through a fixed chain: safe path, support check, directories, temporary file,
// decoding, final name. A failure at one step reports, raises `code` and goes on to the next
// entry. Only an archive that does not open or a missing target directory ends the run early.
int extract_archive(const std::string& path, const RunOptions& o) {
    Archive a;
    if (!open_or_complain(path, a)) return kExitBadArchive;
    int code = kExitOk;
    std::vector<size_t> list = chosen(a, o, code);
    int root = open(o.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing directory is created; other errors, such as a file in its place, are
    // reported. For "out/new" the loop makes "out", then "out/new". It starts at 1 so that the "/"
    // of an absolute path is not tried alone.
    if (root < 0 && errno == ENOENT) {
        // The target directory is the user's: made with its parents, as named.
        for (size_t at = 1; at <= o.directory.size(); ++at)
            if (at == o.directory.size() || o.directory[at] == '/') mkdir(o.directory.substr(0, at).c_str(), 0777);
        // The results of mkdir are ignored, as parents often exist already; this second open
        // decides.
        root = open(o.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (root < 0) {
        complain(o.directory, std::string("the target directory: ") + std::strerror(errno));
        close_archive(a);
        return kExitWriteFailed;
    }
    // Shared by the steps that return a Placed: a refusal counts as skipped, a system error as a
    // failed write.
    auto refused_or_failed = [&](const ArchiveEntry& e, const Placed& p) {
        complain(path, e.utf8_name, (p.status == PlaceStatus::refused ? "skipped: " : "") + p.why);
        code = std::max<int>(code, p.status == PlaceStatus::refused ? kExitSkipped : kExitWriteFailed);
    };
    std::vector<DirectoryDate> directories;
    for (size_t i : list) {
        ArchiveEntry& e = a.entries[i];
        SafePath safe;
        if (!make_safe_path(e.utf8_name, safe)) {
            complain(path, e.utf8_name, "skipped: " + safe.refusal);
            code = std::max<int>(code, kExitSkipped);
            continue;
        }
        // These are notices only: the entry is still extracted and the exit code stays as it was.
        for (const std::string& change : safe.changes) complain(path, e.utf8_name, change);
        std::string shown;
        for (const std::string& c : safe.components) shown += (shown.empty() ? "" : "/") + c;
        std::string why;
        // Checked before open_directories, so that an unsupported entry leaves no new directories
        // behind. A directory entry is exempt because its data is not decoded.
        if (!safe.is_directory && !entry_supported(e, why)) {
            complain(path, e.utf8_name, "skipped: " + why);
            code = std::max<int>(code, kExitUnsupported);
            continue;
        }
        int dir_fd = -1;
        // For a directory entry the last component is made as well; for a file only its parents
        // are.
        Placed p = open_directories(root, safe, safe.is_directory, dir_fd);
        if (p.status != PlaceStatus::ok) {
            refused_or_failed(e, p);
            continue;
        }
        unsigned mode = unix_mode(e);
        if (safe.is_directory) {
            // The directory exists by now, so its descriptor is no longer needed; the date and
            // mode wait in `directories`.
            close(dir_fd);
            std::printf("   created: %s/\n", shown_name(shown).c_str());
            directories.push_back({safe, e.utf8_name, e.date, e.time, mode_to_restore(mode, o.special_bits)});
            continue;
        }
        // Only files are made: any other Unix type (a symbolic link holds
        // its target as its data) becomes a file holding the entry's data.
        const char* special = special_type(mode);
        OutputFile out;
        // begin_file takes over dir_fd, so it must not be closed here afterwards.
        p = begin_file(dir_fd, safe.components.back(), o.overwrite, out);
        if (p.status != PlaceStatus::ok) {
            discard_file(out);
            refused_or_failed(e, p);
            continue;
        }
        std::string target;
        // The first bytes are kept only for special types, where a link's target is needed for the
        // line printed below.
        FileSinkContext c{out.fd, 0, special ? &target : nullptr};
        ByteSink sink{write_to_fd, &c};
        EntryOutcome r = decode_showing_progress(a, e, &sink, "extracting: ", shown_name(shown));
        if (r.status != EntryStatus::sound) {
            // The data went to a temporary name, so dropping it leaves a file already at the final
            // name as it was.
            discard_file(out);
            if (r.status == EntryStatus::write_failed)
                complain(path, e.utf8_name,
                         std::string("writing ") + shown_name(shown) + ": " + std::strerror(c.error));
            else
                complain(path, e.utf8_name, r.error + "; nothing written");
            code = std::max(code, code_of(r.status));
            continue;
        }
        // A special entry's bits, such as 0777 on a link, are not given to the plain file that
        // replaces it; -1 leaves those of a new file.
        p = finish_file(out, e.date, e.time, special ? -1 : mode_to_restore(mode, o.special_bits), o.overwrite);
        if (p.status != PlaceStatus::ok) {
            refused_or_failed(e, p);
            continue;
        }
        // The file is in place but its mode was refused: a message, with no effect on the exit
        // code.
        if (!p.why.empty()) complain(path, e.utf8_name, p.why);
        if (!special)
            std::printf(" extracted: %s\n", shown_name(shown).c_str());
        else if ((mode & S_IFMT) == S_IFLNK)
            std::printf(" extracted: %s (a symbolic link to %s: written as a file holding that path)\n",
                        shown_name(shown).c_str(), shown_name(target.substr(0, 1024)).c_str());
        else
            std::printf(" extracted: %s (a %s: written as a file holding its data)\n", shown_name(shown).c_str(),
                        special);
    }
    // Writing a file changes its directory's time, so the directories get
    // theirs (and their modes, which may forbid writing) last, the deepest
    // first.
    std::stable_sort(directories.begin(), directories.end(), [](const DirectoryDate& x, const DirectoryDate& y) {
        // "a/b" has two components and comes before "a" with one. The stable sort keeps archive
        // order among equals, so when a directory is listed twice the later entry has the last
        // word.
        return x.path.components.size() > y.path.components.size();
    });
    for (const DirectoryDate& d : directories) {
        Placed p = set_directory_times(root, d.path, d.date, d.time, d.mode);
        if (p.status == PlaceStatus::ok && !p.why.empty()) complain(path, d.name, p.why);
        if (p.status != PlaceStatus::ok) {
            complain(path, d.name, (p.status == PlaceStatus::refused ? "date not set: " : "") + p.why);
            code = std::max<int>(code, p.status == PlaceStatus::refused ? kExitSkipped : kExitWriteFailed);
        }
    }
    std::fflush(stdout);
    close(root);
    close_archive(a);
    return code;
}
