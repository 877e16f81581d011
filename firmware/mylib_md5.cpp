#include "firmware/mylib_md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/mylib_strings.h"

namespace quorvalix {
namespace {

constexpr uint32_t kInit[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// RFC 1321: T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The round function of each of the four rounds, and where its message word comes from.
template <int Round>
inline uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (Round == 0) return d ^ (b & (c ^ d));  // F = (b & c) | (~b & d)
    if constexpr (Round == 1) return c ^ (d & (b ^ c));  // G = (b & d) | (c & ~d)
    if constexpr (Round == 2) return b ^ c ^ d;          // H
    if constexpr (Round == 3) return c ^ (b | ~d);       // I
}

template <int Round, int S0, int S1, int S2, int S3>
inline void DoRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16]) {
    constexpr int kStart[4] = {0, 1, 5, 0};
    constexpr int kStride[4] = {1, 5, 3, 7};
    constexpr int kShift[4] = {S0, S1, S2, S3};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const int k = (kStart[Round] + kStride[Round] * i) & 15;
        const uint32_t t = a + Mix<Round>(b, c, d) + x[k] + kT[16 * Round + i];
        const uint32_t r = b + std::rotl(t, kShift[i & 3]);
        a = d;
        d = c;
        c = b;
        b = r;
    }
}

void Compress(uint32_t state[4], const uint8_t* block) {
    uint32_t x[16];
    std::memcpy(x, block, 64);  // little-endian words on a little-endian host
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    DoRound<0, 7, 12, 17, 22>(a, b, c, d, x);
    DoRound<1, 5, 9, 14, 20>(a, b, c, d, x);
    DoRound<2, 4, 11, 16, 23>(a, b, c, d, x);
    DoRound<3, 6, 10, 15, 21>(a, b, c, d, x);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Wipe(TMD5Context& ctx) {
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        p[i] = 0;
}

}  // namespace

uint32_t TMD5::Word(int i) const {
    uint32_t w;
    std::memcpy(&w, v.data() + 4 * i, 4);
    return w;
}

std::string TMD5::ToHex() const {
    std::string text;
    text.reserve(32);
    for (uint8_t b : v)
        text += ByteToHex(b);
    return text;
}

bool TMD5::IsEqualTo(const TMD5& md5) const {
    return A() == md5.A() && B() == md5.B() && C() == md5.C() && D() == md5.D();
}

void TMD5::FromHex(std::string_view hex) {
    if (hex.size() != 32) throw TMD5Error("Invalid MD5 hex string");
    for (size_t i = 0; i < 16; ++i)
        v[i] = uint8_t(HexToInt(hex.substr(2 * i, 2)));
}

void MD5Init(TMD5Context& ctx) {
    Wipe(ctx);
    for (int i = 0; i < 4; ++i)
        ctx.State[i] = kInit[i];
}

void MD5Transform(TMD5Context& ctx) {
    Compress(ctx.State.data(), ctx.Buffer.data());
}

void MD5Update(TMD5Context& ctx, const void* data, uint32_t len) {
    ctx.BitCount += uint64_t(len) * 8;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Fill a partly used buffer first; then whole blocks straight from the caller's memory.
    if (ctx.BufferLen > 0) {
        const uint32_t n = std::min<uint32_t>(64 - ctx.BufferLen, len);
        std::memcpy(ctx.Buffer.data() + ctx.BufferLen, p, n);
        ctx.BufferLen += n;
        p += n;
        len -= n;
        if (ctx.BufferLen < 64) return;
        MD5Transform(ctx);
        ctx.BufferLen = 0;
    }
    for (; len >= 64; p += 64, len -= 64)
        Compress(ctx.State.data(), p);
    if (len > 0) {
        std::memcpy(ctx.Buffer.data(), p, len);
        ctx.BufferLen = len;
    }
}

void MD5Final(TMD5& digest, TMD5Context& ctx) {
    ctx.Buffer[ctx.BufferLen++] = 0x80;
    if (ctx.BufferLen > 56) {
        std::memset(ctx.Buffer.data() + ctx.BufferLen, 0, 64 - ctx.BufferLen);
        MD5Transform(ctx);
        ctx.BufferLen = 0;
    }
    std::memset(ctx.Buffer.data() + ctx.BufferLen, 0, 56 - ctx.BufferLen);
    std::memcpy(ctx.Buffer.data() + 56, &ctx.BitCount, 8);
    MD5Transform(ctx);
    std::memcpy(digest.v.data(), ctx.State.data(), 16);
    Wipe(ctx);
}

TMD5 MD5Of(const void* data, size_t len) {
    TMD5Context ctx;
    MD5Init(ctx);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        const uint32_t n = uint32_t(std::min<size_t>(len, 0x40000000));
        MD5Update(ctx, p, n);
        p += n;
        len -= n;
    }
    TMD5 digest;
    MD5Final(digest, ctx);
    return digest;
}

}  // namespace quorvalix
