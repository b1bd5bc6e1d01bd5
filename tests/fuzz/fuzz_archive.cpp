// libFuzzer target: a damaged archive opened, loaded, listed, updated and
// pruned by the archiver itself, in-process.
//
// Each input is written as ARC.ZIP into a directory in RAM (/dev/shm) and
// goes through four runs of the archiver's own sequence: -v (archive order),
// -vnt (name order, detailed), -u ARC NEW.TXT and -d ARC *.TXT.  Every end
// of a run goes through dos_exit, whose exit hook throws here so that the
// target gets control back; then the run state is reset.  Besides what the
// sanitizers catch, a run breaks the rules (and the target aborts) when
//  - a failed update or delete changed the archive or left a file behind,
//  - a listing changed the archive,
//  - a finished update or delete wrote an archive that does not read back,
//    that unhoard refuses (its directory, or an entry's local header and
//    data), holds an entry whose bytes are not a whole copy of bytes of the
//    input, or (-u) lacks the new file.
//
// HOARDEX_FUZZ_MAKE_SEEDS=DIR makes the seed corpus instead: archives made by
// the archiver itself (shrunk, stored and reduced entries at every factor, a
// comment, an executable prefix, a streamed entry, an empty archive), with
// stubs in front whose offsets were adjusted or not, and with comments that
// hold end records (a small archive, a record amid text, a record alone).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "archiver/passes/finish.h"
#include "archiver/passes/update.h"
#include "archiver/run/options.h"
#include "platform/dos.h"
#include "tests/fuzz/reset_state.h"
#include "tests/support/bytes_le.h"
#include "tests/support/zip_build.h"
#include "tests/support/zip_check.h"
#include "unhoard/archive.h"

namespace {

struct RunEnded {};

std::string work_dir;       // the directory of the runs (in RAM)
std::string temp_dir;       // TMPDIR of the runs, inside it
int null_handle = -1;       // console output goes here
std::set<int> own_handles;  // descriptors open before any run

const char kNewText[] = "a new file for the damaged archive\r\n";

// Counts for the closing line: inputs, and the runs that wrote an archive.
unsigned long inputs = 0, updates_written = 0, deletes_written = 0;

void remove_all_in(const std::string& dir);

// At the end: the closing line, and the directory in RAM removed.
void report_counts() {
    remove_all_in(temp_dir);
    rmdir(temp_dir.c_str());
    remove_all_in(work_dir);
    rmdir(work_dir.c_str());
    std::fprintf(stderr, "hoardex fuzz: %lu inputs, %lu updates and %lu deletions written and checked\n", inputs,
                 updates_written, deletes_written);
}

void end_of_run() {
    console_flush();
    throw RunEnded{};
}

std::set<int> open_handles() {
    std::set<int> out;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.insert(std::atoi(e->d_name));
        closedir(d);
    }
    return out;
}

// Closes whatever the archiver left open (a run that failed keeps its
// archive open, as the real program does until it ends).
void close_left_handles() {
    for (int fd : open_handles())
        if (!own_handles.count(fd) && fd > 2) close(fd);
}

// One run of the archiver's sequence with these arguments; true when it
// reached the end of finishing (the update or delete succeeded).
bool run_archiver(std::vector<std::string> args) {
    reset_run_state();
    settings.output_handle = null_handle;
    settings.temp_dir = temp_dir;
    dos_set_exit_hook(end_of_run);
    bool finished = false;
    try {
        parse_options(args);
        process_arguments(args);
        update_pass();
        finish_archive();
        finished = true;
        console_flush();
    } catch (const RunEnded&) {
    }
    close_left_handles();
    reset_run_state();
    return finished;
}

Bytes bytes_of(const uint8_t* data, size_t size) { return Bytes(data, data + size); }

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void remove_all_in(const std::string& dir) {
    for (const std::string& name : names_in(dir)) {
        std::string path = dir + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        unlink(path.c_str());
    }
}

[[noreturn]] void broken(const char* what, const char* args) {
    std::fprintf(stderr, "hoardex fuzz: %s (run: %s)\n", what, args);
    std::abort();
}

// The bytes of every entry in `now` are a whole copy of bytes of `old`,
// except the new file, which must decode.
void check_written(const Bytes& old, const Bytes& now, bool expect_new, const char* args) {
    ZipArchive z = read_zip(now);
    if (!z.ok) broken(("the archive written does not read back: " + z.error).c_str(), args);
    // The other reader of the project takes it too; unless the comment kept
    // from the input holds an end record's signature, which that reader (as
    // unzip) may take for the archive's end.
    const uint8_t kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
    bool tricky_comment =
        std::search(z.comment.begin(), z.comment.end(), kEndSignature, kEndSignature + 4) != z.comment.end();
    Archive other;
    std::string error;
    bool taken = open_archive(work_dir + "ARC.ZIP", other, error);
    for (size_t i = 0; taken && i < other.entries.size(); ++i) taken = find_entry_data(other, other.entries[i], error);
    close_archive(other);
    if (!taken && !tricky_comment) broken(("unhoard refuses the archive written: " + error).c_str(), args);
    bool have_new = false;
    for (const ZipEntry& e : z.entries) {
        if (e.name == "NEW.TXT" && e.version_made_by == 10) {
            DecodedEntry d = decode_entry(e);
            if (d.ok && d.content == Bytes(kNewText, kNewText + sizeof kNewText - 1)) {
                have_new = true;
                continue;
            }
        }
        if (!e.data.empty() && std::search(old.begin(), old.end(), e.data.begin(), e.data.end()) == old.end())
            broken(("entry " + e.name + " holds bytes that were not in the input").c_str(), args);
    }
    if (expect_new && !have_new) broken("the new file is missing from the updated archive", args);
}

void put_input(const Bytes& archive) {
    remove_all_in(work_dir);
    remove_all_in(temp_dir);
    write_file(work_dir + "ARC.ZIP", archive);
    write_text(work_dir + "NEW.TXT", kNewText);
}

void run_one(const Bytes& archive, const std::vector<std::string>& args, bool writes) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    put_input(archive);
    std::vector<std::string> start = names_in(work_dir);
    bool finished = run_archiver(args);
    if (!names_in(temp_dir).empty()) broken("a work file was left in TMPDIR", shown.c_str());
    std::vector<std::string> now_names = names_in(work_dir);
    now_names.erase(std::remove(now_names.begin(), now_names.end(), "T"), now_names.end());
    start.erase(std::remove(start.begin(), start.end(), "T"), start.end());
    if (now_names != start) broken("files beside the archive changed", shown.c_str());
    Bytes now = read_file(work_dir + "ARC.ZIP");
    if (!finished || !writes) {
        if (now != archive) broken("a run that did not finish changed the archive", shown.c_str());
        return;
    }
    bool is_update = args[0] == "-u";
    ++(is_update ? updates_written : deletes_written);
    // A run whose nothing-to-do end was reached is not finished; a finished
    // one must have written a sound archive.
    check_written(archive, now, is_update, shown.c_str());
}

// Seeds: archives the archiver makes itself, from small files.
void make_seeds(const std::string& out) {
    mkdir(out.c_str(), 0755);
    remove_all_in(work_dir);
    write_file(work_dir + "A.TXT", text_bytes(6000, 1));
    write_file(work_dir + "B.BIN", random_bytes(700, 1));
    write_text(work_dir + "C.TXT", std::string(3000, 'c') + "\r\n");
    struct Seed {
        const char* name;
        std::vector<std::string> args;
    };
    std::vector<Seed> seeds = {
        {"shrunk-and-stored.zip", {"S1", "A.TXT", "B.BIN", "C.TXT"}},
        {"reduced-1.zip", {"-ea1", "S2", "A.TXT", "C.TXT"}},
        {"reduced-2.zip", {"-ea2", "S3", "A.TXT"}},
        {"reduced-3.zip", {"-ea3", "S4", "A.TXT"}},
        {"reduced-4.zip", {"-ex", "S5", "A.TXT", "B.BIN"}},
        {"one-stored.zip", {"S6", "B.BIN"}},
    };
    for (const Seed& s : seeds) {
        run_archiver(s.args);
        std::string made = work_dir + s.args[s.args[0][0] == '-' ? 1 : 0] + ".ZIP";
        write_file(out + "/" + s.name, read_file(made));
    }
    Bytes base = read_file(work_dir + "S1.ZIP");
    // With an archive comment.
    Bytes commented = base;
    std::string comment = "a comment\r\nof two lines";
    set16(commented, commented.size() - 2, static_cast<uint32_t>(comment.size()));
    commented.insert(commented.end(), comment.begin(), comment.end());
    write_file(out + "/commented.zip", commented);
    // The empty archive.
    write_file(out + "/empty.zip", end_record_bytes(0, 0, 0, {}));
    // An executable prefix in front of one stored entry: offsets moved.
    Bytes one = read_file(work_dir + "S6.ZIP");
    ZipArchive parsed = read_zip(one);
    if (parsed.ok && parsed.entries.size() == 1) {
        Bytes prefixed = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
        uint32_t shift = static_cast<uint32_t>(prefixed.size());
        prefixed.insert(prefixed.end(), one.begin(), one.end());
        const size_t offset_at = shift + parsed.central_offset + 42, directory_at = shift + parsed.end_offset + 16;
        set32(prefixed, offset_at, le32(prefixed, offset_at) + shift);
        set32(prefixed, directory_at, le32(prefixed, directory_at) + shift);
        write_file(out + "/prefixed.zip", prefixed);
        // The same entry written as a stream: flag bit 3 and a descriptor.
        Bytes streamed = one;
        ZipEntry e = parsed.entries[0];
        size_t data_end = 30 + e.name.size() + e.compressed_size;
        Bytes descriptor = {0x50, 0x4B, 0x07, 0x08};
        for (uint32_t v : {e.crc, e.compressed_size, e.uncompressed_size}) push32(descriptor, v);
        streamed.insert(streamed.begin() + static_cast<long>(data_end), descriptor.begin(), descriptor.end());
        streamed[6] |= 0x08;
        size_t central = parsed.central_offset + descriptor.size();
        streamed[central + 8] |= 0x08;
        size_t end = parsed.end_offset + descriptor.size();
        uint32_t moved = parsed.central_offset + static_cast<uint32_t>(descriptor.size());
        set32(streamed, end + 16, moved);
        write_file(out + "/streamed.zip", streamed);
    }
    // Stubs put in front without adjusting the offsets: a short one, one
    // longer than every entry (a forward search from a stated offset meets
    // another entry's header), and an executable one, which is carried over.
    auto behind = [](const Bytes& stub, const Bytes& z) {
        Bytes b = stub;
        b.insert(b.end(), z.begin(), z.end());
        return b;
    };
    Bytes shell_stub = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
    Bytes long_stub = shell_stub;
    long_stub.resize(long_stub.size() + 7000, '#');
    Bytes exe_stub = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
    exe_stub.resize(exe_stub.size() + 3000, 0);
    write_file(out + "/unadjusted-prefix.zip", behind(shell_stub, base));
    write_file(out + "/unadjusted-long-prefix.zip", behind(long_stub, base));
    write_file(out + "/unadjusted-executable-prefix.zip", behind(exe_stub, base));
    // The executable stub in front of all three entries, every offset moved.
    ZipArchive three = read_zip(base);
    if (three.ok) {
        Bytes adjusted = behind(exe_stub, base);
        uint32_t shift = static_cast<uint32_t>(exe_stub.size());
        size_t at = shift + three.central_offset;
        for (size_t i = 0; i < three.entries.size(); ++i) {
            set32(adjusted, at + 42, le32(adjusted, at + 42) + shift);
            at += 46 + le16(adjusted, at + 28) + le16(adjusted, at + 30) + le16(adjusted, at + 32);
        }
        const size_t directory_at = shift + three.end_offset + 16;
        set32(adjusted, directory_at, le32(adjusted, directory_at) + shift);
        write_file(out + "/adjusted-executable-prefix.zip", adjusted);
    }
    // Comments holding end records: a small archive, and an empty one's
    // record amid text.
    auto with_comment = [&](const Bytes& comment) {
        Bytes z = base;
        set16(z, z.size() - 2, static_cast<uint32_t>(comment.size()));
        z.insert(z.end(), comment.begin(), comment.end());
        return z;
    };
    write_file(out + "/comment-holding-archive.zip", with_comment(one));
    Bytes record_amid_text = {'s', 'e', 'e', ' '};
    const Bytes empty_record = end_record_bytes(0, 0, 0, {});
    record_amid_text.insert(record_amid_text.end(), empty_record.begin(), empty_record.end());
    push_text(record_amid_text, " and more");
    write_file(out + "/comment-holding-record.zip", with_comment(record_amid_text));
    // A comment that is an empty archive's record and nothing else: it
    // reaches to the end of the file as the real one's comment does.
    Bytes record_alone(record_amid_text.begin() + 4, record_amid_text.begin() + 26);
    write_file(out + "/comment-is-record.zip", with_comment(record_alone));
    // A small archive in the comment of an archive behind an unadjusted stub.
    write_file(out + "/unadjusted-prefix-comment-holding-archive.zip", behind(shell_stub, with_comment(one)));
    remove_all_in(work_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/dev/shm/hoardex-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    work_dir = std::string(dir) + "/";
    temp_dir = work_dir + "T/";
    mkdir(temp_dir.c_str(), 0700);
    if (chdir(dir) != 0) std::abort();
    null_handle = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The message store is made readable once, as at the program's start.
    unscramble_first_block();
    unscramble_second_block();
    own_handles = open_handles();
    std::atexit(report_counts);
    if (const char* seeds = std::getenv("HOARDEX_FUZZ_MAKE_SEEDS")) {
        make_seeds(seeds);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes archive = bytes_of(data, size);
    ++inputs;
    run_one(archive, {"-v", "ARC"}, false);
    run_one(archive, {"-vnt", "ARC"}, false);
    run_one(archive, {"-u", "ARC", "NEW.TXT"}, true);
    run_one(archive, {"-d", "ARC", "*.TXT"}, true);
    return 0;
}
