// CRC-32 throughput: the sliced tables against carry-less folding, over a
// buffer that stays in cache (1 MB) and one that doesn't (256 MB), medians of
// seven passes.  crc32_update picks the folding path where the processor has
// it; this shows what each path gives.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "archiver/store/crc32.h"
#include "archiver/store/crc32_internal.h"
#include "tests/support/data_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double rate(const std::vector<uint8_t>& data, size_t passes_per_round, F f) {
    std::vector<double> rates;
    uint32_t sink = 0;
    for (int round = 0; round < 7; ++round) {
        Clock::time_point t = Clock::now();
        for (size_t i = 0; i < passes_per_round; ++i) sink ^= f(data);
        double s = std::chrono::duration<double>(Clock::now() - t).count();
        rates.push_back(static_cast<double>(data.size() * passes_per_round) / s / 1e9);
    }
    std::sort(rates.begin(), rates.end());
    if (sink == 0x12345678) std::puts("");
    return rates[rates.size() / 2];
}

}  // namespace

int main() {
    for (size_t mb : {1, 256}) {
        std::vector<uint8_t> data = random_bytes(mb << 20, 1);
        size_t passes = mb == 1 ? 64 : 1;
        double tables = rate(
            data, passes, [](const std::vector<uint8_t>& d) { return crc32_tables(kCrcInitial, d.data(), d.size()); });
        double update = rate(
            data, passes, [](const std::vector<uint8_t>& d) { return crc32_update(kCrcInitial, d.data(), d.size()); });
        std::printf("%4zu MB: tables %.2f GB/s, crc32_update %.2f GB/s (%s)\n", mb, tables, update,
                    crc32_clmul_available() ? "folding" : "tables: no carry-less multiply here");
    }
}
