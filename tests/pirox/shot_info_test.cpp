#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "devices/velto_shot_info.h"

namespace quorvalix {
namespace {

using platform::SYSTEMTIME;

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

const SYSTEMTIME kNow{2024, 5, 3, 9, 10, 11, 12, 345};

TEST(ShotInfoText, CoordinatesAndTime) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float v;
        const char* text;
    } cases[] = {{1.5f, "1.5000"},   {-0.25f, "-0.2500"}, {0.f, "0.0000"}, {123.45678f, "123.4568"},
                 {ShotNaN(), "Nan"}, {inf, "+Inf"},       {-inf, "-Inf"}};
    for (const auto& c : cases) {
        TVeltoShotInfo s;
        s.X = c.v;
        s.Y = c.v;
        EXPECT_EQ(s.XStr(), c.text);
        EXPECT_EQ(s.YStr(), c.text);
    }
    TVeltoShotInfo s;
    s.Time = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(s.TimeStr(), "0");
    s.Time = UnixTimeToSystemTime(1);
    EXPECT_EQ(s.TimeStr(), "116444736010000000");
    s.Time.wMonth = 13;
    EXPECT_EQ(s.TimeStr(), "");
}

// The origin is the angle 0 whatever the sign of its zeros.
TEST(ShotInfoText, CompassSectors) {
    const struct {
        float x, y;
        int dir;
    } cases[] = {{0, 1, 1},     {1, 1, 2},     {1, 0, 3},         {1, -1, 4},    {0, -1, 5},
                 {-1, -1, 6},   {-1, 0, 7},    {-1, 1, 8},        {0, 0, 3},     {-1, -0.0001f, 7},
                 {-0.0f, 0, 3}, {0, -0.0f, 3}, {-0.0f, -0.0f, 3}, {-0.0f, 1, 1}, {-0.0f, -1, 5}};
    for (const auto& c : cases) {
        TVeltoShotInfo s;
        s.X = c.x;
        s.Y = c.y;
        EXPECT_EQ(s.nDirection(), c.dir) << c.x << "," << c.y;
    }
    TVeltoShotInfo nan;
    EXPECT_EQ(nan.nDirection(), 0);
}

std::string BinaryShot(uint16_t index, uint8_t flags, uint32_t time, float x, float y) {
    std::string s(16, '\0');
    std::memcpy(s.data(), &index, 2);
    s[2] = char(flags);
    s[3] = char(0x5A);
    std::memcpy(s.data() + 4, &time, 4);
    std::memcpy(s.data() + 8, &x, 4);
    std::memcpy(s.data() + 12, &y, 4);
    return s;
}

TEST(BinaryShot, Decodes) {
    const auto shot = DecodeBinaryShot(Bytes(BinaryShot(7, 0, 86400 + 3661, 1.5f, -2.f)));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->Valid);
    EXPECT_EQ(shot->IndexMatch, 7);
    EXPECT_EQ(shot->IndexSighting, -1);
    EXPECT_FALSE(shot->Sighting);
    EXPECT_FALSE(shot->Miss);
    EXPECT_EQ(shot->Phase, 0);
    EXPECT_EQ(shot->X, 1.5f);
    EXPECT_EQ(shot->Y, -2.f);
    EXPECT_EQ(shot->Time, (SYSTEMTIME{1970, 1, 5, 2, 1, 1, 1, 0}));
}

TEST(BinaryShot, FlagsMissAndShortPackets) {
    auto noIndex = DecodeBinaryShot(Bytes(BinaryShot(7, 1, 0, 1, 1)));
    ASSERT_TRUE(noIndex);
    EXPECT_EQ(noIndex->IndexMatch, -1);
    EXPECT_EQ(noIndex->IndexSighting, -1);
    auto miss = DecodeBinaryShot(Bytes(BinaryShot(1, 0, 0, ShotNaN(), 3)));
    ASSERT_TRUE(miss);
    EXPECT_TRUE(miss->Miss);
    const std::string full = BinaryShot(1, 0, 0, 1, 1);
    EXPECT_FALSE(DecodeBinaryShot(Bytes(full.substr(0, 15))));
    EXPECT_FALSE(DecodeBinaryShot({}));
    EXPECT_TRUE(DecodeBinaryShot(Bytes(full + "extra")));
}

TEST(JsonShot, DefaultsAndKeys) {
    auto s = DecodeJsonShot(Bytes(R"({"X":1.5,"Y":-2})"), kNow);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Valid);
    EXPECT_EQ(s->Relay, 0);
    EXPECT_EQ(s->Phase, 0);
    EXPECT_EQ(s->IndexMatch, -1);
    EXPECT_EQ(s->IndexSighting, -1);
    EXPECT_FALSE(s->Miss);
    EXPECT_EQ(s->X, 1.5f);
    EXPECT_EQ(s->Y, -2.f);
    EXPECT_EQ(s->Time, kNow);

    s = DecodeJsonShot(Bytes(R"({"Sighting":1,"Index":4,"X":0,"Y":0})"), kNow);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Sighting);
    EXPECT_EQ(s->IndexSighting, 4);
    EXPECT_EQ(s->IndexMatch, -1);

    s = DecodeJsonShot(Bytes(R"({"Relay":2,"Phase":3,"Index":9,"Time":0,"Miss":1,"X":1,"Y":2})"), kNow);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Relay, 2);
    EXPECT_EQ(s->Phase, 3);
    EXPECT_EQ(s->IndexMatch, 9);
    EXPECT_EQ(s->IndexSighting, -1);
    EXPECT_TRUE(s->Miss);
    EXPECT_EQ(s->TimeStr(), "0");

    // Coordinates absent: the NaN with the pattern 0xFFC00000, and a miss.
    s = DecodeJsonShot(Bytes(R"({"Sighting":true,"Relay":"5","Phase":null})"), kNow);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->Sighting);
    EXPECT_EQ(s->Relay, 0);
    EXPECT_TRUE(s->Miss);
    EXPECT_EQ(std::bit_cast<uint32_t>(s->X), 0xFFC00000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s->Y), 0xFFC00000u);
}

TEST(JsonShot, RejectsWrongNumbersAndNonObjects) {
    const char* bad[] = {
        R"({"Relay":1.5})",
        R"({"Phase":1e2})",
        R"({"Index":2147483648})",
        R"({"Index":-2147483649})",
        R"({"Time":-1})",
        R"({"Time":1.0})",
        R"({"Time":18446744073709551616})",
        R"({"Miss":0.5})",
        R"([1,2])",
        "not json",
        "",
        R"({"X":1)",
        R"("text")",
        R"({"Time":18446744073709551615})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(DecodeJsonShot(Bytes(text), kNow)) << text;
    EXPECT_TRUE(DecodeJsonShot(Bytes(R"({"Index":-2147483648})"), kNow));
    // Bytes of a single-byte code page inside a string do not spoil the shot.
    EXPECT_TRUE(DecodeJsonShot(Bytes("{\"Name\":\"\xCC\xE8\",\"X\":1,\"Y\":1}"), kNow));
    // Floats beyond the float range become infinities.
    auto big = DecodeJsonShot(Bytes(R"({"X":1e300,"Y":-1e300})"), kNow);
    ASSERT_TRUE(big);
    EXPECT_TRUE(std::isinf(big->X));
    EXPECT_EQ(big->YStr(), "-Inf");
}

}  // namespace
}  // namespace quorvalix
