// Deterministic test data, the same on every run and every machine, for
// the tests, the fuzz target's seeds and the benchmarks: random bytes
// (xorshift), English-like text with CR LF line ends, and a sequence
// without a repeated pair.  Header only and free of the test framework, so
// that bench/ can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Marsaglia's 32-bit xorshift, the noise of random_bytes and of the
// generators built on its state.  The state must not be 0.
struct Xorshift32 {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// `n` bytes of xorshift noise; each seed gives its own sequence.
inline Bytes random_bytes(size_t n, uint32_t seed) {
    Bytes out(n);
    Xorshift32 x{seed * 2654435761u + 1};
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(x.next() >> 24);
    return out;
}

// `n` bytes drawn from `values` distinct byte values, from 'a' up.
inline Bytes few_valued(size_t n, unsigned values, uint32_t seed) {
    Bytes r = random_bytes(n, seed);
    for (auto& b : r) b = static_cast<uint8_t>('a' + b % values);
    return r;
}

// `period` over and over, cut at `n` bytes.
inline Bytes periodic(size_t n, const std::string& period) {
    Bytes r(n);
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(period[i % period.size()]);
    return r;
}

// `n` bytes of words from a small vocabulary, lines of about 60 columns
// ending in CR LF.
inline Bytes text_bytes(size_t n, uint32_t seed) {
    static const char* words[] = {"the",     "archive", "of",     "a",       "file",   "is",   "stored", "with",
                                  "shrink",  "and",     "reduce", "methods", "which",  "were", "used",   "in",
                                  "old",     "days",    "by",     "many",    "people", "to",   "move",   "data",
                                  "between", "systems", "ZIP",    "DOS",     "1989"};
    Bytes out;
    out.reserve(n);
    uint32_t x = seed * 2246822519u + 7;
    size_t col = 0;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        for (const char* p = w; *p && out.size() < n; ++p) out.push_back(static_cast<uint8_t>(*p));
        col += std::strlen(w) + 1;
        if (out.size() >= n) break;
        if (col > 60) {
            out.push_back('\r');
            if (out.size() < n) out.push_back('\n');
            col = 0;
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

// A de Bruijn sequence of order 2 over all 256 byte values: no adjacent pair
// repeats, so each byte but the last is written as a literal and gives the
// pair it starts the next code (code 257 + i for the pair at i).
inline Bytes de_bruijn_pairs() {
    Bytes s;
    for (int a = 0; a < 256; ++a) {
        s.push_back(static_cast<uint8_t>(a));
        for (int b = a + 1; b < 256; ++b) {
            s.push_back(static_cast<uint8_t>(a));
            s.push_back(static_cast<uint8_t>(b));
        }
    }
    return s;
}
