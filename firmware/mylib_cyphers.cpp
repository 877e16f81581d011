#include "firmware/mylib_cyphers.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <random>

namespace quorvalix {
namespace {

constexpr char kAlignmentError[] = "Invalid crypted size, must be aligned to 8 bytes";

uint32_t LoadLe(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

void StoreLe(uint8_t* p, uint32_t w) {
    std::memcpy(p, &w, 4);
}

// Reads up to 8 bytes; fewer only at the end of the stream.
std::streamsize ReadBlock(std::istream& source, uint8_t block[8]) {
    source.read(reinterpret_cast<char*>(block), 8);
    std::streamsize got = source.gcount();
    if (got < 8) source.clear(source.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
    return got;
}

// Key material and the synchro come from the operating system's generator: a clock-seeded
// generator would let anyone who knows roughly when a key was made try every seed.
uint32_t SecureWord() {
    static thread_local std::random_device device;
    return device();
}

}  // namespace

TGOSTCrypt::TGOSTCrypt() {
    SetTable(H);
}

TGOSTCrypt::~TGOSTCrypt() {
    // Do not leave the key behind in freed memory.
    volatile uint32_t* k = K.data();
    for (size_t i = 0; i < K.size(); ++i)
        k[i] = 0;
}

void TGOSTCrypt::SetTable(const TGOSTTable& value) {
    H = value;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 16; ++j)
            H1[i][j] = (H[8 * i + j / 2] >> (4 * (j % 2))) & 15;
    for (int t = 0; t < 4; ++t)
        for (uint32_t x = 0; x < 256; ++x) {
            uint32_t v = uint32_t(H1[2 * t][x & 15]) | (uint32_t(H1[2 * t + 1][x >> 4]) << 4);
            fLookup[t][x] = std::rotl(v << (8 * t), 11);
        }
}

inline uint32_t TGOSTCrypt::F(uint32_t s) const {
    return fLookup[0][s & 255] ^ fLookup[1][(s >> 8) & 255] ^ fLookup[2][(s >> 16) & 255] ^
           fLookup[3][s >> 24];
}

// The basic step maps (N1, N2) to (F(N1 + X) xor N2, N1). Written as alternate updates of the two
// halves, after an even number of steps a holds N1 and b holds N2 again.
void TGOSTCrypt::Encrypt32(uint32_t& n1, uint32_t& n2) const {
    uint32_t a = n1, b = n2;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 8; i += 2) {
            b ^= F(a + K[i]);
            a ^= F(b + K[i + 1]);
        }
    for (int i = 7; i > 0; i -= 2) {
        b ^= F(a + K[i]);
        a ^= F(b + K[i - 1]);
    }
    // Final exchange of the halves.
    n1 = b;
    n2 = a;
}

void TGOSTCrypt::Decrypt32(uint32_t& n1, uint32_t& n2) const {
    uint32_t a = n1, b = n2;
    for (int i = 0; i < 8; i += 2) {
        b ^= F(a + K[i]);
        a ^= F(b + K[i + 1]);
    }
    for (int r = 0; r < 3; ++r)
        for (int i = 7; i > 0; i -= 2) {
            b ^= F(a + K[i]);
            a ^= F(b + K[i - 1]);
        }
    n1 = b;
    n2 = a;
}

void TGOSTCrypt::Imito16(uint32_t& m1, uint32_t& m2, uint32_t x1, uint32_t x2) const {
    uint32_t a = x1 ^ m1, b = x2 ^ m2;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 8; i += 2) {
            b ^= F(a + K[i]);
            a ^= F(b + K[i + 1]);
        }
    m1 = a;
    m2 = b;
}

// C = E(P) xor E(R); R becomes C.
void TGOSTCrypt::EncryptBlock(uint8_t block[8], uint32_t& r1, uint32_t& r2) const {
    uint32_t g1 = r1, g2 = r2;
    Encrypt32(g1, g2);
    uint32_t p1 = LoadLe(block), p2 = LoadLe(block + 4);
    Encrypt32(p1, p2);
    r1 = p1 ^ g1;
    r2 = p2 ^ g2;
    StoreLe(block, r1);
    StoreLe(block + 4, r2);
}

// P = D(C xor E(R)); R becomes C.
void TGOSTCrypt::DecryptBlock(uint8_t block[8], uint32_t& r1, uint32_t& r2) const {
    uint32_t g1 = r1, g2 = r2;
    Encrypt32(g1, g2);
    r1 = LoadLe(block);
    r2 = LoadLe(block + 4);
    uint32_t c1 = r1 ^ g1, c2 = r2 ^ g2;
    Decrypt32(c1, c2);
    StoreLe(block, c1);
    StoreLe(block + 4, c2);
}

uint32_t TGOSTCrypt::EncryptBuffer(const uint8_t* source, uint8_t* dest, uint32_t size, PGOSTDataBlock sync) {
    const TGOSTDataBlock& start = sync ? *sync : SY;
    uint32_t r1 = start.a(0), r2 = start.a(1);
    uint64_t left = size;
    uint32_t done = 0;
    for (uint64_t offset = 0; left > 0; offset += 8) {
        uint8_t block[8];
        std::memset(block, 0xFF, 8);
        const size_t n = size_t(std::min<uint64_t>(8, left));
        std::memcpy(block, source + offset, n);
        EncryptBlock(block, r1, r2);
        std::memcpy(dest + offset, block, n);
        left -= n;
        done += 8;
    }
    if (sync) {
        sync->set_a(0, r1);
        sync->set_a(1, r2);
    }
    return done;
}

void TGOSTCrypt::DecryptBuffer(const uint8_t* source, uint8_t* dest, uint32_t size, PGOSTDataBlock sync) {
    const TGOSTDataBlock& start = sync ? *sync : SY;
    uint32_t r1 = start.a(0), r2 = start.a(1);
    uint64_t left = size;
    for (uint64_t offset = 0; left > 0; offset += 8) {
        // A short final block (never produced by this system) is deciphered as if padded with 0xFF.
        uint8_t block[8];
        std::memset(block, 0xFF, 8);
        const size_t n = size_t(std::min<uint64_t>(8, left));
        std::memcpy(block, source + offset, n);
        DecryptBlock(block, r1, r2);
        std::memcpy(dest + offset, block, n);
        left -= n;
    }
    if (sync) {
        sync->set_a(0, r1);
        sync->set_a(1, r2);
    }
}

void TGOSTCrypt::Encrypt(std::istream& source, std::ostream& dest, PGOSTDataBlock sync) {
    const TGOSTDataBlock& start = sync ? *sync : SY;
    uint32_t r1 = start.a(0), r2 = start.a(1);
    for (;;) {
        uint8_t block[8];
        std::memset(block, 0xFF, 8);
        if (ReadBlock(source, block) == 0) break;
        EncryptBlock(block, r1, r2);
        dest.write(reinterpret_cast<const char*>(block), 8);
    }
    if (sync) {
        sync->set_a(0, r1);
        sync->set_a(1, r2);
    }
}

void TGOSTCrypt::Decrypt(std::istream& source, std::ostream& dest, PGOSTDataBlock sync) {
    const TGOSTDataBlock& start = sync ? *sync : SY;
    uint32_t r1 = start.a(0), r2 = start.a(1);
    for (;;) {
        uint8_t block[8];
        const std::streamsize got = ReadBlock(source, block);
        if (got == 0) break;
        if (got < 8) throw TCypherError(kAlignmentError);
        DecryptBlock(block, r1, r2);
        dest.write(reinterpret_cast<const char*>(block), 8);
    }
    if (sync) {
        sync->set_a(0, r1);
        sync->set_a(1, r2);
    }
}

void TGOSTCrypt::Imito(const uint8_t* source, uint32_t size, TGOSTDataBlock& i) {
    TGOSTDataBlock zero;
    Imito(source, size, zero, i);
}

void TGOSTCrypt::Imito(const uint8_t* source, uint32_t size, const TGOSTDataBlock& iSrc,
                       TGOSTDataBlock& iDst) {
    uint32_t m1 = iSrc.a(0), m2 = iSrc.a(1);
    uint32_t offset = 0;
    for (; size - offset >= 8; offset += 8)
        Imito16(m1, m2, LoadLe(source + offset), LoadLe(source + offset + 4));
    if (offset < size) {
        uint8_t block[8];
        std::memset(block, 0xFF, 8);
        std::memcpy(block, source + offset, size - offset);
        Imito16(m1, m2, LoadLe(block), LoadLe(block + 4));
    }
    iDst.set_a(0, m1);
    iDst.set_a(1, m2);
}

void TGOSTCrypt::GenerateKey() {
    for (auto& word : K)
        word = SecureWord();
}

void TGOSTCrypt::GenerateSynchro() {
    // Each half is r x 65536 + r' with r, r' in 0..65534, as the devices have always received.
    auto draw = [] { return SecureWord() % 65535; };
    const uint32_t r1 = draw(), r2 = draw(), r3 = draw(), r4 = draw();
    SY.set_a(0, r1 * 65536 + r2);
    SY.set_a(1, r3 * 65536 + r4);
}

void TGOSTCrypt::GenerateTable() {
    TGOSTTable table{};
    for (int row = 0; row < 8; ++row) {
        std::array<uint8_t, 16> perm;
        for (int j = 0; j < 16; ++j)
            perm[j] = uint8_t(j);
        // Fisher-Yates: a uniform permutation of 0..15 for each row.
        for (int j = 15; j > 0; --j)
            std::swap(perm[j], perm[SecureWord() % uint32_t(j + 1)]);
        for (int k = 0; k < 8; ++k)
            table[8 * row + k] = uint8_t(perm[2 * k] | (perm[2 * k + 1] << 4));
    }
    SetTable(table);
}

void TGOSTCrypt::GenerateAll() {
    GenerateKey();
    GenerateSynchro();
    GenerateTable();
}

void TEAEncrypt(std::array<uint32_t, 2>& block, const TEA_KEY& key) {
    constexpr uint32_t kDelta = 0x9E3779B9;
    uint32_t y = block[0], z = block[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += kDelta;
        y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
    }
    block[0] = y;
    block[1] = z;
}

uint32_t TEAResponse(uint32_t value, const TEA_KEY& key) {
    std::array<uint32_t, 2> block{value, value};
    TEAEncrypt(block, key);
    return block[0] ^ block[1];
}

}  // namespace quorvalix
