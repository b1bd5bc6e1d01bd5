// bench_make_archive KIND OUT: writes one of the benchmarks' archives with
// the tests' ZIP builder, the same bytes on every run.
//   listing   65,535 stored entries of 0 to 4,000 bytes, names of 12 to 39
//             characters in 50 directories, scattered dates and times, so
//             that every listing order has real work to do
//             (bench/list_bench.sh)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/crc_reference.h"
#include "tests/support/zip_build.h"

namespace {

Bytes listing_archive() {
    const uint32_t n = 65535;
    std::vector<CraftEntry> entries;
    entries.reserve(n);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        x = static_cast<uint32_t>((uint64_t{x} * 1103515245u + 12345u) & 0x7FFFFFFF);
        char stem[16];
        std::snprintf(stem, sizeof stem, "DIR%02u/F%05u", x % 50, (i * 7919u) % n);
        CraftEntry e;
        e.name = stem + std::string(x % 28, 'X');
        e.data.resize(x % 4001);
        for (size_t k = 0; k < e.data.size(); ++k) e.data[k] = static_cast<uint8_t>(i + k);
        e.crc = reference_crc32(e.data);
        e.compressed_size = e.uncompressed_size = static_cast<uint32_t>(e.data.size());
        e.date = static_cast<uint16_t>((((x >> 8) % 40) << 9) | ((((x >> 4) % 12) + 1) << 5) | (((x >> 12) % 28) + 1));
        e.time = static_cast<uint16_t>((((x >> 3) % 24) << 11) | (((x >> 9) % 60) << 5) | ((x >> 15) % 30));
        entries.push_back(std::move(e));
    }
    return craft_zip(entries);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "listing") != 0) {
        std::fprintf(stderr, "usage: bench_make_archive listing OUT\n");
        return 2;
    }
    const Bytes z = listing_archive();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "bench_make_archive: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
