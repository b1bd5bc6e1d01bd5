// Decoding ZIP method 8 (deflated) through zlib, from a ByteSource into a
// ByteSink, in fixed memory.
#pragma once

#include <cstdint>

#include "unhoard/decode/stream.h"

// Decodes one raw deflate stream that must yield exactly `size` bytes.
DecodeOutcome inflate_stream(ByteSource& in, uint64_t size, ByteSink& out);
