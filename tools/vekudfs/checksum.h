#pragma once

// The checksums 'export' prints of the image it writes: SHA-256 (FIPS 180-4)
// and MD5 (RFC 1321), fed the image's bytes in order, each giving the lower-case
// hexadecimal digest that sha256sum and md5sum print.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vektool {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t length);
    // The digest of everything fed so far; the object is spent afterwards.
    std::string HexDigest();

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

class Md5 {
public:
    Md5();
    void Update(const void* data, size_t length);
    // The digest of everything fed so far; the object is spent afterwards.
    std::string HexDigest();

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 4> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

}  // namespace vektool
