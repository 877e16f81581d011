/*
 * Tests the firmware container: a plain image is built from Intel HEX text, padded to the image
 * size, digested and identified from its descriptor, then enciphered with a seeded key and table,
 * written as JSON, read back and deciphered. SetUp derives a reproducible key and substitution
 * table from one fixed seed. MakePlain writes a two-part HEX file into the fixture's temporary
 * directory and loads it, so every fixture test starts from the same image. The remaining tests
 * cover how tampering, malformed JSON, a broken HEX file and an empty container fail, and whether
 * the carried resource document loads and deciphers.
 */
#include "firmware/velto_at32_firmware.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <sstream>

#include "firmware/gost_key_file.h"
#include "firmware/mylib_intel_hex.h"
#include "platform/base64.h"

namespace quorvalix {
namespace {

using nlohmann::json;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps CR LF bytes intact, which the JSON layout checks depend on.
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& text) {
    // Truncation matters because the same names (bad.json, big.json) are rewritten case after case
    // and must hold only the new text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Intel HEX text for `data` at `address` (extended linear records, 16-byte data records).
std::string HexFor(uint32_t address, const std::vector<uint8_t>& data) {
    std::string text;
    // The upper half of a 32-bit address is at most 0xFFFF, so it never equals ~0u; this forces an
    // extended linear address record before the first data record.
    uint32_t segment = ~0u;
    auto record = [&](uint8_t type, uint16_t addr, const uint8_t* p, size_t n) {
        text += IntelHexRecord(type, addr, {p, n}) + "\n";
    };
    for (size_t off = 0; off < data.size(); off += 16) {
        const uint32_t a = address + uint32_t(off);
        // A type 04 record is emitted whenever the upper 16 bits change. For 0x08010000 the
        // segment is 0x0801, written as bytes {0x08, 0x01}.
        if ((a >> 16) != segment) {
            segment = a >> 16;
            const uint8_t ela[2] = {uint8_t(segment >> 8), uint8_t(segment)};
            record(4, 0, ela, 2);
        }
        // The record's address field holds only the low 16 bits of the address, and min() shortens
        // the last record to what remains of data.
        record(0, uint16_t(a), data.data() + off, std::min<size_t>(16, data.size() - off));
    }
    // The type 01 end-of-file record closes the text; MakePlain strips it from the first part.
    record(1, 0, nullptr, 0);
    return text;
}

class FirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The key words and then the table rows all draw from one seeded generator, so both come
        // out the same on every run, and reordering these loops would change them.
        std::mt19937 rng(42);
        for (auto& w : key)
            w = uint32_t(rng());
        // Each of the 8 rows is a shuffled permutation of 0..15, packed two nibbles per byte with
        // the even index in the low nibble. That gives 8 bytes per row, 64 in all.
        for (int row = 0; row < 8; ++row) {
            std::array<uint8_t, 16> p;
            std::iota(p.begin(), p.end(), uint8_t(0));
            std::shuffle(p.begin(), p.end(), rng);
            for (int k = 0; k < 8; ++k)
                table[8 * row + k] = uint8_t(p[2 * k] | (p[2 * k + 1] << 4));
        }
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    // A plain container made from HEX: 100 KB of data from the flash base, descriptor set.
    TVeltoAT32Firmware MakePlain() {
        // Seed 1 makes the 100000 image bytes, and hence the expected digest in the next test, the
        // same on every run.
        std::vector<uint8_t> data(100000);
        std::mt19937 rng(1);
        for (auto& b : data)
            b = uint8_t(rng());
        const uint16_t ids[4] = {4644, 61440, 1, 18};
        // The four ids are stored little-endian at offsets 528..535 in the order vendor, product,
        // hardware version, firmware version. For example, 4644 = 0x1224 is stored as 0x24, 0x12.
        for (int i = 0; i < 4; ++i) {
            data[528 + 2 * i] = uint8_t(ids[i]);
            data[529 + 2 * i] = uint8_t(ids[i] >> 8);
        }
        // Data below the base must not reach the image.
        std::string hex = HexFor(0x08010000, std::vector<uint8_t>(64, 0x11));
        // rfind locates the first part's end-of-file record, and erase removes it together with
        // its newline, so reading continues into the second part.
        hex.erase(hex.rfind(":00000001FF"));
        // The 64 bytes of 0x11 sit below kFlashBase; the first test checks that none of them
        // appear at image offset 0.
        WriteAll(Path("in.hex"), hex + HexFor(TVeltoAT32Firmware::kFlashBase, data));
        TVeltoAT32Firmware fw;
        fw.LoadFromHex(Path("in.hex"));
        return fw;
    }

    QTemporaryDir dir;
    TGOSTKey key{};
    TGOSTTable table{};
};

TEST_F(FirmwareTest, HexImageIsPaddedDigestedAndIdentified) {
    const auto fw = MakePlain();
    // 262144 bytes (256 KiB) is the padded image size, whatever the amount of HEX data.
    ASSERT_EQ(fw.Binary().size(), 262144u);
    // Every byte past the 100000 supplied ones is 0xFF fill, up to the last.
    EXPECT_EQ(fw.Binary()[100000], 0xFF);
    EXPECT_EQ(fw.Binary().back(), 0xFF);
    EXPECT_NE(fw.Binary()[0], 0x11);
    EXPECT_TRUE(fw.CheckMD5());
    EXPECT_EQ(fw.idVendor(), 4644);
    EXPECT_EQ(fw.idProduct(), 61440);
    EXPECT_EQ(fw.HardwareVersion(), 1);
    EXPECT_EQ(fw.FirmwareVersion(), 18);
    EXPECT_FALSE(fw.Crypted());
    // The stored digest and a freshly calculated one agree on a newly loaded plain image.
    EXPECT_TRUE(fw.MD5().IsEqualTo(fw.CalculateMD5()));
}

// The digest sits at bytes 512..527 of the plain image and covers all the other bytes. The
// expected value is md5sum's of this image with those 16 bytes cut out, computed outside the
// program; the bytes just before the digest are those of the HEX file.
TEST_F(FirmwareTest, DigestSitsAtOffset512AndCoversTheRestOfTheImage) {
    const auto fw = MakePlain();
    const auto& image = fw.Binary();
    ASSERT_EQ(image.size(), 262144u);
    std::string digest;
    for (size_t i = 512; i < 528; ++i) {
        char text[3];
        // %02x gives two lowercase hex digits per byte; the buffer of 3 leaves room for the
        // terminating zero.
        std::snprintf(text, sizeof text, "%02x", image[i]);
        digest += text;
    }
    EXPECT_EQ(digest, "8e838703a134324eb8455ecfacdb1cc2");
    const std::vector<uint8_t> before{0xD4, 0xB9, 0x23, 0xA9, 0x51, 0x02, 0xD5, 0x5D, 0xA4, 0x6D, 0x2E, 0x50};
    // Offsets 500..511 are untouched bytes of the seeded data, so the digest writer must not shift
    // its neighbours.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 500, image.begin() + 512), before);
    EXPECT_EQ(image[528], 0x24);  // the descriptor follows the digest
}

TEST_F(FirmwareTest, PackWriteLoadDecryptRoundTrip) {
    auto fw = MakePlain();
    // The key and table have to be set before Encrypt.
    fw.SetGostKey(key, table);
    fw.Encrypt();
    ASSERT_TRUE(fw.Crypted());
    fw.SaveToJson(Path("doc.json"));

    // The written form: one compact line with CR LF, "/" escaped, members in order.
    const std::string text = ReadAll(Path("doc.json"));
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The only newline is the final one, so the whole document sits on a single line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(text.find(" "), std::string::npos);
    EXPECT_EQ(
        text.rfind(
            "{\"idVendor\":4644,\"idProduct\":61440,\"HardwareVersion\":1,\"FirmwareVersion\":18,\"MD5\":\"",
            0),
        0u);
    // An escaped CR LF must occur inside some string value, as between the Base64 lines of an
    // image.
    EXPECT_NE(text.find("\\r\\n"), std::string::npos);
    // Every '/' must follow a backslash. text[i - 1] is always valid here because the text starts
    // with '{'.
    for (size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 1))
        ASSERT_EQ(text[i - 1], '\\');

    TVeltoAT32Firmware back;
    back.LoadFromJson(Path("doc.json"));
    EXPECT_TRUE(back.Crypted());
    // A loaded enciphered document has no plain image until Decrypt runs.
    EXPECT_TRUE(back.Binary().empty());
    EXPECT_TRUE(std::ranges::equal(back.CryptedBinary(), fw.CryptedBinary()));
    EXPECT_EQ(back.Checksum(), fw.Checksum());
    EXPECT_EQ(back.Synchro(), fw.Synchro());
    EXPECT_TRUE(back.MD5().IsEqualTo(fw.MD5()));
    EXPECT_EQ(back.FirmwareVersion(), 18);
    std::ostringstream crypted;
    back.SaveCryptedToStream(crypted);
    // The enciphered image keeps the full 262144-byte size.
    EXPECT_EQ(crypted.str().size(), 262144u);

    back.SetGostKey(key, table);
    back.Decrypt();
    EXPECT_TRUE(std::ranges::equal(back.Binary(), fw.Binary()));
    EXPECT_TRUE(back.CheckMD5());
}

TEST_F(FirmwareTest, TamperingIsCaught) {
    auto fw = MakePlain();
    fw.SetGostKey(key, table);
    fw.Encrypt();
    fw.SaveToJson(Path("doc.json"));
    const json doc = json::parse(ReadAll(Path("doc.json")));

    // The document is taken by value so that each case can edit its own copy; the container is
    // returned so its deciphered image can be inspected.
    auto decryptWith = [&](json d, TGOSTKey k, TGOSTTable t) {
        TVeltoAT32Firmware c;
        c.LoadFromJson(d);
        c.SetGostKey(k, t);
        c.Decrypt();
        return c;
    };
    auto expectChecksumError = [&](const json& d, const TGOSTKey& k, const TGOSTTable& t, const char* what) {
        try {
            decryptWith(d, k, t);
            // This line is reached only if Decrypt accepted the altered input.
            ADD_FAILURE() << what;
        } catch (const TVeltoAT32FirmwareError& e) {
            EXPECT_STREQ(e.what(), "Invalid checksum") << what;
        }
    };
    // One byte of the enciphered image.
    {
        std::vector<uint8_t> bytes(fw.CryptedBinary().begin(), fw.CryptedBinary().end());
        // Offset 123456 lies in the 0xFF fill past the supplied data, which shows the checksum
        // covers the padding as well.
        bytes[123456] ^= 1;
        TVeltoAT32Firmware c;
        c.LoadFromJson(doc);
        json d = doc;
        d["Binary"] = platform::EncodeBase64Lines(bytes);
        expectChecksumError(d, key, table, "image byte");
    }
    {
        json d = doc;
        // Only bit 40 of the stored checksum is flipped.
        d["Checksum"] = doc["Checksum"].get<uint64_t>() ^ (1ull << 40);
        expectChecksumError(d, key, table, "checksum");
    }
    {
        TGOSTKey k = key;
        // A single bit is flipped in the last key word.
        k[7] ^= 0x100;
        expectChecksumError(doc, k, table, "key");
        TGOSTTable t = table;
        // Swapping two table bytes alters the substitution while keeping the same byte values.
        std::swap(t[10], t[11]);
        expectChecksumError(doc, key, t, "table");
    }
    // A failed Decrypt leaves the container as it was.
    {
        TVeltoAT32Firmware c;
        c.LoadFromJson(doc);
        TGOSTKey k = key;
        k[0] ^= 1;
        c.SetGostKey(k, table);
        EXPECT_THROW(c.Decrypt(), TVeltoAT32FirmwareError);
        // Because Decrypt threw, the plain image stays empty, just as it was after loading.
        EXPECT_TRUE(c.Binary().empty());
    }
    // Only the synchro changed: deciphers, first block wrong, digest fails.
    {
        json d = doc;
        // Changing the synchro alone passes the checksum. The test expects only the first 8 bytes
        // to differ, and the digest check to catch them.
        d["Synchro"] = doc["Synchro"].get<uint64_t>() ^ 1;
        const auto c = decryptWith(d, key, table);
        EXPECT_FALSE(std::equal(fw.Binary().begin(), fw.Binary().begin() + 8, c.Binary().begin()));
        EXPECT_TRUE(std::equal(fw.Binary().begin() + 8, fw.Binary().end(), c.Binary().begin() + 8));
        EXPECT_FALSE(c.CheckMD5());
    }
}

TEST_F(FirmwareTest, JsonReadingRules) {
    const std::string md5(32, 'A');
    // 70000 = 0x11170 keeps 0x1170 = 4464, and -1 becomes 0xFFFF. "AAEC\r\nAw==" decodes to the
    // four bytes 0, 1, 2, 3. The unknown "Extra" member does not stop the load.
    json plain = {{"idVendor", 70000}, {"idProduct", -1},  {"HardwareVersion", 2},     {"FirmwareVersion", 7},
                  {"MD5", md5},        {"Crypted", false}, {"Binary", "AAEC\r\nAw=="}, {"Extra", {1, 2}}};
    TVeltoAT32Firmware fw;
    fw.LoadFromJson(plain);
    EXPECT_EQ(fw.idVendor(), 4464);  // low 16 bits of 70000
    EXPECT_EQ(fw.idProduct(), 0xFFFF);
    EXPECT_EQ(fw.Binary().size(), 4u);
    // A plain document has no Checksum member, so the checksum reads as zero.
    EXPECT_EQ(fw.Checksum().u64(), 0u);
    std::ostringstream none;
    // A plain container writes nothing as its enciphered image.
    fw.SaveCryptedToStream(none);
    EXPECT_TRUE(none.str().empty());

    // A checksum above 2^63 - 1 keeps its exact unsigned value through load and save.
    auto big = MakePlain();
    big.SetGostKey(key, table);
    big.Encrypt();
    big.SaveToJson(Path("big.json"));
    json doc = json::parse(ReadAll(Path("big.json")));
    // 2^64 - 1 does not fit a signed 64-bit value, so this checks that the unsigned reading is
    // kept.
    doc["Checksum"] = 18446744073709551615ull;
    WriteAll(Path("big.json"), doc.dump());
    TVeltoAT32Firmware loaded;
    loaded.LoadFromJson(Path("big.json"));
    EXPECT_EQ(loaded.Checksum().u64(), 18446744073709551615ull);
    EXPECT_EQ(loaded.Checksum().a(0), 0xFFFFFFFFu);

    // A byte-order mark and white space around tokens are accepted.
    WriteAll(Path("bom.json"),
             "\xEF\xBB\xBF { \"MD5\" : \"" + md5 +
                 "\", \"Crypted\": false, \"Binary\": \"AA==\", \"idVendor\": 1, \"idProduct\": 2,"
                 " \"HardwareVersion\": 3, \"FirmwareVersion\": 4 }\r\n");
    TVeltoAT32Firmware bom;
    bom.LoadFromJson(Path("bom.json"));
    EXPECT_EQ(bom.FirmwareVersion(), 4);
}

// Failures: the system's fixed texts where it has one, otherwise a clear error; never a crash.
TEST_F(FirmwareTest, LoadErrors) {
    // A complete enciphered document; each case below changes or removes one member.
    const json good = {{"idVendor", 1},
                       {"idProduct", 2},
                       {"HardwareVersion", 3},
                       {"FirmwareVersion", 4},
                       {"MD5", std::string(32, '0')},
                       {"Crypted", true},
                       {"Checksum", 5},
                       {"Synchro", 6},
                       {"Binary", "AAAAAAAAAAA="}};
    struct Case {
        const char* name;
        std::function<std::string()> text;
        const char* exact;  // nullptr: any error
    };
    auto with = [&](const char* key, json value) {
        json d = good;
        d[key] = value;
        return d.dump();
    };
    auto without = [&](const char* key) {
        json d = good;
        d.erase(key);
        return d.dump();
    };
    // 4294967296 is 2^32, and 18446744073709551616 is 2^64, one past the largest unsigned 64-bit
    // value.
    const Case cases[] = {
        {"not json", [] { return std::string("{\"idVendor\":"); }, "Invalid json format"},
        {"empty", [] { return std::string(); }, "Invalid json format"},
        {"array", [] { return std::string("[1,2]"); }, nullptr},
        {"short md5", [&] { return with("MD5", std::string(31, '0')); }, "Invalid MD5 hex string"},
        {"long md5", [&] { return with("MD5", std::string(33, '0')); }, "Invalid MD5 hex string"},
        {"crypted as text", [&] { return with("Crypted", "true"); }, nullptr},
        {"missing binary", [&] { return without("Binary"); }, nullptr},
        {"missing checksum", [&] { return without("Checksum"); }, nullptr},
        {"float id", [&] { return with("idVendor", 1.5); }, nullptr},
        {"id beyond 32 bits", [&] { return with("idVendor", 4294967296ll); }, nullptr},
        {"id as text", [&] { return with("FirmwareVersion", "18"); }, nullptr},
        {"negative checksum", [&] { return with("Checksum", -1); }, nullptr},
        {"checksum 2^64", [] { return std::string("{\"Checksum\":18446744073709551616}"); }, nullptr},
        {"bad base64", [&] { return with("Binary", "AA$A"); }, nullptr},
    };
    for (const auto& c : cases) {
        WriteAll(Path("bad.json"), c.text());
        TVeltoAT32Firmware fw;
        try {
            fw.LoadFromJson(Path("bad.json"));
            // This line is reached only if the malformed text loaded.
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::exception& e) {
            if (c.exact) EXPECT_STREQ(e.what(), c.exact) << c.name;
            EXPECT_NE(std::string(e.what()), "") << c.name;
        }
    }
    TVeltoAT32Firmware fw;
    // Both an absent file and an unknown resource name must throw rather than yield an empty
    // container.
    EXPECT_THROW(fw.LoadFromJson(Path("missing.json")), std::exception);
    EXPECT_THROW(fw.LoadFromResourceJson("NO_SUCH_RESOURCE"), std::exception);
}

TEST_F(FirmwareTest, FailedHexLoadKeepsContent) {
    auto fw = MakePlain();
    WriteAll(Path("bad.hex"), ":020000040802F0\n:0100000001FE\n:10000000\n");
    try {
        fw.LoadFromHex(Path("bad.hex"));
        ADD_FAILURE();
    } catch (const TIntelHexError& e) {
        EXPECT_STREQ(e.what(), "Invalid checksum in line 3");
    }
    // The failed load leaves the earlier image and its valid digest in place.
    EXPECT_EQ(fw.Binary().size(), 262144u);
    EXPECT_TRUE(fw.CheckMD5());
}

TEST_F(FirmwareTest, ShortPlainImageFailsCleanly) {
    TVeltoAT32Firmware fw;
    // A default container has no image, so digesting throws instead of reading out of range.
    EXPECT_THROW(fw.CalculateMD5(), TVeltoAT32FirmwareError);
    EXPECT_THROW(fw.CheckMD5(), TVeltoAT32FirmwareError);
    EXPECT_THROW(fw.SaveToJson(Path("x.json")), TVeltoAT32FirmwareError);
    // SaveToJson fails before the output file is created.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("x.json"))));
}

TEST(CarriedFirmware, LoadsByName) {
    TVeltoAT32Firmware fw;
    fw.LoadFromResourceJson(kCarriedFirmwareResource);
    EXPECT_EQ(fw.FirmwareVersion(), 18);
    EXPECT_EQ(fw.idVendor(), 4644);
    EXPECT_EQ(fw.idProduct(), 61440);
    EXPECT_EQ(fw.HardwareVersion(), 1);
    EXPECT_TRUE(fw.Crypted());
    // The carried document is enciphered, so no plain image exists without the key.
    EXPECT_TRUE(fw.Binary().empty());
    std::ostringstream out;
    fw.SaveCryptedToStream(out);
    EXPECT_EQ(out.str().size(), 262144u);
}

// The sample document is made with the test key; it deciphers to an image whose digest holds.
TEST(CarriedFirmware, SampleDecipheresWithTestKey) {
    const std::string keyCopy =
        std::string(QUORVALIX_BINARY_DIR) + "/firmware/carried/firmware-test-key.json";
    // The test key copy is present only when the sample document was made with it; otherwise the
    // test is skipped.
    if (!QFile::exists(QString::fromStdString(keyCopy))) GTEST_SKIP() << "built with a real document";
    const auto key = LoadGostKeyFile(keyCopy);
    TVeltoAT32Firmware fw;
    // With no argument, the default resource document is loaded.
    fw.LoadFromResourceJson();
    fw.SetGostKey(key.key, key.table);
    fw.Decrypt();
    EXPECT_TRUE(fw.CheckMD5());
}

}  // namespace
}  // namespace quorvalix
