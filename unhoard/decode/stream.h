// The byte streams between an entry's data and a decoder: a source of
// compressed bytes that refills a window on demand, and a sink that takes
// the decoded bytes in chunks.  The decoders hold neither the whole input
// nor the whole output, so an entry of any size decodes in fixed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ByteSource {
    const uint8_t* next = nullptr;  // the bytes not yet taken: [next, end)
    const uint8_t* end = nullptr;
    // Loads the following bytes into [next, end).  Returns false at the end
    // of the data, and also on a read error, after setting `failed`.
    bool (*refill)(ByteSource& source) = nullptr;
    void* context = nullptr;
    bool failed = false;
    std::string failure;  // the read error, when `failed`
};

// A source over bytes in memory.
ByteSource memory_source(const uint8_t* data, size_t size);

struct ByteSink {
    // Takes `size` decoded bytes; returns false to stop the decoder (the
    // sink keeps its own reason).
    bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
    void* context = nullptr;
};

// Decoding an entry of unknown length, up to the end of its data.
constexpr uint64_t kSizeUnknown = UINT64_MAX;

enum class DecodeStatus {
    ok,
    bad_data,      // the data is not a valid stream of its method (see `error`)
    read_failed,   // the source failed (its `failure`)
    sink_stopped,  // the sink refused the output
};

struct DecodeOutcome {
    DecodeStatus status = DecodeStatus::ok;
    std::string error;      // for bad_data: why the stream was rejected
    uint64_t produced = 0;  // bytes handed to the sink
};

// Stored data: the next `size` bytes of `in` as they are.
DecodeOutcome copy_stream(ByteSource& in, uint64_t size, ByteSink& out);
