// CRC-32 of the ZIP format, table-driven and sliced sixteen bytes at a time.
//
// The plain loop takes one byte per step:
//     r = (r >> 8) ^ T0[(r ^ b) & 0xFF]
// Slicing widens the step: Tk[i] is the register that results from the byte i
// followed by k zero bytes, so sixteen bytes fold in with sixteen independent
// look-ups (the first four XORed with the register) instead of a chain of
// sixteen dependent ones.  The result is the same register as the plain loop.
// Where the processor multiplies without carries, long runs are folded that
// way instead (crc32_clmul.cpp), several times faster again.
#include "archiver/store/crc32.h"

#include "archiver/store/crc32_internal.h"
#include "common/bytes.h"

thread_local constinit bool crc_suspended = false;

namespace {

constexpr int kSlices = 16;

struct CrcTables {
    uint32_t t[kSlices][256];
    constexpr CrcTables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i;
            for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
            t[0][i] = r;
        }
        for (int s = 1; s < kSlices; ++s)
            for (int i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr CrcTables tables;

}  // namespace

uint32_t crc32_update(uint32_t crc_register, const uint8_t* data, size_t count) {
    if (crc_suspended) return crc_register;
    if (count >= kClmulThreshold && crc32_clmul_available()) {
        size_t whole = count & ~static_cast<size_t>(15);
        crc_register = crc32_clmul(crc_register, data, whole);
        data += whole;
        count -= whole;
    }
    return crc32_tables(crc_register, data, count);
}

uint32_t crc32_tables(uint32_t crc_register, const uint8_t* data, size_t count) {
    const auto& t = tables.t;
    uint32_t r = crc_register;
    while (count >= kSlices) {
        uint32_t a = get32(data) ^ r;
        uint32_t b = get32(data + 4);
        uint32_t c = get32(data + 8);
        uint32_t d = get32(data + 12);
        r = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
            t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
            t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
            t[0][d >> 24];
        data += kSlices;
        count -= kSlices;
    }
    while (count-- > 0) r = (r >> 8) ^ t[0][(r ^ *data++) & 0xFF];
    return r;
}
