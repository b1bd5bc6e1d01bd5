// libFuzzer target: the shrink compressor over files made of long runs and
// mixtures, each stream checked by the independent test decoder.
//
// An input describes a file as segments, three bytes each (a short tail is
// ignored): a head byte h and a 16-bit count n.  The segment's length is
// (n + 1) << ((h >> 2) & 7) bytes, and h & 3 says what it holds:
//   0  a run of one byte value (the value is n's low byte),
//   1  random bytes (seeded by n),
//   2  the previous segment's last 1 + (h >> 5) bytes over and over,
//   3  text-like words (seeded by n).
// The file is cut at kMaxFile bytes.  Bit 7 of the first head byte makes
// the file text (never capped).  Runs of up to 8 MB reach the point where a
// capped dictionary can take no new string (after a poor start, about 3 MB
// of one value): shrinking then stops and says so.
//
// A run breaks the rules (and the target aborts) when the CRC, the bytes
// read or packed_size are wrong, when the stream does not decode, or when it
// decodes to anything but the file (the file's start, when shrinking stopped
// short, in which case the result must say so).
//
// HOARDEX_FUZZ_MAKE_SEEDS=DIR writes the seed corpus instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/shrink.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "platform/dos.h"
#include "tests/decoders/unshrink.h"
#include "tests/support/harness.h"

namespace {

constexpr size_t kMaxFile = 4u << 20;

std::string work_dir;
unsigned long inputs = 0, spent = 0;

void report_counts() {
    std::string input = work_dir + "IN.BIN";
    unlink(input.c_str());
    rmdir(work_dir.c_str());
    std::fprintf(stderr, "hoardex shrink fuzz: %lu files shrunk and decoded, %lu of them stopped short\n", inputs,
                 spent);
}

[[noreturn]] void broken(const char* what, size_t size) {
    std::fprintf(stderr, "hoardex shrink fuzz: %s (file of %zu bytes)\n", what, size);
    std::abort();
}

uint32_t next_random(uint32_t& x) {
    x = x * 1103515245u + 12345u;
    return x >> 8;
}

Bytes file_of(const uint8_t* data, size_t size, bool& is_text) {
    Bytes out;
    is_text = size > 0 && (data[0] & 0x80) != 0;
    static const char* const words[] = {"the ", "archive ", "of ", "DATA ", "0000 ", "\r\n", "shrunk ", "  "};
    for (size_t at = 0; at + 3 <= size && out.size() < kMaxFile; at += 3) {
        unsigned h = data[at];
        unsigned n = data[at + 1] | (data[at + 2] << 8);
        size_t length = std::min<size_t>(size_t{n + 1} << ((h >> 2) & 7), kMaxFile - out.size());
        uint32_t x = n * 2654435761u + 1;
        switch (h & 3) {
            case 0: out.insert(out.end(), length, static_cast<uint8_t>(n)); break;
            case 1:
                for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(next_random(x)));
                break;
            case 2: {
                size_t period = std::min<size_t>(1 + (h >> 5), out.size());
                if (period == 0) break;
                size_t from = out.size() - period;
                for (size_t i = 0; i < length; ++i) out.push_back(out[from + i % period]);
                break;
            }
            default:
                while (length > 0) {
                    const char* w = words[next_random(x) % 8];
                    for (; *w && length > 0; ++w, --length) out.push_back(static_cast<uint8_t>(*w));
                }
        }
    }
    return out;
}

void shrink_one(const Bytes& file, bool is_text) {
    std::string path = work_dir + "IN.BIN";
    write_file(path, file);
    int handle = dos_open(path.c_str(), kOpenRead);
    if (handle < 0) std::abort();
    start_input(handle, UINT64_MAX);
    compression.is_text = is_text ? 1 : 0;
    shrink_file(static_cast<uint32_t>(file.size()));
    Bytes stream;
    if (slot_open(temp_files.spool_slot)) {
        seek_handle(temp_files.spool_slot.handle, 0, 0);
        uint8_t chunk[65536];
        size_t n;
        while ((n = read_bytes(temp_files.spool_slot.handle, chunk, sizeof chunk)) > 0)
            stream.insert(stream.end(), chunk, chunk + n);
    }
    stream.insert(stream.end(), thread_io.spool_buffer.start,
                  thread_io.spool_buffer.start + thread_io.spool_buffer.fill);
    CompressionResult result = compression;
    uint64_t read = input.total;
    close_temp(temp_files.spool_slot);
    dos_close(handle);
    input.handle = -1;

    if (~result.crc_register != reference_crc32(file)) broken("the CRC is not the file's", file.size());
    if (read != file.size()) broken("the file was not read to its end", file.size());
    if (result.packed_size != stream.size()) broken("packed_size is not the count of bytes spooled", file.size());
    UnshrinkResult d = unshrink(stream);
    if (!d.ok) broken(("the stream does not decode: " + d.error).c_str(), file.size());
    if (result.unusable) {
        ++spent;
        if (d.output.size() >= file.size() || !std::equal(d.output.begin(), d.output.end(), file.begin()))
            broken("a stream that stopped short is not the file's start", file.size());
    } else if (d.output != file) {
        broken("the stream decodes to other bytes", file.size());
    }
}

void put_seed(const std::string& dir, const std::string& name, const Bytes& segments) {
    write_file(dir + "/" + name, segments);
}

// A segment: head byte, then the 16-bit count.
Bytes segment(unsigned kind, unsigned shift, unsigned n, unsigned extra = 0) {
    return {static_cast<uint8_t>(kind | (shift << 2) | (extra << 5)), static_cast<uint8_t>(n),
            static_cast<uint8_t>(n >> 8)};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void make_seeds(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    // 100,000 random bytes, then 3.4 MB of zeros: spent after about 3.2 MB.
    put_seed(dir, "random-then-zeros", join({segment(1, 1, 49999), segment(0, 6, 53124)}));
    put_seed(dir, "random-zeros-random", join({segment(1, 1, 49999), segment(0, 6, 53124), segment(1, 0, 9999)}));
    put_seed(dir, "zeros-then-random", join({segment(0, 5, 65535), segment(1, 1, 20000)}));
    put_seed(dir, "one-value", segment(0, 4, 0x4141));
    put_seed(dir, "text-runs", join({Bytes{0x83, 0x10, 0x27}, segment(0, 3, 0x2020), segment(3, 2, 9000)}));
    put_seed(dir, "repeated-line", join({segment(3, 0, 19), segment(2, 7, 20000, 5)}));
    put_seed(dir, "mixture",
             join({segment(3, 3, 3000), segment(0, 2, 30000), segment(1, 0, 4000), segment(2, 5, 9000, 2),
                   segment(0, 7, 20000)}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/dev/shm/hoardex-shrink-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    work_dir = std::string(dir) + "/";
    settings.output_handle = -1;  // status words go nowhere
    settings.temp_dir = work_dir;
    allocate_buffers_of(11904);
    temp_files.intermediate_slot.handle = -1;
    if (const char* seeds = std::getenv("HOARDEX_FUZZ_MAKE_SEEDS")) {
        make_seeds(seeds);
        rmdir(work_dir.c_str());
        std::exit(0);
    }
    std::atexit(report_counts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool is_text = false;
    Bytes file = file_of(data, size, is_text);
    ++inputs;
    shrink_one(file, is_text);
    return 0;
}
