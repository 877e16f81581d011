#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <stdexcept>

namespace quorvalix {

// GOST 28147-89 key: words K0..K7, each stored little-endian.
using TGOSTKey = std::array<uint32_t, 8>;

// Packed substitution table: row i serves the i-th 4-bit group of a word (row 0: bits 0..3);
// byte k of a row holds entry 2k in its low nibble and entry 2k+1 in its high nibble.
using TGOSTTable = std::array<uint8_t, 64>;

// One 64-bit cipher block; the cipher reads bytes 0..3 as N1 and bytes 4..7 as N2 (little-endian).
struct TGOSTDataBlock {
    std::array<uint8_t, 8> b{};

    uint32_t a(int i) const {
        uint32_t w;
        std::memcpy(&w, b.data() + 4 * i, 4);
        return w;  // the targets are little-endian, as is the block's layout
    }
    void set_a(int i, uint32_t w) { std::memcpy(b.data() + 4 * i, &w, 4); }
    uint64_t u64() const {
        uint64_t v;
        std::memcpy(&v, b.data(), 8);
        return v;
    }
    void set_u64(uint64_t v) { std::memcpy(b.data(), &v, 8); }
    void Clear() { b.fill(0); }
    bool operator==(const TGOSTDataBlock&) const = default;
};
static_assert(sizeof(TGOSTDataBlock) == 8);
static_assert(std::endian::native == std::endian::little, "block views assume a little-endian host");

using PGOSTDataBlock = TGOSTDataBlock*;

// Raised by the stream form of Decrypt on a source whose length is not a multiple of 8.
class TCypherError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// GOST 28147-89 with the system's chaining mode: C(i) = E(P(i)) xor E(C(i-1)), C(0) = synchro,
// and the standard's imito. Holds no key of its own; the user sets Key and Table.
class TGOSTCrypt {
  public:
    TGOSTCrypt();
    ~TGOSTCrypt();
    TGOSTCrypt(const TGOSTCrypt&) = delete;
    TGOSTCrypt& operator=(const TGOSTCrypt&) = delete;

    // Streams: the output is the input rounded up to 8 bytes, a partial last block padded with 0xFF.
    void Encrypt(std::istream& source, std::ostream& dest, PGOSTDataBlock sync = nullptr);
    // Fails with "Invalid crypted size, must be aligned to 8 bytes" after writing the whole blocks
    // ahead of a short one; Sync is then not written back.
    void Decrypt(std::istream& source, std::ostream& dest, PGOSTDataBlock sync = nullptr);

    // Source and dest may be the same buffer. Returns size rounded up to a multiple of 8.
    uint32_t EncryptBuffer(const uint8_t* source, uint8_t* dest, uint32_t size,
                           PGOSTDataBlock sync = nullptr);
    void DecryptBuffer(const uint8_t* source, uint8_t* dest, uint32_t size, PGOSTDataBlock sync = nullptr);

    // 64-bit imito; a final partial block is completed with 0xFF bytes.
    void Imito(const uint8_t* source, uint32_t size, TGOSTDataBlock& i);
    void Imito(const uint8_t* source, uint32_t size, const TGOSTDataBlock& iSrc, TGOSTDataBlock& iDst);

    // Non-cryptographic generators; see the source for the key and table generators.
    void GenerateKey();
    void GenerateSynchro();
    void GenerateTable();
    void GenerateAll();

    const TGOSTKey& Key() const { return K; }
    void SetKey(const TGOSTKey& key) { K = key; }
    const TGOSTTable& Table() const { return H; }
    void SetTable(const TGOSTTable& value);
    const TGOSTDataBlock& Synchro() const { return SY; }
    void SetSynchro(const TGOSTDataBlock& value) { SY = value; }

    // The bare 32-step cycles on (N1, N2), exposed for tests and benchmarks.
    void Encrypt32(uint32_t& n1, uint32_t& n2) const;
    void Decrypt32(uint32_t& n1, uint32_t& n2) const;

  private:
    uint32_t F(uint32_t s) const;
    void Imito16(uint32_t& m1, uint32_t& m2, uint32_t x1, uint32_t x2) const;
    void EncryptBlock(uint8_t block[8], uint32_t& r1, uint32_t& r2) const;
    void DecryptBlock(uint8_t block[8], uint32_t& r1, uint32_t& r2) const;

    TGOSTKey K{};
    TGOSTTable H{};
    std::array<std::array<uint8_t, 16>, 8> H1{};
    TGOSTDataBlock SY{};
    // H1 folded into four byte-wide tables with the 11-bit rotation applied, so that one basic
    // step is four lookups instead of eight.
    std::array<std::array<uint32_t, 256>, 4> fLookup{};
};

// TEA key words k0..k3.
using TEA_KEY = std::array<uint32_t, 4>;

// TEA encipherment (32 cycles) of the block Y = block[0], Z = block[1], in place.
void TEAEncrypt(std::array<uint32_t, 2>& block, const TEA_KEY& key);
// Y xor Z of the TEA encipherment of the block (value, value).
uint32_t TEAResponse(uint32_t value, const TEA_KEY& key);

}  // namespace quorvalix
