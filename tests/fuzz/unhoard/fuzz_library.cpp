// libFuzzer targets: libunhoard through its C header, one program per
// method family (FUZZ_METHOD: 0 stored, 1 shrunk, 2 reduced, 6 imploded).
//
// An input is a header of five bytes and the stream: the form (reduced:
// the factor, 1 + the low two bits; imploded: the general-purpose flags,
// bits 1 and 2; shrunk and stored: bit 0 set gives no size), the size to
// decode (three bytes, low first, below 1 MB), and the seed of the buffer
// sizes.  The stream is decoded in one call and then streamed: the input in
// pieces and the output into room of sizes drawn from the seed, one byte
// and zero bytes among them.  Besides what the sanitizers catch, the target
// aborts when the two end otherwise (another code, or other bytes: the
// same bytes when complete; with an error, each the other's prefix), when a
// call that returns UNHOARD_OK neither took all its input nor filled its
// room, when the decoder allocates other than what unhoard_decoder_memory()
// says or keeps anything allocated, or when it stops making progress.
//
// UNHOARD_FUZZ_MAKE_SEEDS=DIR makes the seeds instead: streams that
// hoardex's compressors and the tests' implode encoder make, of this family.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/compress_harness.h"
#include "tests/support/data_gen.h"
#include "tests/support/implode_cases.h"
#include "unhoard/decode/unhoard.h"

#ifndef FUZZ_METHOD
#error "FUZZ_METHOD names the method family"
#endif

namespace {

constexpr size_t kHeader = 5;
constexpr size_t kMaxOutput = 1 << 20;

[[noreturn]] void broken(const char* why) {
    std::fprintf(stderr, "rule broken: %s\n", why);
    std::abort();
}

struct Counting {
    size_t now = 0, calls = 0, bytes = 0;
};

void* counted_alloc(void* opaque, size_t size) {
    auto* c = static_cast<Counting*>(opaque);
    ++c->calls;
    c->bytes += size;
    c->now += size;
    return std::malloc(size);
}

void counted_free(void* opaque, void* p) {
    // One block per decoder: the whole of it goes at once.
    static_cast<Counting*>(opaque)->now = 0;
    std::free(p);
}

struct Draw {
    uint32_t x;
    size_t next(size_t most) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const unsigned kind = x % 8;
        if (kind == 0) return 0;
        if (kind == 1) return 1;
        return (x >> 3) % (most + 1);
    }
};

void save(const std::string& path, unsigned form, uint64_t size, const Bytes& stream) {
    Bytes b = {static_cast<uint8_t>(form), static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
               static_cast<uint8_t>(size >> 16), 0x5A};
    b.insert(b.end(), stream.begin(), stream.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) std::abort();
}

void make_seeds(const std::string& dir) {
    const Bytes inputs[] = {text_bytes(3000, 1), random_bytes(700, 2), few_valued(5000, 3, 3), Bytes{}};
    int n = 0;
    for (const Bytes& in : inputs) {
        const std::string stem = dir + "/seed-" + std::to_string(n++);
        if (FUZZ_METHOD == 0) {
            save(stem, 0, in.size(), in);
            save(stem + "-unsized", 1, 0, in);
        } else if (FUZZ_METHOD == 1) {
            CompressRun r = run_shrink(in, true);
            save(stem, 0, in.size(), r.output);
            save(stem + "-unsized", 1, 0, r.output);
        } else if (FUZZ_METHOD == 2) {
            for (int factor = 1; factor <= 4; ++factor)
                save(stem + "-f" + std::to_string(factor), static_cast<unsigned>(factor - 1), in.size(),
                     run_reduce(in, factor, true).output);
        }
    }
    if (FUZZ_METHOD == 6)
        for (const ImplodeCase& c : implode_cases())
            if (c.stream.content.size() < kMaxOutput)
                save(dir + "/" + c.name, c.form.flags(), c.stream.content.size(), c.stream.data);
}

unhoard_params params_for(const uint8_t* data, Counting* counting) {
    unhoard_params p;
    unhoard_params_init(&p);
    const unsigned form = data[0];
    const uint64_t size = (data[1] | data[2] << 8 | data[3] << 16) % kMaxOutput;
    p.uncompressed_size = size;
    if (FUZZ_METHOD <= 1) {
        p.method = FUZZ_METHOD;
        if (form & 1) p.uncompressed_size = UNHOARD_SIZE_UNKNOWN;
    } else if (FUZZ_METHOD == 2) {
        p.method = 2 + (form & 3);
    } else {
        p.method = 6;
        p.flags = form & 6;
    }
    p.output_limit = kMaxOutput;
    p.alloc = counted_alloc;
    p.free = counted_free;
    p.opaque = counting;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("UNHOARD_FUZZ_MAKE_SEEDS")) {
        make_seeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    Counting counting;
    const unhoard_params p = params_for(data, &counting);
    const uint8_t* stream = data + kHeader;
    const size_t stream_size = size - kHeader;
    const size_t memory = unhoard_decoder_memory(&p);

    // One call.
    std::vector<unsigned char> whole(p.uncompressed_size == UNHOARD_SIZE_UNKNOWN ? kMaxOutput : p.uncompressed_size);
    size_t produced = 0;
    const int one = unhoard_decode_all(&p, stream, stream_size, whole.data(), whole.size(), &produced);
    if (counting.calls != 1 || counting.bytes != memory || counting.now != 0) broken("one call's memory");

    // Streamed.
    counting = {};
    unhoard_decoder* d = nullptr;
    if (unhoard_decoder_new(&p, &d) != UNHOARD_OK) broken("no decoder");
    Draw draw{static_cast<uint32_t>(data[4]) * 2654435761u + 1};
    std::vector<unsigned char> out;
    unsigned char room[600];
    size_t at = 0;
    const unsigned char* in = stream;
    size_t in_left = 0;
    int r = UNHOARD_OK;
    unsigned idle = 0;
    while (r == UNHOARD_OK) {
        if (in_left == 0 && at < stream_size) {
            in = stream + at;
            in_left = draw.next(stream_size - at < 300 ? stream_size - at : 300);
            at += in_left;
        }
        unsigned char* o = room;
        size_t o_left = draw.next(sizeof room);
        const size_t given_in = in_left, given_out = o_left;
        r = unhoard_decode(d, &in, &in_left, &o, &o_left, at == stream_size);
        if (static_cast<size_t>(o - room) != given_out - o_left) broken("the output pointer and count disagree");
        out.insert(out.end(), room, o);
        if (r == UNHOARD_OK && in_left != 0 && o_left != 0) broken("OK with input left and room left");
        // Past the input's end with room every time, a decoder ends soon.
        idle = given_in == in_left && given_out == o_left ? idle + 1 : 0;
        if (idle > 64) broken("no progress");
    }
    unhoard_decoder_free(d);
    if (counting.calls != 1 || counting.bytes != memory || counting.now != 0) broken("streamed memory");

    if (r != one) {
        std::fprintf(stderr, "one call %d (%s), streamed %d (%s)\n", one, unhoard_error_text(one), r,
                     unhoard_error_text(r));
        broken("the two end otherwise");
    }
    const size_t common = out.size() < produced ? out.size() : produced;
    if (common > 0 && std::memcmp(out.data(), whole.data(), common) != 0) broken("the two give other bytes");
    if (r == UNHOARD_END) {
        if (out.size() != produced) broken("the two give other lengths");
        if (p.uncompressed_size != UNHOARD_SIZE_UNKNOWN && produced != p.uncompressed_size)
            broken("complete with another size than asked");
    }
    return 0;
}
