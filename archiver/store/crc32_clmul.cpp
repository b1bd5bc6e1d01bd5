// CRC-32 folded with carry-less multiplication, for processors that have it.
//
// Sixty-four bytes are kept in four 128-bit lanes (128 bytes in eight lanes
// where the processor multiplies 256-bit registers, with the constants for
// x^1056 and x^992).  Each step multiplies
// every lane by x^512 and x^576 modulo the polynomial (the constants k1, k2)
// and adds the next sixty-four bytes, which moves the lanes forward without
// reducing them; at the end the lanes are folded into one (k3, k4), that one
// to 64 bits (k5) and Barrett's reduction gives the 32-bit register.  The
// constants are in the bit-reflected domain of the ZIP polynomial.  The
// result is exactly the register of the table method.
#include "archiver/store/crc32_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

alignas(16) const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
alignas(16) const uint64_t poly[] = {0x01db710641, 0x01f7011641};
// Folding distance 1,024 bits, for eight lanes held in four 256-bit registers.
alignas(32) const uint64_t k1024[] = {0x01e88ef372, 0x014a7fe880, 0x01e88ef372, 0x014a7fe880};

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

#define WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

WIDE_TARGET inline __m256i fold_wide(__m256i lane, __m256i k, __m256i next) {
    __m256i lo = _mm256_clmulepi64_epi128(lane, k, 0x00);
    __m256i hi = _mm256_clmulepi64_epi128(lane, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(hi, lo), next);
}

bool wide_available() {
    static const bool available = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
    return available;
}

// 128 bytes a step in four 256-bit registers, then the eight 128-bit lanes
// folded into one.  Needs count >= 128.
WIDE_TARGET __m128i fold_wide_lanes(uint32_t r, const uint8_t*& data, size_t& count) {
    const __m256i* p = reinterpret_cast<const __m256i*>(data);
    __m256i y1 =
        _mm256_xor_si256(_mm256_loadu_si256(p + 0), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(r))));
    __m256i y2 = _mm256_loadu_si256(p + 1);
    __m256i y3 = _mm256_loadu_si256(p + 2);
    __m256i y4 = _mm256_loadu_si256(p + 3);
    p += 4;
    count -= 128;
    const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(k1024));
    for (; count >= 128; count -= 128, p += 4) {
        y1 = fold_wide(y1, k, _mm256_loadu_si256(p + 0));
        y2 = fold_wide(y2, k, _mm256_loadu_si256(p + 1));
        y3 = fold_wide(y3, k, _mm256_loadu_si256(p + 2));
        y4 = fold_wide(y4, k, _mm256_loadu_si256(p + 3));
    }
    data = reinterpret_cast<const uint8_t*>(p);
    const __m128i k128 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x = _mm256_castsi256_si128(y1);
    x = fold(x, k128, _mm256_extracti128_si256(y1, 1));
    const __m256i rest[3] = {y2, y3, y4};
    for (const __m256i& y : rest) {
        x = fold(x, k128, _mm256_castsi256_si128(y));
        x = fold(x, k128, _mm256_extracti128_si256(y, 1));
    }
    return x;
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_clmul(uint32_t r, const uint8_t* data, size_t count) {
    __m128i x1, k;
    if (count >= 256 && wide_available()) {
        x1 = fold_wide_lanes(r, data, count);
        k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    } else {
        const __m128i* p = reinterpret_cast<const __m128i*>(data);
        x1 = _mm_xor_si128(_mm_loadu_si128(p + 0), _mm_cvtsi32_si128(static_cast<int>(r)));
        __m128i x2 = _mm_loadu_si128(p + 1);
        __m128i x3 = _mm_loadu_si128(p + 2);
        __m128i x4 = _mm_loadu_si128(p + 3);
        p += 4;
        count -= 64;

        k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
        for (; count >= 64; count -= 64, p += 4) {
            x1 = fold(x1, k, _mm_loadu_si128(p + 0));
            x2 = fold(x2, k, _mm_loadu_si128(p + 1));
            x3 = fold(x3, k, _mm_loadu_si128(p + 2));
            x4 = fold(x4, k, _mm_loadu_si128(p + 3));
        }

        k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
        x1 = fold(x1, k, x2);
        x1 = fold(x1, k, x3);
        x1 = fold(x1, k, x4);
        data = reinterpret_cast<const uint8_t*>(p);
    }
    const __m128i* p = reinterpret_cast<const __m128i*>(data);
    for (; count >= 16; count -= 16, ++p) x1 = fold(x1, k, _mm_loadu_si128(p));

    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2b);

    // Barrett's reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool crc32_clmul_available() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

#else

uint32_t crc32_clmul(uint32_t r, const uint8_t*, size_t) { return r; }
bool crc32_clmul_available() { return false; }

#endif
