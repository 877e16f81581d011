#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvalix {

// An MD5 digest: words A, B, C, D, each stored little-endian; the bytes in memory order are the
// digest in the byte order of RFC 1321.
struct TMD5 {
    std::array<uint8_t, 16> v{};

    uint32_t Word(int i) const;  // 0: A, 1: B, 2: C, 3: D
    uint32_t A() const { return Word(0); }
    uint32_t B() const { return Word(1); }
    uint32_t C() const { return Word(2); }
    uint32_t D() const { return Word(3); }

    // 32 upper-case hexadecimal digits, byte 0 first.
    std::string ToHex() const;
    bool IsEqualTo(const TMD5& md5) const;
    // Needs exactly 32 characters, else fails with "Invalid MD5 hex string" and keeps the record;
    // each pair is read like HexToInt (digits up to the first other character).
    void FromHex(std::string_view hex);
};
static_assert(sizeof(TMD5) == 16);

class TMD5Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The running state of one digest; lives with its caller, allocates nothing.
struct TMD5Context {
    std::array<uint32_t, 4> State{};
    uint64_t BitCount = 0;
    std::array<uint8_t, 64> Buffer{};
    uint32_t BufferLen = 0;
};

void MD5Init(TMD5Context& ctx);
void MD5Update(TMD5Context& ctx, const void* data, uint32_t len);
void MD5Final(TMD5& digest, TMD5Context& ctx);
// Compresses ctx.Buffer into ctx.State.
void MD5Transform(TMD5Context& ctx);

// Convenience: the digest of one buffer.
TMD5 MD5Of(const void* data, size_t len);

}  // namespace quorvalix
