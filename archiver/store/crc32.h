// CRC-32 as the ZIP format prescribes: reflected, polynomial 0xEDB88320,
// initial register all ones, final complement (done by the caller).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kCrcInitial = 0xFFFFFFFF;

// Set during the second pass of the best-of-both trial: updates do nothing.
extern thread_local constinit bool crc_suspended;
// The CRC state as at the start of the program (not suspended).
inline void reset_crc32() { crc_suspended = false; }

// The register after `count` bytes, not complemented.
uint32_t crc32_update(uint32_t crc_register, const uint8_t* data, size_t count);
