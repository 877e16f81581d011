#include "base/mylib_strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvalix {
namespace {

TEST(ByteToHex, UpperCaseHighNibbleFirst) {
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    EXPECT_EQ(ByteToHex(0x00), "00");
    EXPECT_EQ(ByteToHex(0xF1), "F1");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
}

TEST(HexToInt, ReadsLeadingDigitsAndStops) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"G1", 0},     // does not begin with a digit
        {"1G", 1},     // stops at the first other character
        {"ff", 0xFF},  // either case
        {"Ab", 0xAB},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"FFFFFFFF", -1},           // the 32-bit pattern
        {"123456789", 0x12345678},  // a ninth digit would carry beyond 32 bits
        {"FFFFFFFFF", -1},
        {"000000000001", 1},  // leading zeros carry nothing
        {"10000000", int32_t(0x10000000)},
        {" 1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(IsHexDigit, OnlyUpperCase) {
    for (int c = 0; c < 256; ++c) {
        const bool expected = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(IsHexDigit(char(c)), expected) << c;
    }
}

TEST(BytesToHexList, EmptyAndBracketed) {
    EXPECT_EQ(BytesToHexList({}), "");
    const std::vector<uint8_t> two{0x01, 0xA0};
    EXPECT_EQ(BytesToHexList(two), "[01,A0]");
    const std::vector<uint8_t> one{0xFF};
    EXPECT_EQ(BytesToHexList(one), "[FF]");
}

}  // namespace
}  // namespace quorvalix
