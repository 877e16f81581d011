/*
 * Checks the GOST 28147-89 cipher object TGOSTCrypt and the TEA functions against reference code
 * in the test itself and against fixed vectors. PackTable turns eight 16-entry substitution boxes
 * into the 64-byte table the cipher takes, and Configure loads that table together with a key. The
 * GostModes fixture draws a key and 1000 bytes from a fixed seed, sets a fixed synchro, and builds
 * expected chaining and imito results from ReferenceGost, which works nibble by nibble. gtest
 * builds a fresh fixture for each test, so a test that replaces the object's synchro affects no
 * other test.
 */
#include "firmware/mylib_cyphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

namespace quorvalix {
namespace {

// The "test" substitution boxes of GOST R 34.11-94 (id-GostR3411-94-TestParamSet, RFC 4357),
// S1 (bits 0..3) first.
constexpr uint8_t kTestSBoxes[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

// Two box entries per byte, low nibble first: byte 8*i+k holds entry 2k in bits 0..3 and entry
// 2k+1 in bits 4..7, so the first box's entries 4 and 10 give t[0] = 0xA4.
TGOSTTable PackTable(const uint8_t boxes[8][16]) {
    TGOSTTable t{};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 8; ++k)
            t[8 * i + k] = uint8_t(boxes[i][2 * k] | (boxes[i][2 * k + 1] << 4));
    return t;
}

// Straightforward GOST 28147-89 from the standard's text, nibble by nibble, as an independent
// reference for the modes built on the fast cipher.
struct ReferenceGost {
    // The eight 32-bit key words K0..K7, indexed by the schedules below.
    TGOSTKey k;
    // Points at the eight unpacked boxes; box i substitutes nibble i.
    const uint8_t (*s)[16];
    // Round function: add the key word modulo 2^32, pass each of the eight nibbles through its own
    // box, then rotate the 32-bit result left by 11.
    uint32_t Step(uint32_t n1, uint32_t x) const {
        uint32_t v = n1 + x, out = 0;
        for (int i = 0; i < 8; ++i)
            out |= uint32_t(s[i][(v >> (4 * i)) & 15]) << (4 * i);
        return (out << 11) | (out >> 21);
    }
    // Runs the given key-word schedule; `exchange` swaps the halves at the end (32-step cycles).
    void Run(uint32_t& n1, uint32_t& n2, const std::vector<int>& schedule, bool exchange) const {
        for (int idx : schedule) {
            // Feistel step: the new N1 is f(N1) xor N2, and the old N1 moves to N2.
            uint32_t t = Step(n1, k[idx]) ^ n2;
            n2 = n1;
            n1 = t;
        }
        if (exchange) std::swap(n1, n2);
    }
    // 32 key indices for encryption: K0..K7 three times, then K7..K0.
    static std::vector<int> EncSchedule() {
        std::vector<int> s;
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 8; ++i)
                s.push_back(i);
        for (int i = 7; i >= 0; --i)
            s.push_back(i);
        return s;
    }
    // 16 key indices for the imito, K0..K7 twice; RefImito runs them without the final exchange.
    static std::vector<int> MacSchedule() {
        std::vector<int> s;
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 8; ++i)
                s.push_back(i);
        return s;
    }
};

// GOST R 34.11-94, appendix A (also RFC 5831, section 7.3.1): the step-hash of the message
// "This is message, length=32 bytes" with H_in = 0 enciphers the four zero words of H_in with the
// keys K1..K4 under the test boxes, giving S1..S4. Keys are written as the words K0..K7 of the
// cipher (the appendix prints K7 first); results as (N1, N2) (the appendix prints N2 first).
struct BlockVector {
    TGOSTKey key;
    uint32_t n1, n2;
};
// Four key and result pairs, each from enciphering the block n1 = n2 = 0 as the test below does.
const BlockVector kHashAppendixVectors[] = {
    {{0x33206D54, 0x326C6568, 0x20657369, 0x626E7373, 0x79676120, 0x74746769, 0x65686573, 0x733D2C20},
     0x32BC0B1B,
     0x42ABBCCE},
    {{0x4D393320, 0x090D326C, 0x161A2065, 0x1D00626E, 0x06417967, 0x130E7474, 0x0D166568, 0x110C733D},
     0x5D9BCFFD,
     0x5203EBC8},
    {{0xF513B239, 0x3FA109F2, 0x3ABAE91A, 0x620C1DFF, 0xC7E1F941, 0x850013F1, 0x730DF216, 0x80B111F3},
     0x00FF0E28,
     0x8D345899},
    {{0xA18B0AEC, 0xA804C05E, 0xAC0CC5BA, 0xEE1D620C, 0xE7B8C7E1, 0xECE27A00, 0xFF1B73F2, 0xA0E2804E},
     0x0D2A562D,
     0xE7860419},
};

TGOSTCrypt& Configure(TGOSTCrypt& c, const TGOSTKey& key) {
    c.SetKey(key);
    c.SetTable(PackTable(kTestSBoxes));
    return c;
}

// Each vector also checks that Decrypt32 brings the result back to the zero block.
TEST(GostBlock, HashAppendixVectors) {
    for (const auto& v : kHashAppendixVectors) {
        TGOSTCrypt c;
        Configure(c, v.key);
        uint32_t n1 = 0, n2 = 0;
        c.Encrypt32(n1, n2);
        EXPECT_EQ(n1, v.n1);
        EXPECT_EQ(n2, v.n2);
        c.Decrypt32(n1, n2);
        EXPECT_EQ(n1, 0u);
        EXPECT_EQ(n2, 0u);
    }
}

class GostModes : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixed seed, so the key and the data are the same on every run.
        std::mt19937 rng(5);
        for (auto& w : key)
            w = uint32_t(rng());
        Configure(crypt, key);
        // The reference shares the key and the unpacked boxes, so both compute the same cipher.
        ref.k = key;
        ref.s = kTestSBoxes;
        sync.set_a(0, 0x01234567);
        sync.set_a(1, 0x89ABCDEF);
        crypt.SetSynchro(sync);
        plain.resize(1000);
        for (auto& b : plain)
            b = uint8_t(rng());
    }
    // The chaining mode from the reference cipher: C(i) = E(P(i)) xor E(C(i-1)), C(0) = synchro;
    // a short last block is padded with 0xFF and cut back.
    std::vector<uint8_t> RefEncrypt(const std::vector<uint8_t>& p) const {
        std::vector<uint8_t> out;
        // The chain starts from the synchro, which serves as C(0).
        uint32_t r1 = sync.a(0), r2 = sync.a(1);
        for (size_t off = 0; off < p.size(); off += 8) {
            uint8_t block[8];
            // The 0xFF fill pads a short final block before encryption.
            std::memset(block, 0xFF, 8);
            const size_t n = std::min<size_t>(8, p.size() - off);
            std::memcpy(block, p.data() + off, n);
            uint32_t g1 = r1, g2 = r2, p1, p2;
            std::memcpy(&p1, block, 4);
            std::memcpy(&p2, block + 4, 4);
            // E(C(i-1)); the full 8-byte chain value stays in r1, r2 even when fewer bytes are
            // emitted.
            ref.Run(g1, g2, ReferenceGost::EncSchedule(), true);
            ref.Run(p1, p2, ReferenceGost::EncSchedule(), true);
            r1 = p1 ^ g1;
            r2 = p2 ^ g2;
            std::memcpy(block, &r1, 4);
            std::memcpy(block + 4, &r2, 4);
            // Only the n real bytes are appended, so 13 input bytes give 13 output bytes.
            out.insert(out.end(), block, block + n);
        }
        return out;
    }
    TGOSTDataBlock RefImito(const std::vector<uint8_t>& p) const {
        // The state starts at zero, so empty input gives a zero imito.
        uint32_t m1 = 0, m2 = 0;
        for (size_t off = 0; off < p.size(); off += 8) {
            uint8_t block[8];
            std::memset(block, 0xFF, 8);
            std::memcpy(block, p.data() + off, std::min<size_t>(8, p.size() - off));
            uint32_t x1, x2;
            std::memcpy(&x1, block, 4);
            std::memcpy(&x2, block + 4, 4);
            // Each 0xFF-padded block is xored into the state before the 16-step schedule runs on
            // it.
            m1 ^= x1;
            m2 ^= x2;
            ref.Run(m1, m2, ReferenceGost::MacSchedule(), false);
        }
        TGOSTDataBlock out;
        out.set_a(0, m1);
        out.set_a(1, m2);
        return out;
    }

    TGOSTKey key{};
    TGOSTCrypt crypt;
    ReferenceGost ref{};
    TGOSTDataBlock sync;
    std::vector<uint8_t> plain;
};

TEST_F(GostModes, BufferFormsMatchReferenceAndInvert) {
    // The sizes cover empty input, part of a block, one exact block, a block and a part, two
    // blocks, and many blocks.
    for (size_t size : {0u, 1u, 7u, 8u, 13u, 16u, 1000u}) {
        const std::vector<uint8_t> p(plain.begin(), plain.begin() + std::ptrdiff_t(size));
        std::vector<uint8_t> c(size);
        // The return value is the padded length (size + 7) / 8 * 8, 16 for a size of 13, while c
        // holds only 13 bytes, as RefEncrypt does.
        EXPECT_EQ(crypt.EncryptBuffer(p.data(), c.data(), uint32_t(size)), uint32_t((size + 7) / 8 * 8));
        EXPECT_EQ(c, RefEncrypt(p)) << size;
        EXPECT_EQ(crypt.Synchro(), sync);  // never changed by the operations
        // Only whole-block sizes are decrypted, because undoing C = E(P) xor E(C(i-1)) needs the
        // whole last block, and a cut-back block has lost bytes.
        if (size % 8 == 0) {
            std::vector<uint8_t> back(size);
            crypt.DecryptBuffer(c.data(), back.data(), uint32_t(size));
            EXPECT_EQ(back, p);
            // Same pointer for input and output.
            crypt.DecryptBuffer(c.data(), c.data(), uint32_t(size));  // in place
            EXPECT_EQ(c, p);
        }
    }
    // A change in one plain block changes that cipher block and every later one, nothing before.
    std::vector<uint8_t> a(64), b(64);
    std::vector<uint8_t> changed = std::vector<uint8_t>(plain.begin(), plain.begin() + 64);
    crypt.EncryptBuffer(changed.data(), a.data(), 64);
    // Byte 20 lies in block 2 (bytes 16..23), so the first 16 bytes must match and blocks 2..7
    // must differ.
    changed[20] ^= 0x80;
    crypt.EncryptBuffer(changed.data(), b.data(), 64);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    for (int blk = 2; blk < 8; ++blk)
        EXPECT_FALSE(std::equal(a.begin() + 8 * blk, a.begin() + 8 * blk + 8, b.begin() + 8 * blk)) << blk;
}

TEST_F(GostModes, SyncContinuesTheChain) {
    std::vector<uint8_t> whole(1000), parts(1000);
    crypt.EncryptBuffer(plain.data(), whole.data(), 1000);
    TGOSTDataBlock chain = sync;
    // With a zero object synchro, only the chain passed in can reproduce whole.
    crypt.SetSynchro(TGOSTDataBlock{});  // the Sync argument wins over the object's synchro
    // 400 is a multiple of 8, so the split falls on a block edge.
    crypt.EncryptBuffer(plain.data(), parts.data(), 400, &chain);
    crypt.EncryptBuffer(plain.data() + 400, parts.data() + 400, 600, &chain);
    EXPECT_EQ(parts, whole);
    TGOSTDataBlock last;
    std::memcpy(last.b.data(), whole.data() + 992, 8);
    // After the last call the chain equals the final cipher block, bytes 992..999 of the 1000.
    EXPECT_EQ(chain, last);

    TGOSTDataBlock unchanged = sync;
    // A zero length returns 0 and leaves the chain as it was.
    EXPECT_EQ(crypt.EncryptBuffer(plain.data(), parts.data(), 0, &unchanged), 0u);
    EXPECT_EQ(unchanged, sync);

    // Decryption restarts from the synchro; 496 is again on a block edge.
    chain = sync;
    std::vector<uint8_t> back(1000);
    crypt.DecryptBuffer(whole.data(), back.data(), 496, &chain);
    crypt.DecryptBuffer(whole.data() + 496, back.data() + 496, 504, &chain);
    EXPECT_EQ(back, plain);
}

TEST_F(GostModes, StreamForms) {
    std::string thirteen(plain.begin(), plain.begin() + 13);
    std::istringstream in(thirteen);
    std::ostringstream out;
    crypt.Encrypt(in, out);
    // 13 bytes pad to two blocks, and the stream form writes all 16 bytes instead of cutting back
    // as the buffer form does.
    ASSERT_EQ(out.str().size(), 16u);
    std::vector<uint8_t> padded(plain.begin(), plain.begin() + 13);
    padded.insert(padded.end(), 3, 0xFF);
    const std::string cipher = out.str();
    EXPECT_EQ(std::vector<uint8_t>(cipher.begin(), cipher.end()), RefEncrypt(padded));

    std::istringstream cin(out.str());
    std::ostringstream back;
    crypt.Decrypt(cin, back);
    // The three 0xFF padding bytes come back with the data.
    EXPECT_EQ(back.str(), thirteen + "\xFF\xFF\xFF");

    // 13 enciphered bytes: the first block is written, then the alignment error; Sync untouched.
    std::istringstream shortIn(out.str().substr(0, 13));
    std::ostringstream partial;
    TGOSTDataBlock chain = sync;
    try {
        crypt.Decrypt(shortIn, partial, &chain);
        // Reached only if Decrypt did not throw.
        ADD_FAILURE();
    } catch (const TCypherError& e) {
        EXPECT_STREQ(e.what(), "Invalid crypted size, must be aligned to 8 bytes");
    }
    // The one whole block was decrypted and written before the error.
    EXPECT_EQ(partial.str(), thirteen.substr(0, 8));
    EXPECT_EQ(chain, sync);
}

TEST_F(GostModes, ImitoMatchesReference) {
    for (size_t size : {0u, 1u, 8u, 9u, 64u, 1000u}) {
        const std::vector<uint8_t> p(plain.begin(), plain.begin() + std::ptrdiff_t(size));
        TGOSTDataBlock m;
        crypt.Imito(p.data(), uint32_t(size), m);
        EXPECT_EQ(m, RefImito(p)) << size;
    }
    TGOSTDataBlock zero, one, padded;
    crypt.Imito(plain.data(), 0, zero);
    EXPECT_EQ(zero.u64(), 0u);
    // One byte is padded with seven 0xFF bytes, so it must give the same imito as this explicit
    // eight-byte block.
    const uint8_t b = 0x5A, eight[8] = {0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    crypt.Imito(&b, 1, one);
    crypt.Imito(eight, 8, padded);
    EXPECT_EQ(one, padded);
    // The start value continues a computation.
    TGOSTDataBlock first, cont, whole;
    // 400 is a multiple of 8, so first is the exact state at the split.
    crypt.Imito(plain.data(), 400, first);
    // The four-argument form starts from first instead of from zero.
    crypt.Imito(plain.data() + 400, 600, first, cont);
    crypt.Imito(plain.data(), 1000, whole);
    EXPECT_EQ(cont, whole);
}

TEST(GostTable, RoundTripAndGenerators) {
    TGOSTCrypt c;
    const TGOSTTable t = PackTable(kTestSBoxes);
    c.SetTable(t);
    EXPECT_EQ(c.Table(), t);

    // A fresh object substitutes by 0 and still runs: every round function is then 0, so the 32
    // rounds only exchange the halves, 31 times.
    TGOSTCrypt blank;
    uint32_t n1 = 1, n2 = 2;
    blank.Encrypt32(n1, n2);
    EXPECT_EQ(n1, 2u);
    EXPECT_EQ(n2, 1u);

    // Each generated row must hold a permutation of 0..15 in its 16 nibbles, which the counts
    // check by requiring every value exactly once.
    c.GenerateAll();
    for (int row = 0; row < 8; ++row) {
        std::array<int, 16> seen{};
        for (int k = 0; k < 8; ++k) {
            ++seen[c.Table()[8 * row + k] & 15];
            ++seen[c.Table()[8 * row + k] >> 4];
        }
        for (int v : seen)
            EXPECT_EQ(v, 1) << "row " << row << " is not a permutation";
    }
    // Over twenty draws, neither 16-bit half of either synchro word may be 0xFFFF.
    for (int i = 0; i < 20; ++i) {
        c.GenerateSynchro();
        for (int half = 0; half < 2; ++half) {
            EXPECT_NE(c.Synchro().a(half) >> 16, 0xFFFFu);
            EXPECT_NE(c.Synchro().a(half) & 0xFFFF, 0xFFFFu);
        }
    }
    TGOSTCrypt other;
    other.GenerateKey();
    c.GenerateKey();
    // Two separately generated keys must differ.
    EXPECT_NE(c.Key(), other.Key());
}

// Wheeler & Needham, "TEA, a Tiny Encryption Algorithm" (FSE 1994): the published routine.
void ReferenceTea(uint32_t* v, const uint32_t* k) {
    // 32 cycles; sum grows by delta before each cycle, then y is updated from z and z from the new
    // y.
    uint32_t y = v[0], z = v[1], sum = 0, delta = 0x9e3779b9, n = 32;
    while (n-- > 0) {
        sum += delta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
}

TEST(Tea, MatchesReferenceAndKnownVector) {
    // All-zero key and block: 41EA3A0A 94BAA940, the commonly published TEA vector.
    std::array<uint32_t, 2> zero{0, 0};
    TEAEncrypt(zero, TEA_KEY{});
    EXPECT_EQ(zero[0], 0x41EA3A0Au);
    EXPECT_EQ(zero[1], 0x94BAA940u);
    // With value 0, the response is the xor of the two halves of the encrypted (0, 0) block.
    EXPECT_EQ(TEAResponse(0, TEA_KEY{}), 0x41EA3A0Au ^ 0x94BAA940u);

    // Fixed seed; 200 random keys and blocks are each compared with the reference routine.
    std::mt19937 rng(7);
    auto r = [&rng] { return uint32_t(rng()); };
    for (int i = 0; i < 200; ++i) {
        TEA_KEY key{r(), r(), r(), r()};
        std::array<uint32_t, 2> block{r(), r()};
        uint32_t ref[2] = {block[0], block[1]};
        ReferenceTea(ref, key.data());
        TEAEncrypt(block, key);
        EXPECT_EQ(block[0], ref[0]);
        EXPECT_EQ(block[1], ref[1]);
        const uint32_t value = r();
        // TEAResponse(value, key) must equal the xor of the halves after encrypting the block
        // (value, value).
        uint32_t pair[2] = {value, value};
        ReferenceTea(pair, key.data());
        EXPECT_EQ(TEAResponse(value, key), pair[0] ^ pair[1]);
    }
}

}  // namespace
}  // namespace quorvalix
