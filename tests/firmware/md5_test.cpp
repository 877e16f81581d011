#include "firmware/mylib_md5.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace quorvalix {
namespace {

// RFC 1321, appendix A.5 "Test suite".
struct Md5Case {
    std::string message;
    const char* digest;
};
const Md5Case kRfc1321Suite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5, Rfc1321SuiteWholeAndInPieces) {
    for (const auto& c : kRfc1321Suite) {
        EXPECT_EQ(MD5Of(c.message.data(), c.message.size()).ToHex(), c.digest) << c.message;
        // Every split point: pieces give the digest of the whole.
        for (size_t split = 0; split <= c.message.size(); ++split) {
            TMD5Context ctx;
            MD5Init(ctx);
            MD5Update(ctx, c.message.data(), uint32_t(split));
            MD5Update(ctx, c.message.data() + split, uint32_t(c.message.size() - split));
            TMD5 d;
            MD5Final(d, ctx);
            ASSERT_EQ(d.ToHex(), c.digest) << c.message << " split at " << split;
        }
    }
}

// Lengths around the padding boundaries (55/56/63/64/65), checked against the byte-at-a-time
// feed so that the buffered and the direct block paths agree; then the final context is wiped.
TEST(Md5, PaddingBoundariesAndWipe) {
    std::vector<uint8_t> data(200);
    std::iota(data.begin(), data.end(), uint8_t(1));
    for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        TMD5Context ctx;
        MD5Init(ctx);
        for (size_t i = 0; i < len; ++i)
            MD5Update(ctx, &data[i], 1);
        TMD5 bytewise;
        MD5Final(bytewise, ctx);
        EXPECT_EQ(MD5Of(data.data(), len).ToHex(), bytewise.ToHex()) << len;
        EXPECT_EQ(ctx.BitCount, 0u);
        EXPECT_EQ(ctx.State[0], 0u);
        EXPECT_EQ(ctx.BufferLen, 0u);
    }
    // A million 'a' (the classic long-message check).
    const std::string million(1000000, 'a');
    EXPECT_EQ(MD5Of(million.data(), million.size()).ToHex(), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(Md5, GapLeftOutEqualsDigestOfRemainder) {
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, image.data(), 512);
    MD5Update(ctx, image.data() + 528, uint32_t(image.size() - 528));
    TMD5 gap;
    MD5Final(gap, ctx);
    std::vector<uint8_t> without(image.begin(), image.begin() + 512);
    without.insert(without.end(), image.begin() + 528, image.end());
    EXPECT_TRUE(gap.IsEqualTo(MD5Of(without.data(), without.size())));
}

TEST(Md5, TextForm) {
    const TMD5 abc = MD5Of("abc", 3);
    EXPECT_EQ(abc.v[0], 0x90);  // byte 0 is the low byte of A
    EXPECT_EQ(abc.A(), 0x98500190u);

    TMD5 back;
    back.FromHex(abc.ToHex());
    EXPECT_TRUE(back.IsEqualTo(abc));
    TMD5 lower;
    lower.FromHex("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(lower.IsEqualTo(abc));

    for (const char* bad : {"900150983CD24FB0D6963F7D28E17F7", "900150983CD24FB0D6963F7D28E17F722", ""}) {
        TMD5 kept = abc;
        try {
            kept.FromHex(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const TMD5Error& e) {
            EXPECT_STREQ(e.what(), "Invalid MD5 hex string");
        }
        EXPECT_TRUE(kept.IsEqualTo(abc));
    }

    // Non-hexadecimal characters end a pair's number without an error.
    TMD5 odd;
    odd.FromHex("1ZZ1" + std::string(28, '0'));
    EXPECT_EQ(odd.v[0], 1);
    EXPECT_EQ(odd.v[1], 0);
}

}  // namespace
}  // namespace quorvalix
