// The two ways of updating the CRC-32 register, for crc32_update and its
// tests: the sliced tables (any processor) and carry-less multiplication
// (x86 processors with PCLMULQDQ and SSE4.1, chosen at run time).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_tables(uint32_t crc_register, const uint8_t* data, size_t count);

// Needs count >= 64; handles the largest multiple of 16 bytes and nothing
// more: the caller takes count % 16 bytes after it with the tables.
uint32_t crc32_clmul(uint32_t crc_register, const uint8_t* data, size_t count);
bool crc32_clmul_available();

// Below this many bytes the tables are as quick.
constexpr size_t kClmulThreshold = 128;
