// Speed of the reduce compressor at factor 4.
//
//   bench_reduce_bench [FILE...]
//   bench_reduce_bench $(find bench/out/corpus -type f | sort)
//
// Reduces each file (or, with none given, a generated mixed corpus) the way
// the compression driver does, from a file through copy_buffer into the
// spool, and reports MB/s for the corpus against `zip -6` on the same files
// when zip is installed.  Then it reduces 1 MB inputs that are hard for a
// longest-match search (few byte values, one repeated byte, short periods)
// beside text and random bytes, and reports each one's time per byte
// against the corpus average: none should take more than 5 times as long.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/reduce.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "platform/dos.h"
#include "tests/support/data_gen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One generator with a fixed seed feeds the gen_ functions below, so what each returns depends on
// the draws made before it. Reordering the calls changes the inputs, and the hard inputs that draw
// on it differ between a run with FILE arguments and one without.
Xorshift32 rng{1};
uint32_t next_random() { return rng.next(); }

// Appends random words until there are at least `n` bytes, then cuts to exactly `n`, which may
// split the last word.
Bytes gen_text(size_t n) {
    static const char* words[] = {"the",   "of",   "and",         "archive", "to",        "in",    "a",       "file",
                                  "is",    "that", "compression", "for",     "it",        "with",  "as",      "was",
                                  "on",    "data", "be",          "by",      "directory", "entry", "program", "this",
                                  "which", "or",   "from",        "at",      "size"};
    std::string s;
    while (s.size() < n) {
        s += words[next_random() % (sizeof words / sizeof *words)];
        // Of 16 draws, on average one ends a sentence with CR LF, one gives a comma and 14 a plain
        // space.
        unsigned r = next_random() % 16;
        s += r == 0 ? ".\r\n" : r == 1 ? ", " : " ";
    }
    return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// Near-repeats with small differences: the field number comes round again after 37 blocks, the
// copy length is random, and every fifth block adds a fixed comment line.
Bytes gen_source(size_t n) {
    std::string s;
    unsigned i = 0;
    while (s.size() < n) {
        s += "    if (entry->size_" + std::to_string(i % 37) + " > limit) {\n";
        s += "        total += copy_block(buffer, " + std::to_string(next_random() % 4096) + ");\n";
        s += "    }\n";
        if (i % 5 == 0) s += "// checks the record against the table before it is written\n";
        ++i;
    }
    return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// Fixed-size records with small numbers, as in a database or executable.
Bytes gen_records(size_t n) {
    Bytes b;
    while (b.size() < n) {
        // The record's index, since `b` grows by 16 bytes a round. Only its low 16 bits are
        // stored, so the 131,072 records of a 2 MB part run through the numbers twice.
        uint32_t id = static_cast<uint32_t>(b.size() / 16);
        uint8_t rec[16] = {static_cast<uint8_t>(id),
                           static_cast<uint8_t>(id >> 8),
                           0,
                           0,
                           static_cast<uint8_t>(next_random() % 7),
                           0,
                           0,
                           0,
                           'R',
                           'E',
                           'C',
                           0,
                           static_cast<uint8_t>(next_random()),
                           0,
                           0xFF,
                           0xFF};
        b.insert(b.end(), rec, rec + 16);
    }
    // Cuts the last record short when `n` is not a multiple of 16.
    b.resize(n);
    return b;
}

// Zeros with a one in about every `gap` bytes: long runs of varying length.
Bytes gen_skewed_bits(size_t n, unsigned gap) {
    Bytes b(n);
    // The comparison stores 1 or 0. `gap` must not be 0, as it is the divisor.
    for (auto& x : b) x = (next_random() % gap) == 0;
    return b;
}

// Replaces what the file held, and closes it on return, so the data is written out before a reduce
// opens the path.
void write_bytes_to(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The fields start at zero so that a fresh Result can serve as a running sum.
struct Result {
    uint64_t in = 0;
    uint64_t out = 0;
    double seconds = 0;
};

// One reduce of the file at `path`, set up as the driver does.
Result reduce_once(const std::string& path) {
    Result r;
    int handle = dos_open(path.c_str(), kOpenRead);
    if (handle < 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    // The clock starts once the file is open and stops before the temporary files are closed, so
    // neither opening nor clean-up counts.
    auto start = Clock::now();
    temp_files.intermediate_slot.handle = -1;
    start_input(handle, UINT64_MAX);
    reduce_file(4);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The sizes come from shared globals rather than a return value, so they are copied out here,
    // before the next run can change them.
    r.in = input.total;
    r.out = compression.packed_size;
    close_temp(temp_files.spool_slot);
    close_temp(temp_files.intermediate_slot);
    dos_close(handle);
    return r;
}

// The fastest of several runs, so that one slow run doesn't count.
Result reduce_best(const std::string& path, int runs) {
    Result best;
    for (int i = 0; i < runs; ++i) {
        Result r = reduce_once(path);
        // The first run is taken whatever its time: `best` starts at 0 seconds, which no measured
        // run could beat.
        if (i == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

// MB here means 1,000,000 bytes, while the generated inputs are sized in units of 1,048,576.
void print_line(const std::string& name, const Result& r) {
    std::printf("  %-40s %10llu -> %10llu  %7.1f MB/s\n", name.c_str(), static_cast<unsigned long long>(r.in),
                static_cast<unsigned long long>(r.out), static_cast<double>(r.in) / r.seconds / 1e6);
}

// The best of three runs in seconds, or -1 when zip isn't found or a run fails. The time includes
// starting the shell and zip, and one command takes all the files, where reduce is timed file by
// file.
double zip_seconds(const std::vector<std::string>& files, const fs::path& dir) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) return -1;
    std::string cmd = "zip -6 -q -j " + (dir / "peer.zip").string();
    for (const auto& f : files) cmd += " '" + f + "'";
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        // zip would update an archive it finds, which is different work from writing a new one, so
        // the old one goes before the clock starts.
        fs::remove(dir / "peer.zip");
        auto start = Clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (best < 0 || s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // The clock's count in the name keeps the directories of separate runs apart.
    std::string stamp = std::to_string(Clock::now().time_since_epoch().count());
    fs::path dir = fs::temp_directory_path() / ("reduce_bench_" + stamp);
    fs::create_directories(dir);
    settings.output_handle = -1;
    settings.temp_dir = dir.string() + "/";
    settings.reduce_requested = true;
    allocate_buffers_of(11904);

    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
    if (files.empty()) {
        struct Part {
            const char* name;
            Bytes data;
        };
        // About 7.75 MB in all, most of it compressible. The sparse part repeats 64 bytes, 60
        // zeros and four letters; the string is built by count because a literal would end at its
        // first zero.
        std::vector<Part> parts = {{"text", gen_text(3 << 20)},
                                   {"source", gen_source(2 << 20)},
                                   {"records", gen_records(2 << 20)},
                                   {"random", random_bytes(512 << 10, 1)},
                                   {"sparse", periodic(256 << 10, std::string(60, '\0') + "ZIPS")}};
        for (const Part& p : parts) {
            std::string path = (dir / p.name).string();
            write_bytes_to(path, p.data);
            files.push_back(path);
        }
    }

    std::printf("reduce factor 4, mixed corpus\n");
    // One line per file, or per directory when there are many files.
    Result total;
    std::vector<std::pair<std::string, Result>> groups;
    for (const auto& f : files) {
        Result r = reduce_best(f, 3);
        total.in += r.in;
        total.out += r.out;
        total.seconds += r.seconds;
        fs::path fp(f);
        // With 21 files or more, a/b/x.txt is counted under "b/".
        std::string key = files.size() <= 20 ? fp.filename().string() : fp.parent_path().filename().string() + "/";
        // Only the previous group is compared, so the files of one directory must be adjacent, as
        // sorted arguments are; otherwise the directory gets several lines. Neighbours with equal
        // keys are merged even if their full paths differ.
        if (groups.empty() || groups.back().first != key) groups.push_back({key, Result{}});
        groups.back().second.in += r.in;
        groups.back().second.out += r.out;
        groups.back().second.seconds += r.seconds;
    }
    for (const auto& g : groups) print_line(g.first, g.second);
    // Total time over total bytes, so large files weigh more than small ones. For example,
    // 8,000,000 bytes in 0.1 s give 12.5 ns/byte, or 80 MB/s. The hard inputs are measured against
    // this figure.
    double corpus_ns = total.seconds * 1e9 / static_cast<double>(total.in);
    std::printf("  corpus: %llu bytes -> %llu (%.1f%%), %.1f MB/s, %.2f ns/byte\n",
                static_cast<unsigned long long>(total.in), static_cast<unsigned long long>(total.out),
                100.0 * static_cast<double>(total.out) / static_cast<double>(total.in), total.in / total.seconds / 1e6,
                corpus_ns);
    double zs = zip_seconds(files, dir);
    if (zs > 0) {
        // The ratio is zip's time over reduce's, so above 1 reduce is faster: 0.25 s for zip
        // against 0.5 s gives 0.50.
        std::printf("  zip -6 on the same files: %.1f MB/s (reduce is %.2f times its speed)\n", total.in / zs / 1e6,
                    zs / total.seconds);
    } else {
        std::printf("  zip not available: no peer figure\n");
    }

    std::printf("\nreduce factor 4, 1 MB inputs that are hard for the search\n");
    const size_t mb = 1 << 20;
    struct Hard {
        const char* name;
        Bytes data;
    };
    // The order matters: the first five entries are held to the limit, and the rest are printed as
    // extras. A new entry among the first five pushes one out of the check.
    std::vector<Hard> hard = {{"two-valued random", few_valued(mb, 2, 2)},
                              {"single repeated byte", Bytes(mb, 'a')},
                              {"period-3 pattern", periodic(mb, "abc")},
                              {"text", gen_text(mb)},
                              {"random", random_bytes(mb, 2)},
                              {"three-valued random", few_valued(mb, 3, 3)},
                              {"four-valued random", few_valued(mb, 4, 4)},
                              {"period-2 pattern", periodic(mb, "ab")},
                              {"zeros", Bytes(mb, 0)},
                              {"ones among zeros, 1 in 10", gen_skewed_bits(mb, 10)},
                              {"ones among zeros, 1 in 50", gen_skewed_bits(mb, 50)},
                              {"ones among zeros, 1 in 300", gen_skewed_bits(mb, 300)}};
    bool all_within = true;
    for (const Hard& h : hard) {
        std::string path = (dir / "hard.bin").string();
        write_bytes_to(path, h.data);
        Result r = reduce_best(path, 5);
        double ns = r.seconds * 1e9 / static_cast<double>(r.in);
        // The entry's index, from its address in the vector. This needs `h` to be a reference; a
        // copy would have an unrelated address.
        bool listed = &h - hard.data() < 5;
        // With a corpus average of 10 ns/byte, a listed input may take up to and including 50.
        if (listed && ns > 5 * corpus_ns) all_within = false;
        std::printf("  %-28s %8.2f ns/byte  %5.2f x corpus average  -> %8llu bytes%s\n", h.name, ns, ns / corpus_ns,
                    static_cast<unsigned long long>(r.out), listed ? "" : "  (extra)");
    }
    // The verdict is only printed; the exit status is 0 either way, so a calling script has to
    // read the text.
    std::printf("  %s\n", all_within ? "every listed input within 5 x the corpus average"
                                     : "SOME LISTED INPUT TAKES MORE THAN 5 x THE CORPUS AVERAGE");
    // Takes the generated parts, hard.bin and zip's archive with it. Files named on the command
    // line were read in place, not copied here.
    fs::remove_all(dir);
    return 0;
}
