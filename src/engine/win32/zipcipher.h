// The traditional zip entry cipher, shared by the pack reader and the pack
// writer.
//
// An encrypted entry starts with a 12-byte header followed by the entry's
// (usually deflated) bytes, all enciphered with a stream of key bytes drawn
// from three 32-bit keys. The keys start from fixed values and are stirred
// with every byte of the password, then with every plain byte that passes
// through. The last header byte, once deciphered, must equal the high byte
// of the entry's CRC-32 (or, for entries written with a trailing data
// descriptor, the high byte of the file time). That test lets about one
// wrong password in 256 through, so readers must still check the CRC-32 of
// the inflated bytes.
//
// The pack password is the nine-letter word kept below in its Windows-1251
// bytes; the code-page tests confirm that those bytes are what the platform's
// text conversion makes of the word.
#pragma once
#include <cstddef>
#include <cstdint>

#include <zlib.h>

namespace zipcipher {

// Length of the header that precedes every encrypted entry's data.
const size_t kHeaderSize = 12;

// The pack's password, Windows-1251 bytes without a terminator count.
const char kPackPassword[] = "\xE2\xE5\xEB\xF2\xEE\xF0\xE8\xEA\xF1";

struct TKeys {
    uint32_t k0 = 0x12345678u;
    uint32_t k1 = 0x23456789u;
    uint32_t k2 = 0x34567890u;
};

inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    static const z_crc_t* table = get_crc_table();
    return static_cast<uint32_t>(table[(crc ^ byte) & 0xFFu]) ^ (crc >> 8);
}

// Stirs one plain byte into the keys.
inline void Update(TKeys& keys, uint8_t plain) {
    keys.k0 = CrcStep(keys.k0, plain);
    keys.k1 = (keys.k1 + (keys.k0 & 0xFFu)) * 134775813u + 1u;
    keys.k2 = CrcStep(keys.k2, static_cast<uint8_t>(keys.k1 >> 24));
}

// The next key byte (does not advance the keys).
inline uint8_t StreamByte(const TKeys& keys) {
    uint32_t t = (keys.k2 | 2u) & 0xFFFFu;
    return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
}

// Keys after stirring in a zero-terminated password.
inline TKeys KeysFor(const char* password) {
    TKeys keys;
    for (const char* p = password; *p; ++p) Update(keys, static_cast<uint8_t>(*p));
    return keys;
}

// Deciphers n bytes in place.
inline void Decrypt(TKeys& keys, uint8_t* data, size_t n) {
    const z_crc_t* table = get_crc_table();
    uint32_t k0 = keys.k0, k1 = keys.k1, k2 = keys.k2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t t = (k2 | 2u) & 0xFFFFu;
        uint8_t plain = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>((t * (t ^ 1u)) >> 8));
        data[i] = plain;
        k0 = static_cast<uint32_t>(table[(k0 ^ plain) & 0xFFu]) ^ (k0 >> 8);
        k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
        k2 = static_cast<uint32_t>(table[(k2 ^ (k1 >> 24)) & 0xFFu]) ^ (k2 >> 8);
    }
    keys.k0 = k0;
    keys.k1 = k1;
    keys.k2 = k2;
}

// Enciphers n bytes in place.
inline void Encrypt(TKeys& keys, uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t plain = data[i];
        data[i] = static_cast<uint8_t>(plain ^ StreamByte(keys));
        Update(keys, plain);
    }
}

}  // namespace zipcipher
