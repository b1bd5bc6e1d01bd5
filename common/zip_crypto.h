// The traditional ZIP encryption: three 32-bit keys stirred by every plain
// byte through CRC-32, a key byte drawn from the third key, and the 12-byte
// header that starts every encrypted entry's data (its last byte checks the
// password).  Shared by hoardex (which encrypts) and unhoard (which
// decrypts); depends on nothing.  The cipher is weak: it keeps old readers
// reading, it keeps nothing secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kZipCryptoHeaderSize = 12;

struct ZipCryptoKeys {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
};

// One byte of CRC-32 (reflected, polynomial 0xEDB88320), without the
// inversions: the step the keys are stirred with.
inline uint32_t zip_crypto_crc_byte(uint32_t crc, uint8_t b) {
    struct Table {
        uint32_t v[256];
        constexpr Table() : v() {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                v[n] = c;
            }
        }
    };
    static constexpr Table table;
    return table.v[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

inline void zip_crypto_stir(ZipCryptoKeys& k, uint8_t plain) {
    k.k0 = zip_crypto_crc_byte(k.k0, plain);
    k.k1 = (k.k1 + (k.k0 & 0xFF)) * 134775813u + 1;
    k.k2 = zip_crypto_crc_byte(k.k2, static_cast<uint8_t>(k.k1 >> 24));
}

inline uint8_t zip_crypto_key_byte(const ZipCryptoKeys& k) {
    uint32_t t = (k.k2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// The keys a password gives.
inline ZipCryptoKeys zip_crypto_keys(const std::string& password) {
    ZipCryptoKeys k;
    for (char c : password) zip_crypto_stir(k, static_cast<uint8_t>(c));
    return k;
}

inline void zip_crypto_encrypt(ZipCryptoKeys& k, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t plain = data[i];
        data[i] = plain ^ zip_crypto_key_byte(k);
        zip_crypto_stir(k, plain);
    }
}

inline void zip_crypto_decrypt(ZipCryptoKeys& k, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        data[i] ^= zip_crypto_key_byte(k);
        zip_crypto_stir(k, data[i]);
    }
}

// The byte the header's last byte must decrypt to: the CRC-32's high byte,
// or the high byte of the DOS time for an entry whose CRC-32 follows its
// data (flag bit 3), as its writer could not know the CRC-32 yet.
inline uint8_t zip_crypto_check_byte(uint16_t flags, uint32_t crc, uint16_t dos_time) {
    return static_cast<uint8_t>(flags & 8 ? dos_time >> 8 : crc >> 24);
}

// The header for an entry: eleven `random` bytes and the check byte,
// encrypted with `k`, which then goes on to the entry's data.
inline void zip_crypto_make_header(ZipCryptoKeys& k, const uint8_t* random, uint8_t check, uint8_t* header) {
    for (size_t i = 0; i + 1 < kZipCryptoHeaderSize; ++i) header[i] = random[i];
    header[kZipCryptoHeaderSize - 1] = check;
    zip_crypto_encrypt(k, header, kZipCryptoHeaderSize);
}
