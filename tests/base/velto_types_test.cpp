/*
 * Checks the eight-byte serial number, its wireless variant and the device key through worked
 * values: each text form (hex, SSID, dashed decimal, wireless "WS-" text, Code128) is written from
 * known bytes and read back. Readers are checked for what they leave in the bytes after a refusal,
 * so every reading test starts from a known value and compares all eight bytes afterwards. Code128
 * is checked by a seeded random round trip rather than fixed strings. The last tests cover the
 * protocol version's packed value and the shared integer reader behind the decimal forms.
 */
#include "base/velto_types.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace quorvalix {
namespace {

using Bytes = std::array<uint8_t, 8>;

// Builds a serial number straight from raw bytes, bypassing every parser, so each test's starting
// value is exact.
TSerialNum Sn(Bytes b) {
    TSerialNum sn;
    sn.b = b;
    return sn;
}

// Builds expected Code128 text from character codes, since many of its characters are punctuation
// that is awkward to write as a literal.
std::string Chars(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes)
        s += char(c);
    return s;
}

// Three reference values, one of each kind the Kinds test tells apart: a wired number with its
// upper four bytes all 0xFF, a full wired number, and a wireless number.
const Bytes kShortWired{0x01, 0x02, 0x0A, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kFull{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
const Bytes kWireless{0xD2, 0x04, 0x03, 0x57, 0x00, 0x00, 0x00, 0x00};

struct Example {
    Bytes bytes;
    const char* hex;
    const char* ssid;
    const char* str;
    std::string code128;
};

// One row per kind, checking every writer and then reading the decimal and hex texts back into
// equal values.
TEST(TSerialNum, WorkedExamples) {
    const Example examples[] = {
        {kShortWired, "01020A0BFFFFFFFF", "VELTO_01020A0B", "VELTO_01020A0B",
         Chars({0x21, 0x22, 0x2A, 0x20, 0x2B, 0x5F, 0x5F, 0x5C, 0x5F, 0x5F, 0x2F})},
        {kFull, "123456789ABCDEF0", "VELTO_12345678", "18-52-86-120-154-188-222-240",
         Chars({0x32, 0x54, 0x36, 0x30, 0x58, 0x3A, 0x5C, 0x49, 0x3E, 0x50, 0x2F})},
        {kWireless, "D204035700000000", "VELTO_WSD20403", "WS-M02-1234",
         Chars({0x23, 0x20, 0x32, 0x33, 0x20})},
    };
    for (const auto& e : examples) {
        const TSerialNum sn = Sn(e.bytes);
        SCOPED_TRACE(e.hex);
        EXPECT_EQ(sn.ToHex(), e.hex);
        EXPECT_EQ(sn.ToSsid(), e.ssid);
        // The SSID length is fixed whatever the kind, so it is checked apart from the expected
        // text.
        EXPECT_EQ(sn.ToSsid().size(), 14u);
        EXPECT_EQ(sn.ToStr(), e.str);
        EXPECT_EQ(sn.Code128(), e.code128);

        TSerialNum back;
        EXPECT_TRUE(back.FromStr(e.str));
        EXPECT_TRUE(back.SameAs(sn));
        EXPECT_TRUE(sn.SameAs(std::string(e.str)));
        TSerialNum fromHex;
        // FromHex reports OK-ness, not just parsing, so the short wired row stores its bytes yet
        // returns false.
        EXPECT_EQ(fromHex.FromHex(e.hex), sn.IsOk());  // a short wired number is stored but not OK
        EXPECT_EQ(fromHex, sn);
    }
}

// The four flags per row show that the kinds are decided from the byte pattern alone; the failing
// rows each break one condition of a nearby valid pattern.
TEST(TSerialNum, Kinds) {
    const struct {
        Bytes bytes;
        bool empty, wireless, ssid, ok;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, false, false, false},
        {kWireless, false, true, false, true},  // OK despite its zero bytes
        {kShortWired, false, false, true, false},
        {kFull, false, false, false, true},
        {{0x01, 0x00, 0x0A, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF}, false, false, false, false},  // a 0 in b0..b3
        {{0x01, 0x02, 0x03, 0x57, 0x00, 0x00, 0x00, 0x01}, false, false, false, false},  // b7 not 0
        {{0x01, 0x02, 0x03, 0x58, 0x00, 0x00, 0x00, 0x00}, false, false, false, false},  // b3 not 'W'
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00}, false, false, false, false},
    };
    for (const auto& c : cases) {
        const TSerialNum sn = Sn(c.bytes);
        SCOPED_TRACE(sn.ToHex());
        EXPECT_EQ(sn.IsEmpty(), c.empty);
        EXPECT_EQ(sn.IsWireless(), c.wireless);
        EXPECT_EQ(sn.IsSsid(), c.ssid);
        EXPECT_EQ(sn.IsOk(), c.ok);
    }
}

// Byte 0 is least significant in every view: bytes 0x12, 0x34 give w(0) 0x3412, and SetW(1,
// 0xAABB) writes 0xBB into b[2] and 0xAA into b[3].
TEST(TSerialNum, ViewsAreLittleEndian) {
    TSerialNum sn = Sn(kFull);
    EXPECT_EQ(sn.w(0), 0x3412);
    EXPECT_EQ(sn.w(3), 0xF0DE);
    EXPECT_EQ(sn.l(0), 0x78563412u);
    EXPECT_EQ(sn.l(1), 0xF0DEBC9Au);
    EXPECT_EQ(sn.q(), 0xF0DEBC9A78563412ull);
    sn.SetQ(0x0102030405060708ull);
    EXPECT_EQ(sn.b, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    sn.SetW(1, 0xAABB);
    EXPECT_EQ(sn.b[2], 0xBB);
    EXPECT_EQ(sn.b[3], 0xAA);
    sn.Clear();
    EXPECT_TRUE(sn.IsEmpty());
    EXPECT_TRUE(TSerialNum{}.IsEmpty());
}

// Setting wireless from the pair of numbers and from a TWirelessSerialNum must overwrite all eight
// bytes of kFull identically.
TEST(TSerialNum, WirelessMakeAndRead) {
    TSerialNum sn = Sn(kFull);
    sn.Wireless(3, 1234);
    EXPECT_EQ(sn.b, kWireless);
    sn = Sn(kFull);
    sn.Wireless(TWirelessSerialNum::Create(3, 1234));
    EXPECT_EQ(sn.b, kWireless);
    EXPECT_EQ(sn.GetWireless(), TWirelessSerialNum::Create(3, 1234));
}

// The SSID shows only the first four bytes, so changing b[7] keeps the SSID text but SameAs still
// tells the two apart.
TEST(TSerialNum, SameAsComparesHiddenBytes) {
    Bytes other = kFull;
    other[7] = 0x01;
    EXPECT_EQ(Sn(kFull).ToSsid(), Sn(other).ToSsid());
    EXPECT_FALSE(Sn(kFull).SameAs(Sn(other)));
}

// Bytes are compared from b[0] onwards as unsigned values; the first difference decides, whatever
// follows.
TEST(TSerialNum, CompareToOrdersByFirstByte) {
    const TSerialNum a = Sn({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const TSerialNum b = Sn({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(a.CompareTo(b), -1);
    EXPECT_EQ(b.CompareTo(a), 1);
    EXPECT_EQ(a.CompareTo(a), 0);
    const TSerialNum c = Sn({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    EXPECT_EQ(a.CompareTo(c), 1);  // unsigned: 0xFF > 0xFE
}

TEST(TSerialNum, FromHex) {
    const struct {
        const char* text;
        bool result;
        bool stored;
    } cases[] = {
        {"123456789ABCDEF0", true, true},
        {"123456789aBCDEF0", false, false},  // lower case is not hex here
        {"123456789ABCDEF", false, false},
        {"123456789ABCDEF01", false, false},
        {"0000000000000001", false, true},  // stored, but not OK
        {"FFFFFFFFFFFFFFFF", false, true},  // the empty value
        {"", false, false},
    };
    for (const auto& c : cases) {
        // Starting from kShortWired makes an untouched value detectable after a refused parse.
        TSerialNum sn = Sn(kShortWired);
        EXPECT_EQ(sn.FromHex(c.text), c.result) << c.text;
        if (c.stored)
            EXPECT_EQ(sn.ToHex(), c.text);
        else
            EXPECT_EQ(sn.b, kShortWired) << c.text;
    }
}

// The SSID reader accepts only the wired form with an upper-case prefix and exactly eight
// upper-case hex digits; a wireless SSID is refused, and refusals leave the bytes unchanged.
TEST(TSerialNum, FromSsid) {
    TSerialNum sn = Sn(kFull);
    EXPECT_TRUE(sn.FromSsid("VELTO_01020A0B"));
    EXPECT_EQ(sn.b, kShortWired);
    for (const char* bad :
         {"VELTO_WSD20403", "VELTO_01020A0", "VELTO_01020A0B0", "velto_01020A0B", "VELTO_01020a0B"}) {
        sn = Sn(kFull);
        EXPECT_FALSE(sn.FromSsid(bad)) << bad;
        EXPECT_EQ(sn.b, kFull) << bad;
    }
}

// Fields are stored as they are read, so a failure mid-way leaves earlier bytes written:
// "1-2-x-..." keeps 1 and 2. Values keep their low 8 bits: 300 & 0xFF is 0x2C. The last field
// reads at most three characters, so "2550" gives 255. A first field beyond 32 bits is refused
// before anything is stored.
TEST(TSerialNum, FromStrDecimalForm) {
    const struct {
        const char* text;
        bool result;
        Bytes bytes;  // expected value, starting from kFull
    } cases[] = {
        {"1-2-3-4-5-6-7-8", true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1-2-3-4-5-6-7-300", true, {1, 2, 3, 4, 5, 6, 7, 0x2C}},    // low 8 bits
        {"1-2-3-4-5-6-7-2550", true, {1, 2, 3, 4, 5, 6, 7, 255}},    // last field: at most 3 characters
        {"$A-0x0B-+3-4-5-6-7-8", true, {10, 11, 3, 4, 5, 6, 7, 8}},  // prefixes and sign
        {"-1-2-3-4-5-6-7", false, kFull},                            // empty first field
        {"1-2-3-4-5-6-7", false, {1, 2, 3, 4, 5, 6, 0xDE, 0xF0}},    // no eighth field; 7 has no "-"
        {"1-2-3-4-5-6-7-", false, {1, 2, 3, 4, 5, 6, 7, 0xF0}},      // empty eighth field
        {"1-2-x-4-5-6-7-8", false, {1, 2, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},  // stored bytes stay
        {"1-2--4-5-6-7-8", false, {1, 2, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {"1-2-3-4-5-6-7-8x", false, {1, 2, 3, 4, 5, 6, 7, 0xF0}},
        {"1-2-3-4-5-6-7-99999999999", true, {1, 2, 3, 4, 5, 6, 7, 999 & 0xFF}},  // only "999" is read
        {"99999999999-2-3-4-5-6-7-8", false, kFull},                             // beyond 32 bits: an error
        {"-1--2-3-4-5-6-7-8", false, kFull},
    };
    for (const auto& c : cases) {
        TSerialNum sn = Sn(kFull);
        EXPECT_EQ(sn.FromStr(c.text), c.result) << c.text;
        EXPECT_EQ(sn.b, c.bytes) << c.text;
    }
}

TEST(TSerialNum, FromStrSsidAndWirelessForms) {
    TSerialNum sn = Sn(kFull);
    EXPECT_TRUE(sn.FromStr("VELTO_01020A0B"));
    EXPECT_EQ(sn.b, kShortWired);

    // Malformed SSID and wireless texts must be refused without touching the stored bytes.
    for (const char* bad : {"VELTO_01020A0", "VELTO_0102XA0B", "WS--1234", "WS-M02-", "WSX"}) {
        sn = Sn(kFull);
        EXPECT_FALSE(sn.FromStr(bad)) << bad;
        EXPECT_EQ(sn.b, kFull) << bad;
    }

    sn = Sn(kFull);
    // "M02V3" is the ninth model text, so it maps to model 8, and the serial 65535 fills the
    // 16-bit field.
    EXPECT_TRUE(sn.FromStr("WS-M02V3-65535"));
    EXPECT_TRUE(sn.IsWireless());
    EXPECT_EQ(sn.GetWireless(), TWirelessSerialNum::Create(8, 65535));
    // An unknown model text leaves the model of the cleared temporary.
    EXPECT_TRUE(sn.FromStr("WS-X9-7"));
    EXPECT_EQ(sn.GetWireless(), TWirelessSerialNum::Create(0xFF, 7));
    EXPECT_TRUE(TSerialNum::Create("nonsense").IsEmpty());
}

// Random values from a fixed seed; every seventh has its upper four bytes forced to 0xFF so short
// wired numbers are covered too. Wireless values are skipped because they have their own
// five-character code.
TEST(TSerialNum, Code128RoundTripAndRefusals) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        TSerialNum sn;
        sn.SetQ(uint64_t(rng()) << 32 | rng());
        if (i % 7 == 0) sn.SetL(1, 0xFFFFFFFF);
        if (sn.IsWireless()) continue;
        const std::string code = sn.Code128();
        ASSERT_EQ(code.size(), 11u);
        for (char c : code)
            ASSERT_TRUE(c >= 0x20 && c <= 0x5F) << sn.ToHex();
        TSerialNum back = Sn(kShortWired);
        // Text after the eleven code characters must be ignored, and the target's earlier bytes
        // fully replaced.
        ASSERT_TRUE(back.FromCode128(code + "trailing ignored"));
        ASSERT_EQ(back, sn) << sn.ToHex();
    }
    const TSerialNum wireless = Sn(kWireless);
    TSerialNum sn = Sn(kFull);
    // The wired reader refuses a wireless code and a ten-character string, leaving kFull intact.
    EXPECT_FALSE(sn.FromCode128(wireless.Code128()));
    EXPECT_FALSE(sn.FromCode128("0123456789"));
    EXPECT_EQ(sn.b, kFull);
}

// The model number indexes the text table; model 9 has no text, and a model with no text writes
// only the serial, as 20 shows.
TEST(TWirelessSerialNum, ModelTexts) {
    const char* texts[] = {"M01", "01", "03", "M02", "02", "03V2", "05", "M02V2", "M02V3"};
    for (uint8_t m = 0; m < 9; ++m) {
        const auto ws = TWirelessSerialNum::Create(m, 42);
        EXPECT_EQ(ws.ModelSubStr(), texts[m]);
        EXPECT_EQ(ws.ToStr(), std::string("WS-") + texts[m] + "-42");
        TWirelessSerialNum back{0xFF, 0};
        EXPECT_TRUE(back.FromStr(ws.ToStr()));
        EXPECT_EQ(back, ws);
    }
    EXPECT_EQ(TWirelessSerialNum::Create(9, 1).ModelSubStr(), "");
    EXPECT_EQ(TWirelessSerialNum::Create(20, 1234).ToStr(), "1234");
}

// Starting from 0xAA/0xBBBB shows which fields a parse wrote: the model is set before the serial
// is read, so a bad serial still leaves model 3.
TEST(TWirelessSerialNum, FromStr) {
    const struct {
        const char* text;
        bool result;
        uint8_t model;
        uint16_t serial;
    } cases[] = {
        {"WS-M02-1234", true, 3, 1234},
        {"XY-M02-1234", true, 3, 1234},  // the first two characters are not examined
        {"WS-M02-70000", true, 3, 70000 & 0xFFFF},
        {"WS-M02-123456", true, 3, 12345},  // at most 5 characters
        {"WS-ZZ-5", true, 0xAA, 5},         // unknown model keeps bModel
        {"WS--1234", false, 0xAA, 0xBBBB},
        {"WS-M02-", false, 3, 0xBBBB},
        {"WS-M02-12a", false, 3, 0xBBBB},
        {"WSM02-1234", false, 0xAA, 0xBBBB},
        {"WS", false, 0xAA, 0xBBBB},
    };
    for (const auto& c : cases) {
        TWirelessSerialNum ws{0xAA, 0xBBBB};
        EXPECT_EQ(ws.FromStr(c.text), c.result) << c.text;
        EXPECT_EQ(ws.bModel, c.model) << c.text;
        EXPECT_EQ(+ws.wSerial, c.serial) << c.text;
    }
}

TEST(TWirelessSerialNum, SsidAndCode128) {
    EXPECT_EQ(TWirelessSerialNum::Create(3, 1234).ToSsid(), "VELTO_WSD20403");
    // Models and serials include neighbouring values such as 15/16, 63/64 and 4095/4096, so each
    // round trip crosses these boundaries.
    for (unsigned model : {0u, 3u, 15u, 16u, 255u}) {
        for (unsigned serial : {0u, 1u, 63u, 64u, 1234u, 4095u, 4096u, 65535u}) {
            const auto ws = TWirelessSerialNum::Create(uint8_t(model), uint16_t(serial));
            const std::string code = ws.Code128();
            ASSERT_EQ(code.size(), 5u);
            TWirelessSerialNum back;
            ASSERT_TRUE(back.FromCode128(code));
            EXPECT_EQ(back, ws) << model << " " << serial;
        }
    }
    TWirelessSerialNum ws;
    EXPECT_FALSE(ws.FromCode128("1234"));
}

// The device key uses the same dashed decimal form, including keeping bytes read before a failure;
// a zero byte makes "1-0-..." not OK.
TEST(TDeviceKey, TextAndKinds) {
    TDeviceKey key;
    EXPECT_TRUE(key.IsEmpty());
    EXPECT_TRUE(TDeviceKey::Empty().IsEmpty());
    EXPECT_FALSE(key.IsOk());
    EXPECT_TRUE(key.FromStr("1-2-3-4-5-6-7-200"));
    EXPECT_EQ(key.ToStr(), "1-2-3-4-5-6-7-200");
    EXPECT_TRUE(key.IsOk());
    EXPECT_EQ(key.l(0), 0x04030201u);
    // w(3) joins b[6] as low byte and b[7] as high byte: 200 << 8 | 7.
    EXPECT_EQ(key.w(3), 200 << 8 | 7);
    EXPECT_TRUE(key.SameAs(TDeviceKey::Create("1-2-3-4-5-6-7-200")));
    EXPECT_FALSE(key.FromStr("9-9-9"));
    EXPECT_EQ(key.ToStr(), "9-9-3-4-5-6-7-200");  // bytes read before the failure stay
    EXPECT_FALSE(TDeviceKey::Create("1-0-3-4-5-6-7-8").IsOk());
    EXPECT_TRUE(TDeviceKey::Create("bad").IsEmpty());
    key.Clear();
    EXPECT_TRUE(key.IsEmpty());
}

// Major fills the low 16 bits and Minor the high: {2, 7} gives 2 + 65536 * 7, and 0x00050003
// splits into Major 3 and Minor 5.
TEST(TProtocolVersion, ValueOverlaysMajorAndMinor) {
    TProtocolVersion v{2, 7};
    EXPECT_EQ(v.Value(), 2u + 65536u * 7u);
    v.SetValue(0x00050003);
    EXPECT_EQ(v.Major, 3);
    EXPECT_EQ(v.Minor, 5);
}

// Hex with "$" or "0x" is read as a 32-bit pattern, so "$FFFFFFFF" is -1, while decimal beyond
// INT32_MAX is refused; whitespace, bare prefixes and trailing letters all give no value.
TEST(ReadInteger, PlatformIntegerReading) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"255", 255},
        {"-5", -5},
        {"+7", 7},
        {"$ff", 255},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInteger(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quorvalix
