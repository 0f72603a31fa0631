/*
 * Compares the SHA-256 and MD5 classes with known digests. Each input is hashed twice with fresh
 * objects, first in one Update and then in pieces of changing length, and both ways must give the
 * same text. A fault in carrying a partly filled block from one Update to the next would show only
 * in the second.
 */
#include "checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace vektool {

namespace {

// One input with its expected digests, written as the lower-case hex that HexDigest is compared
// with.
struct Vector {
    std::string input;
    const char* sha256;
    const char* md5;
};

// FIPS 180-4 and RFC 1321 examples, and inputs that end at and across the
// 56-byte edge of the padding.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e", "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(ChecksumTest, KnownDigestsWhetherFedAtOnceOrInUnevenPieces) {
    for (const Vector& vector : kVectors) {
        Sha256 sha;
        Md5 md5;
        sha.Update(vector.input.data(), vector.input.size());
        md5.Update(vector.input.data(), vector.input.size());
        EXPECT_EQ(sha.HexDigest(), vector.sha256) << vector.input.size() << " bytes";
        EXPECT_EQ(md5.HexDigest(), vector.md5) << vector.input.size() << " bytes";

        Sha256 shaInPieces;
        Md5 md5InPieces;
        // Pieces run 1, 4, 13, 40, 121, 102 and so on; the + 1 keeps them from reaching 0, which
        // would stall the loop. For "abc" the lengths are 1 and then min(4, 2) = 2. The empty
        // input skips the loop, so its digest is taken without any Update.
        for (size_t at = 0, piece = 1; at < vector.input.size(); at += piece, piece = piece * 3 % 131 + 1) {
            size_t length = std::min(piece, vector.input.size() - at);
            shaInPieces.Update(vector.input.data() + at, length);
            md5InPieces.Update(vector.input.data() + at, length);
        }
        EXPECT_EQ(shaInPieces.HexDigest(), vector.sha256) << vector.input.size() << " bytes in pieces";
        EXPECT_EQ(md5InPieces.HexDigest(), vector.md5) << vector.input.size() << " bytes in pieces";
    }
}

}  // namespace

}  // namespace vektool
