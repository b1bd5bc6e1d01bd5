// libFuzzer target: unhoard's implode decoder on raw streams of any form.
//
// An input is a header of four bytes and the stream: the general-purpose
// flags (bits 1 and 2 give the form), the size to decode (two bytes, low
// first, times 4 plus the low two bits of the fourth byte), and the size of
// the pieces the stream arrives in (the fourth byte's high six bits, 0
// meaning all at once).  Besides what the sanitizers catch, a run breaks the
// rules (and the target aborts) when the decoder reports more or other
// output than it gave, more than the size asked, or less with success.
//
// UNHOARD_FUZZ_MAKE_SEEDS=DIR makes the seeds instead: every stream of the
// tests' table of forms as a raw input here, and (with
// UNHOARD_FUZZ_MAKE_ARCHIVES=DIR2) as one-entry archives for the archive
// target.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/implode_cases.h"
#include "tests/support/zip_build.h"
#include "unhoard/decode/unimplode.h"

namespace {

struct Pieces {
    const uint8_t* data;
    size_t size, piece, at = 0;
};

bool next_piece(ByteSource& s) {
    auto* p = static_cast<Pieces*>(s.context);
    if (p->at >= p->size) return false;
    const size_t n = p->size - p->at < p->piece ? p->size - p->at : p->piece;
    s.next = p->data + p->at;
    s.end = s.next + n;
    p->at += n;
    return true;
}

struct Counter {
    uint64_t bytes = 0;
};

bool count(void* context, const uint8_t*, size_t size) {
    static_cast<Counter*>(context)->bytes += size;
    return true;
}

[[noreturn]] void broken(const std::string& why) {
    std::fprintf(stderr, "rule broken: %s\n", why.c_str());
    std::abort();
}

void save_file(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) std::abort();
}

void make_seeds(const std::string& dir, const char* archives) {
    for (const ImplodeCase& c : implode_cases()) {
        const uint64_t size = c.stream.content.size();
        if (size >= 4 * 65536) continue;
        Bytes seed = {static_cast<uint8_t>(c.form.flags()), static_cast<uint8_t>(size >> 2),
                      static_cast<uint8_t>(size >> 10), static_cast<uint8_t>((size & 3) | (5 << 2))};
        seed.insert(seed.end(), c.stream.data.begin(), c.stream.data.end());
        save_file(dir + "/implode-" + c.name, seed);
        if (archives) {
            CraftEntry e = entry_of(c.name, 6, c.stream.data, c.stream.content);
            e.flags = c.form.flags();
            save_file(std::string(archives) + "/imploded-" + c.name + ".zip", craft_zip({e}));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("UNHOARD_FUZZ_MAKE_SEEDS")) {
        make_seeds(seeds, std::getenv("UNHOARD_FUZZ_MAKE_ARCHIVES"));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t flags = data[0];
    const uint64_t want = (uint64_t{data[1]} << 2 | uint64_t{data[2]} << 10) | (data[3] & 3);
    const size_t piece = data[3] >> 2;
    Pieces p{data + 4, size - 4, piece == 0 ? size : piece};
    ByteSource in;
    in.refill = next_piece;
    in.context = &p;
    Counter c;
    ByteSink sink{count, &c};
    ImplodeStats stats;
    DecodeOutcome d = unimplode_stream(in, flags, want, sink, &stats);
    if (d.produced != c.bytes) broken("produced " + std::to_string(d.produced) + ", given " + std::to_string(c.bytes));
    if (d.produced > want) broken("more than the size asked");
    if (d.status == DecodeStatus::ok && d.produced != want) broken("success short of the size");
    if (d.status != DecodeStatus::ok && d.status != DecodeStatus::bad_data) broken("an outcome of no cause");
    if (d.status == DecodeStatus::bad_data && d.error.empty()) broken("a refusal without a reason");
    return 0;
}
