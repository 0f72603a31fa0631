/*
 * Computes SHA-256 and MD5 digests incrementally and returns them as lower-case hex text. Update
 * passes input of any length to Feed, which cuts it into 64-byte blocks for the class's own
 * Compress, and Compress folds each block into state_. HexDigest has Pad push the closing block or
 * blocks through the same Compress, then writes out state_ byte by byte. Feed and Pad are shared
 * by both hashes; the classes differ in Compress, in state size and in byte order. Bytes must
 * arrive in order, and HexDigest comes last because padding changes state_.
 */
#include "checksum.h"

#include <algorithm>
#include <cstring>

namespace vektool {

namespace {

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers here
// pass constants from 2 to 25.
constexpr uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

constexpr uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

std::string Hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The high half of each byte goes first, so 0xa5 becomes "a5".
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Both take 64-byte blocks: whole blocks of the input go straight to
// Compress, the rest waits in pending.
template <typename Hash>
void Feed(Hash& hash, std::array<uint8_t, 64>& pending, size_t& pendingLength, uint64_t& totalLength,
          const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    totalLength += length;
    // A partly filled block must be completed before newer bytes are hashed, or the order would
    // break. With 60 bytes pending and 100 arriving, 4 complete the block, 64 are hashed directly
    // from the input and 32 are left pending.
    if (pendingLength != 0) {
        size_t take = std::min(length, 64 - pendingLength);
        std::memcpy(pending.data() + pendingLength, bytes, take);
        pendingLength += take;
        bytes += take;
        length -= take;
        // The input is used up here. Going on would reach the final copy, which resets
        // pendingLength to 0 and so loses the bytes gathered so far.
        if (pendingLength < 64)
            return;
        hash(pending.data());
        pendingLength = 0;
    }
    for (; length >= 64; bytes += 64, length -= 64)
        hash(bytes);
    // Fewer than 64 bytes remain, so pendingLength is below 64 whenever Feed returns. Pad relies
    // on that to have room for its first byte.
    std::memcpy(pending.data(), bytes, length);
    pendingLength = length;
}

// The padding of both: 0x80, zeros up to 56 bytes of a block, then the bit
// length in 8 bytes (big-endian for SHA-256, little-endian for MD5).
template <typename Hash>
void Pad(Hash& hash, std::array<uint8_t, 64>& pending, size_t pendingLength, uint64_t totalLength,
         bool bigEndian) {
    // Taken from the message length alone; the padding bytes added below are not counted.
    const uint64_t bits = totalLength * 8;
    pending[pendingLength++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes pending, the 0x80 makes 56 and
    // one block is enough; with 56 it makes 57, so this block is zero-filled and hashed, and the
    // length goes into a second one.
    if (pendingLength > 56) {
        std::memset(pending.data() + pendingLength, 0, 64 - pendingLength);
        hash(pending.data());
        pendingLength = 0;
    }
    std::memset(pending.data() + pendingLength, 0, 56 - pendingLength);
    // For a 3-byte message, bits is 24: big-endian order puts 0x18 in byte 63, little-endian order
    // in byte 56.
    for (int i = 0; i < 8; ++i)
        pending[56 + i] = static_cast<uint8_t>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
    hash(pending.data());
}

constexpr uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// MD5's additive constants floor(abs(sin(i + 1)) x 2^32) and its shift amounts.
constexpr uint32_t kMd5Round[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5Shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Compress(const uint8_t* block) {
    uint32_t w[64];
    // Building words from single bytes gives the same result on any host byte order and needs no
    // alignment of block. Widening to uint32_t before the shift keeps a high byte out of the sign
    // bit of int.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
               uint32_t{block[4 * i + 3]};
    // Each word depends on those 16, 15, 7 and 2 places back, so the array must be filled in
    // ascending order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        uint32_t choice = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choice + kSha256Round[i] + w[i];
        uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        // The variables shift down from h to a so that each copy reads its neighbour's old value;
        // t1 and t2 were computed beforehand from the unshifted set.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the previous state, not replacing it, chains each block to all those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::Update(const void* data, size_t length) {
    auto compress = [this](const uint8_t* block) { Compress(block); };
    Feed(compress, pending_, pendingLength_, totalLength_, data, length);
}

std::string Sha256::HexDigest() {
    auto compress = [this](const uint8_t* block) { Compress(block); };
    // Must run before state_ is read, as it compresses the remaining pending bytes.
    Pad(compress, pending_, pendingLength_, totalLength_, true);
    uint8_t digest[32];
    // Most significant byte first: a state word 0x6a09e667 would print as "6a09e667".
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    return Hex(digest, sizeof digest);
}

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Compress(const uint8_t* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
               uint32_t{block[4 * i + 3]} << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Each group of 16 steps has its own mixing function and its own order of message words. The
    // index formulas visit all 16 words once per group; steps 16, 17 and 18, for instance, read
    // words 1, 6 and 11.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Saves the old d, which becomes a only after the old a has been used in the sum for b.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kMd5Round[i] + m[g], kMd5Shift[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const void* data, size_t length) {
    auto compress = [this](const uint8_t* block) { Compress(block); };
    Feed(compress, pending_, pendingLength_, totalLength_, data, length);
}

std::string Md5::HexDigest() {
    auto compress = [this](const uint8_t* block) { Compress(block); };
    Pad(compress, pending_, pendingLength_, totalLength_, false);
    uint8_t digest[16];
    // Least significant byte first, unlike SHA-256: a state word 0x67452301 would print as
    // "01234567".
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    return Hex(digest, sizeof digest);
}

}  // namespace vektool
