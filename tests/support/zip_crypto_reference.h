// The traditional ZIP encryption as the tests see it, written apart from
// the programs' cipher (bit-by-bit CRC steps, no table): decrypting what
// hoardex wrote, and encrypting the entries the tests craft.  Header only.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/data_gen.h"

struct ReferenceKeys {
    uint32_t key[3] = {305419896u, 591751049u, 878082192u};

    static uint32_t crc_step(uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        return crc;
    }
    void update(uint8_t plain) {
        key[0] = crc_step(key[0], plain);
        key[1] = (key[1] + (key[0] & 255u)) * 134775813u + 1u;
        key[2] = crc_step(key[2], static_cast<uint8_t>(key[1] >> 24));
    }
    uint8_t stream_byte() const {
        uint16_t t = static_cast<uint16_t>(key[2] | 2u);
        return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1u)) >> 8);
    }
    explicit ReferenceKeys(const std::string& password) {
        for (unsigned char c : password) update(c);
    }
};

// The 12 header bytes and the data decrypted.
inline Bytes reference_decrypt(const std::string& password, const Bytes& data) {
    ReferenceKeys k(password);
    Bytes out(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        out[i] = data[i] ^ k.stream_byte();
        k.update(out[i]);
    }
    return out;
}

// `header` (12 bytes, the check byte last) and the data after it, encrypted.
inline Bytes reference_encrypt(const std::string& password, const Bytes& header, const Bytes& data) {
    ReferenceKeys k(password);
    Bytes out;
    for (const Bytes* part : {&header, &data})
        for (uint8_t b : *part) {
            out.push_back(b ^ k.stream_byte());
            k.update(b);
        }
    return out;
}
