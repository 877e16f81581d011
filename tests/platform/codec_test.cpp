#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/guid.h"
#include "platform/random.h"

namespace quorvalix::platform {
namespace {

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 37 + 11);
    return v;
}

TEST(Base64, RfcVectors) {
    const struct {
        std::string plain, encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> data(c.plain.begin(), c.plain.end());
        EXPECT_EQ(EncodeBase64Lines(data), c.encoded);
        EXPECT_EQ(DecodeBase64(c.encoded), data) << c.encoded;
    }
}

// 57 bytes make exactly one 76-character line.
TEST(Base64, LineBreaks) {
    const struct {
        size_t bytes;
        FinalLineBreak mode;
        std::vector<size_t> lineLengths;
        bool endsWithBreak;
    } cases[] = {
        {56, FinalLineBreak::None, {76}, false},
        {57, FinalLineBreak::None, {76}, false},
        {57, FinalLineBreak::AfterFullLastLine, {76}, true},
        {58, FinalLineBreak::None, {76, 4}, false},
        {58, FinalLineBreak::AfterFullLastLine, {76, 4}, false},
        {114, FinalLineBreak::None, {76, 76}, false},
        {114, FinalLineBreak::AfterFullLastLine, {76, 76}, true},
        {0, FinalLineBreak::AfterFullLastLine, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, mode " << int(c.mode));
        const auto data = Bytes(c.bytes);
        const std::string text = EncodeBase64Lines(data, c.mode);
        std::vector<size_t> lengths;
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t eol = text.find("\r\n", pos);
            lengths.push_back((eol == std::string::npos ? text.size() : eol) - pos);
            if (eol == std::string::npos) break;
            pos = eol + 2;
        }
        EXPECT_EQ(lengths, c.lineLengths);
        EXPECT_EQ(text.size() >= 2 && text.ends_with("\r\n"), c.endsWithBreak);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
        EXPECT_EQ(DecodeBase64(text), data);
    }
}

TEST(Base64, DecodeToleratesLineSpaceOnly) {
    EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\r\n"), std::vector<uint8_t>({'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_EQ(DecodeBase64(" Zm9v\tYg==\n"), std::vector<uint8_t>({'f', 'o', 'o', 'b'}));
    for (const char* bad :
         {"Zm9v!mFy", "Zm9vY", "Zm9vYg=", "Zm9vY===", "Zg==Zg==", "Z=g=", "====", "Zm9v-_==", "Zg=a"})
        EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

TEST(Guid, TextRoundTrip) {
    const GUID g{0x6B29FC40, 0xCA47, 0x1A67, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
    EXPECT_EQ(GuidToString(g), "{6B29FC40-CA47-1A67-B31D-00DD010662DA}");
    EXPECT_EQ(GuidFromString("{6b29fc40-ca47-1a67-b31d-00dd010662da}"), g);
    EXPECT_EQ(GuidFromString("{00000000-0000-0000-0000-000000000000}"), GUID{});
    for (const char* bad :
         {"6B29FC40-CA47-1A67-B31D-00DD010662DA", "{6B29FC40-CA47-1A67-B31D-00DD010662DG}",
          "{6B29FC40-CA47-1A67-B31D-00DD010662D}", "", "{6B29FC40CCA47-1A67-B31D-00DD010662DA}"})
        EXPECT_FALSE(GuidFromString(bad)) << bad;

    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const GUID n = CreateGuid();
        EXPECT_EQ(n.Data3 >> 12, 4);  // version 4
        const std::string text = GuidToString(n);
        EXPECT_EQ(text.size(), 38u);
        EXPECT_EQ(GuidFromString(text), n);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, StaysInRange) {
    Randomize();
    for (int32_t range : {1, 2, 255, 1000}) {
        std::set<int32_t> values;
        for (int i = 0; i < 5000; ++i) {
            const int32_t v = Random(range);
            ASSERT_GE(v, 0);
            ASSERT_LT(v, range);
            values.insert(v);
        }
        if (range <= 255) EXPECT_EQ(values.size(), size_t(range)) << range;  // every value turns up
    }
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
}

}  // namespace
}  // namespace quorvalix::platform
