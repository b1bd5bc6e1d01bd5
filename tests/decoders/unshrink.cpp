/*
 * Decodes a shrunk stream from memory into a vector, fills the summary fields from the decoder's
 * counts even on failure, then applies the end-of-stream checks.
 */
#include "tests/decoders/unshrink.h"

namespace {

// The context must be the vector that the sink below pairs with this function, as the cast is
// unchecked.
bool append(void* context, const uint8_t* data, size_t size) {
    static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), data,
                                                        data + size);
    return true;
}

}  // namespace

UnshrinkResult unshrink(const std::vector<uint8_t>& data, long long expected_size) {
    UnshrinkResult r;
    ByteSource in = memory_source(data.data(), data.size());
    ByteSink out{append, &r.output};
    // Any negative size means unknown; 0 stays a real length.
    uint64_t size = expected_size < 0 ? kSizeUnknown : static_cast<uint64_t>(expected_size);
    DecodeOutcome d = unshrink_stream(in, size, out, &r.stats);
    r.partial_clears = r.stats.partial_clears;
    r.size_increments = r.stats.size_increments;
    r.codes = static_cast<unsigned>(r.stats.codes);
    r.freed_prefix_after_clear = r.stats.freed_prefix_after_clear > 0;
    r.unzip_rejects = r.stats.unzip_misreads;
    if (d.status != DecodeStatus::ok) {
        r.error = d.error;
        return r;
    }
    // Length is tested before content, so 8 zero bits are rejected here.
    if (r.stats.trailing_bits >= 8) {
        r.error = "a whole byte is left after the last code";
        return r;
    }
    if (r.stats.trailing_nonzero) {
        r.error = "padding bits are not zero";
        return r;
    }
    r.ok = true;
    return r;
}
