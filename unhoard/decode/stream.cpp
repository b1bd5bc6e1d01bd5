// A source over bytes in memory and the copy of a stored entry from a source
// to a sink.
#include "unhoard/decode/stream.h"

namespace {

// Copies a stored entry span by span: the bytes between next and end are passed to the sink,
// refill is asked for more when they run out, and a memory source has all its data in the first
// span.
bool no_more(ByteSource&) { return false; }

}  // namespace

ByteSource memory_source(const uint8_t* data, size_t size) {
    ByteSource s;
    s.next = data;
    s.end = data + size;
    s.refill = no_more;
    return s;
}

DecodeOutcome copy_stream(ByteSource& in, uint64_t size, ByteSink& out) {
    DecodeOutcome r;
    while (r.produced < size) {
        if (in.next == in.end && !in.refill(in)) {
            // Tells a source that broke from one that merely ended too early.
            if (in.failed) {
                r.status = DecodeStatus::read_failed;
            } else {
                r.status = DecodeStatus::bad_data;
                r.error =
                    "the data ends after " + std::to_string(r.produced) + " of " + std::to_string(size) + " bytes";
            }
            return r;
        }
        uint64_t n = static_cast<uint64_t>(in.end - in.next);
        // Bytes past the entry stay unread in the source.
        if (n > size - r.produced) n = size - r.produced;
        if (!out.write(out.context, in.next, static_cast<size_t>(n))) {
            r.status = DecodeStatus::sink_stopped;
            return r;
        }
        // Moves only after a successful write, so r.produced leaves out a span the sink refused.
        in.next += n;
        r.produced += n;
    }
    return r;
}
