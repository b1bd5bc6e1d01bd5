// Method 8 through zlib's raw inflate, chunk by chunk from the source to the
// sink, stopping at the entry's size.
#include "unhoard/decode/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

// Bounds each write to the sink, so memory use doesn't grow with the entry.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

DecodeOutcome inflate_stream(ByteSource& in, uint64_t size, ByteSink& sink) {
    DecodeOutcome r;
    auto fail = [&](std::string why) {
        r.status = DecodeStatus::bad_data;
        r.error = std::move(why);
        return r;
    };
    z_stream z{};
    // Negative window bits select raw deflate: no zlib header or checksum is expected.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("zlib could not start");
    // Set up only after a successful init, so every later return frees zlib's state.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    auto out = std::make_unique<uint8_t[]>(kChunk);
    for (;;) {
        if (in.next == in.end && !in.refill(in)) {
            if (in.failed) {
                r.status = DecodeStatus::read_failed;
                return r;
            }
            return fail("the deflated data ends before its last block");
        }
        z.next_in = const_cast<Bytef*>(in.next);
        // avail_in is narrower than a pointer difference; input beyond the cap waits for the next
        // turn.
        uInt avail = static_cast<uInt>(std::min<ptrdiff_t>(in.end - in.next, 1 << 30));
        z.avail_in = avail;
        int status;
        // A full output buffer may leave more pending inside zlib, so inflate runs again before
        // new input is fetched. If nothing was pending, that call gives Z_BUF_ERROR with no
        // output, which ends this loop harmlessly.
        do {
            z.next_out = out.get();
            z.avail_out = kChunk;
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR)
                return fail(std::string("invalid deflated data (") + (z.msg ? z.msg : "zlib") + ")");
            if (status == Z_MEM_ERROR) return fail("zlib ran out of memory");
            size_t got = kChunk - z.avail_out;
            // Checked before writing, so the sink never gets a byte past size: with size 100000
            // and 65536 produced, got may be at most 34464.
            if (got > size - r.produced)
                return fail("the data runs past the entry's size of " + std::to_string(size) + " bytes");
            if (got > 0 && !sink.write(sink.context, out.get(), got)) {
                r.status = DecodeStatus::sink_stopped;
                return r;
            }
            r.produced += got;
        } while (status != Z_STREAM_END && z.avail_out == 0);
        // Takes only what zlib consumed; bytes after the last block stay in the source.
        in.next += avail - z.avail_in;
        if (status == Z_STREAM_END) break;
    }
    if (r.produced != size)
        return fail("the data ends after " + std::to_string(r.produced) + " of " + std::to_string(size) + " bytes");
    return r;
}
