// Little-endian numbers in the tests' byte strings: appending them to a
// record being built, reading them from one being checked, changing them in
// place.  The tests keep
// their own copy, apart from the archiver's, so that a reader or builder in
// the tests never shares a fault with the code it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/harness.h"

inline void push16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void push32(Bytes& b, uint32_t v) {
    push16(b, v & 0xFFFF);
    push16(b, v >> 16);
}

inline void push_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

inline uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

inline uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16); }

inline uint64_t le64(const Bytes& b, size_t at) { return le32(b, at) | (static_cast<uint64_t>(le32(b, at + 4)) << 32); }

inline void set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void set32(Bytes& b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}
