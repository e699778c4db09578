// Check values over byte sequences: MD5, SHA-1 and their HMAC, the default 24-bit checksum, the
// Internet (TCP) checksum, the case-blind name hash, CRC-32 and Adler-32.  The `checksum`
// native picks one of them by its refinements.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemla {

constexpr size_t MD5_SIZE = 16;
constexpr size_t SHA1_SIZE = 20;

// Incremental MD5: update any number of times, then finish once.
struct Md5 {
    uint32_t state[4];
    uint64_t length;      // bytes seen so far
    uint8_t block[64];
    size_t used;          // bytes waiting in block

    Md5();
    void update(const uint8_t* data, size_t n);
    void finish(uint8_t digest[MD5_SIZE]);
};

// Incremental SHA-1, used like Md5.
struct Sha1 {
    uint32_t state[5];
    uint64_t length;
    uint8_t block[64];
    size_t used;

    Sha1();
    void update(const uint8_t* data, size_t n);
    void finish(uint8_t digest[SHA1_SIZE]);
};

void md5(const uint8_t* data, size_t n, uint8_t digest[MD5_SIZE]);
void sha1(const uint8_t* data, size_t n, uint8_t digest[SHA1_SIZE]);

enum class HashKind { md5, sha1 };

// Keyed HMAC with a 64-byte block (keys longer than a block are hashed first).  Writes 16 bytes
// for MD5, 20 for SHA-1.
void hmac(HashKind kind, const uint8_t* key, size_t key_length, const uint8_t* data, size_t n,
          uint8_t* digest);

// The default checksum: a 24-bit CRC (polynomial 864CFB) seeded with the data's length plus its
// first byte; 0 for empty data.
uint32_t crc24_sum(const uint8_t* data, size_t n);
// The plain CRC-24 register step over data, from any starting register value.
uint32_t crc24_update(uint32_t crc, const uint8_t* data, size_t n);

// The Internet checksum: one's complement of the folded one's-complement sum of big-endian
// 16-bit words; 65535 for empty data.
uint32_t tcp_checksum(const uint8_t* data, size_t n);

// A 32-bit hash that ignores letter case (A-Z and the Latin-1 letters), for hash tables.
uint32_t name_hash(const uint8_t* data, size_t n);

// CRC-32 as zip and PNG use it (reflected polynomial EDB88320); pass 0 to start.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);

// Adler-32 as zlib streams carry it; pass 1 to start.
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t n);

}  // namespace vemla
