// Speed of the shrink compressor alone (CRC-32 included), group by group
// over the benchmark corpus, against gzip -1 on the same files in the same
// run, and the CRC-32 throughput.
//
//   bench_compress_bench [corpus directory] [rounds]
//
// The corpus directory (default bench/out/corpus, made by make_corpus.sh)
// holds one subdirectory per group.  Each round shrinks every file of a
// group exactly as the driver would (opened, first read in copy_buffer, the
// spool collecting the output) and then runs one gzip -1 over the same files;
// the rounds alternate the two, and the median round counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/shrink.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "platform/dos.h"
#include "tests/support/data_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

// One corpus subdirectory. `bytes` is the sum of its files' sizes, by which speeds and percentages
// are worked out.
struct Group {
    std::string name;
    std::vector<std::string> files;
    uint64_t bytes = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so the caller's order is kept. The list must not be empty. An even count gives the
// upper middle value: of 4 times, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Shrinks one file under the compressor contract; returns the compressed size.
uint32_t shrink_one(const std::string& path, uint64_t size) {
    // The compressor works through the global `input` and `compression`, so files go strictly one
    // at a time.
    input.handle = dos_open(path.c_str(), kOpenRead);
    if (input.handle < 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    start_input(input.handle, UINT64_MAX);
    // The size is narrowed to 32 bits, so corpus files must be smaller than 4 GiB.
    shrink_file(static_cast<uint32_t>(size));
    uint32_t packed = compression.packed_size;
    close_temp(temp_files.spool_slot);
    dos_close(input.handle);
    input.handle = -1;
    return packed;
}

// Makes one shell word. Inside single quotes only the quote itself is special, so it is written as
// close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out(1, '\'');
    for (char c : s) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Runs gzip -1 over the group's files through one process.
std::string gzip_command(const Group& g, const char* sink) {
    // With -c the output goes to standard output and the corpus files stay as they are. `sink` is
    // added unquoted, because it is shell syntax: a redirection or a pipe.
    std::string cmd = "gzip -1 -c";
    for (const std::string& f : g.files) {
        cmd.push_back(' ');
        cmd.append(quoted(f));
    }
    cmd.push_back(' ');
    cmd.append(sink);
    return cmd;
}

// Counts the compressed bytes in a separate run, outside the timed rounds. Gives 0 when the pipe
// can't be opened or no number comes back.
uint64_t gzip_size(const Group& g) {
    std::string cmd = gzip_command(g, "| wc -c");
    FILE* p = popen(cmd.c_str(), "r");
    unsigned long long n = 0;
    if (p) {
        if (std::fscanf(p, "%llu", &n) != 1) n = 0;
        pclose(p);
    }
    return n;
}

void bench_crc() {
    std::vector<uint8_t> data = random_bytes(size_t{64} << 20, 1);
    std::vector<double> rates;
    uint32_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        Clock::time_point t = Clock::now();
        // Using the result keeps the compiler from dropping the work. Each pass gives the same
        // value, and XOR over an odd number of passes leaves that value to be printed.
        sink ^= crc32_update(kCrcInitial, data.data(), data.size());
        // Decimal gigabytes: 67,108,864 bytes in 0.01 s give 6.71 GB/s.
        rates.push_back(static_cast<double>(data.size()) / seconds_since(t) / 1e9);
    }
    std::printf("crc32: %.2f GB/s (median of 5 passes over 64 MB; %08x)\n", median(rates), static_cast<unsigned>(sink));
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = argc > 1 ? argv[1] : "bench/out/corpus";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // Text that isn't a number reads as 0 and also ends up as 1 round, so median never gets an
    // empty list.
    if (rounds < 1) rounds = 1;
    namespace fs = std::filesystem;
    if (!fs::is_directory(root)) {
        std::fprintf(stderr, "no corpus at %s (run bench/make_corpus.sh)\n", root.c_str());
        return 1;
    }
    std::vector<Group> groups;
    for (const fs::directory_entry& d : fs::directory_iterator(root)) {
        if (!d.is_directory()) continue;
        Group g;
        g.name = d.path().filename().string();
        // Only files directly in the group's directory are taken. Empty ones are left out, so a
        // group that is kept has more than 0 bytes to divide by.
        for (const fs::directory_entry& f : fs::directory_iterator(d.path()))
            if (f.is_regular_file() && f.file_size() > 0) {
                g.files.push_back(f.path().string());
                g.bytes += f.file_size();
            }
        // Directory iteration has no fixed order; sorting gives both compressors the same sequence
        // in every run.
        std::sort(g.files.begin(), g.files.end());
        if (!g.files.empty()) groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.name < b.name; });

    settings.output_handle = -1;  // status words go nowhere
    // Joining with an empty name adds a trailing separator, so "/tmp" becomes "/tmp/" and a file
    // name can be appended directly.
    std::string temp = (fs::temp_directory_path() / "").string();
    settings.temp_dir = temp;
    // Must come before the first shrink_one, as the compressor reads into these buffers.
    allocate_buffers_of(11904);
    bool have_gzip = std::system("gzip --version >/dev/null 2>&1") == 0;

    bench_crc();
    std::printf("%-11s %10s | %9s %7s | %9s %7s | %s\n", "group", "bytes", "shrink", "size", "gzip -1", "size",
                "speed ratio");
    uint64_t all_bytes = 0, all_shrunk = 0, all_gzip = 0;
    double all_shrink_time = 0, all_gzip_time = 0;
    for (const Group& g : groups) {
        std::vector<double> shrink_times, gzip_times;
        uint64_t shrunk = 0;
        for (int round = 0; round < rounds; ++round) {
            Clock::time_point t = Clock::now();
            uint64_t total = 0;
            // The time covers opening, reading, compressing and closing each file, as well as the
            // size lookup.
            for (const std::string& f : g.files) total += shrink_one(f, fs::file_size(f));
            shrink_times.push_back(seconds_since(t));
            // Overwritten each round, so the size shown is that of the last round.
            shrunk = total;
            if (have_gzip) {
                t = Clock::now();
                // The time includes starting the shell and gzip, once per group. A failure turns
                // gzip off for the rest of the run, and this group's row is then printed without
                // it.
                if (std::system(gzip_command(g, "> /dev/null").c_str()) != 0) have_gzip = false;
                gzip_times.push_back(seconds_since(t));
            }
        }
        double mb = static_cast<double>(g.bytes) / 1e6;
        double st = median(shrink_times);
        all_bytes += g.bytes;
        all_shrunk += shrunk;
        // The total adds up the groups' medians, not the times of any single round.
        all_shrink_time += st;
        if (have_gzip && !gzip_times.empty()) {
            double gt = median(gzip_times);
            uint64_t gz = gzip_size(g);
            all_gzip += gz;
            all_gzip_time += gt;
            // For 10 MB, 0.5 s of shrink and 2 s of gzip show as 20 MB/s, 5 MB/s and a ratio of
            // 4.00.
            std::printf("%-11s %10llu | %6.1f MB/s %5.1f%% | %6.1f MB/s %5.1f%% | %.2f\n", g.name.c_str(),
                        static_cast<unsigned long long>(g.bytes), mb / st,
                        100.0 * static_cast<double>(shrunk) / static_cast<double>(g.bytes), mb / gt,
                        100.0 * static_cast<double>(gz) / static_cast<double>(g.bytes), gt / st);
        } else {
            std::printf("%-11s %10llu | %6.1f MB/s %5.1f%% |\n", g.name.c_str(),
                        static_cast<unsigned long long>(g.bytes), mb / st,
                        100.0 * static_cast<double>(shrunk) / static_cast<double>(g.bytes));
        }
    }
    // Overall speed is total bytes over total time, so slow groups weigh more: 10 MB in 1 s and 10
    // MB in 4 s give 4 MB/s, not the 6.25 that averaging the two rates would.
    double mb = static_cast<double>(all_bytes) / 1e6;
    if (all_gzip_time > 0)
        std::printf("%-11s %10llu | %6.1f MB/s %5.1f%% | %6.1f MB/s %5.1f%% | %.2f\n", "all",
                    static_cast<unsigned long long>(all_bytes), mb / all_shrink_time,
                    100.0 * static_cast<double>(all_shrunk) / static_cast<double>(all_bytes), mb / all_gzip_time,
                    100.0 * static_cast<double>(all_gzip) / static_cast<double>(all_bytes),
                    all_gzip_time / all_shrink_time);
    else
        std::printf("%-11s %10llu | %6.1f MB/s %5.1f%% |\n", "all", static_cast<unsigned long long>(all_bytes),
                    mb / all_shrink_time, 100.0 * static_cast<double>(all_shrunk) / static_cast<double>(all_bytes));
    std::printf(
        "(size: compressed size in %% of the input; speed ratio: gzip -1 time / shrink time, above 1 means shrink is "
        "faster)\n");
    return 0;
}
