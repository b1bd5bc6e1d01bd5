/*
 * Runs the streaming decoder over a vector and copies its counts into the result before judging
 * the stream, so a rejected stream still shows what was decoded and counted.
 */
#include "tests/decoders/unreduce.h"

namespace {

bool append(void* context, const uint8_t* data, size_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    v->insert(v->end(), data, data + size);
    return true;
}

}  // namespace

UnreduceResult unreduce(const std::vector<uint8_t>& data, int factor, size_t size) {
    UnreduceResult r;
    ByteSource in = memory_source(data.data(), data.size());
    ByteSink out{append, &r.output};
    // This points into r itself, so it is cleared after the call: a copy of the returned stats
    // would otherwise still refer to this object's vector.
    r.stats.intermediate = &r.intermediate;
    DecodeOutcome d = unreduce_stream(in, factor, size, out, &r.stats);
    r.stats.intermediate = nullptr;
    // Only the first set_size[n] entries of a set count; a size of 0 gives an empty vector.
    for (int n = 0; n < 256; ++n) r.sets[n].assign(r.stats.set[n], r.stats.set[n] + r.stats.set_size[n]);
    r.literals = r.stats.literals;
    r.escaped_144s = r.stats.escaped_144s;
    r.short_matches = r.stats.short_matches;
    r.long_matches = r.stats.long_matches;
    r.overlapping_copies = r.stats.overlapping_copies;
    r.copies_into_zeros = r.stats.copies_into_zeros;
    r.shortest_match = r.stats.shortest_match;
    r.longest_match = r.stats.longest_match;
    r.farthest_distance = r.stats.farthest_distance;
    if (d.status != DecodeStatus::ok) {
        r.error = d.error;
        return r;
    }
    // For example, 19 bits left report 2 bytes, while 7 go on to the zero check.
    if (r.stats.trailing_bits >= 8) {
        r.error = std::to_string(r.stats.trailing_bits / 8) + " bytes after the end of the data";
        return r;
    }
    if (r.stats.trailing_nonzero) {
        r.error = "padding bits are not zero";
        return r;
    }
    r.ok = true;
    return r;
}
