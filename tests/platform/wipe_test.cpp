// Wiping buffers that held key material: every byte of the buffer the object owns (its spare
// capacity too) reads zero afterwards, and it is the same buffer, not a fresh one.

#include "platform/wipe.h"

#include "tests/common/freed_memory_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace quorvalix::platform {
namespace {

constexpr char kSecret[] = "0123abcd4567ef89-0123abcd4567ef89";

template <class Buffer>
bool AllZero(const Buffer& b) {
    return std::all_of(b.begin(), b.end(), [](auto v) { return v == 0; });
}

TEST(Wipe, StringArrayAndVectorKeepTheirBufferAllZero) {
    // A longer text first, then a shorter one: the longer one's tail lingers in the capacity.
    std::string text(kSecret);
    text.assign("0123abcd");
    const char* textBuffer = text.data();
    const size_t textCapacity = text.capacity();
    Wipe(text);
    EXPECT_EQ(text.data(), textBuffer);
    EXPECT_EQ(text.size(), textCapacity);
    EXPECT_TRUE(AllZero(text));

    QByteArray bytes(kSecret);
    bytes.truncate(8);
    const char* bytesBuffer = bytes.constData();
    Wipe(bytes);
    EXPECT_EQ(bytes.constData(), bytesBuffer);
    EXPECT_GE(bytes.size(), qsizetype(sizeof kSecret - 1));
    EXPECT_TRUE(AllZero(bytes));

    std::vector<uint32_t> words{0x0123abcd, 0x4567ef89, 0x89abcdef};
    words.pop_back();
    const uint32_t* wordsBuffer = words.data();
    Wipe(words);
    EXPECT_EQ(words.data(), wordsBuffer);
    EXPECT_EQ(words.size(), 3u);
    EXPECT_TRUE(AllZero(words));

    std::array<uint8_t, 16> raw;
    raw.fill(0xA5);
    Wipe(raw.data(), raw.size());
    EXPECT_TRUE(AllZero(raw));
}

// The guard wipes when its scope is left by an exception too.
TEST(Wipe, OnExitAlsoWhenThrown) {
    std::string text(kSecret);
    try {
        const TWipeOnExit guard(text);
        throw std::runtime_error("refused");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(AllZero(text));
}

// Containers on the allocator leave no copy behind, also of what they moved out of as they grew;
// the same containers on the standard allocator do (which shows the watch sees it).
TEST(Wipe, AllocatorLeavesNothingInFreedBlocks) {
    using TWipedString = std::basic_string<char, std::char_traits<char>, TWipingAllocator<char>>;
    const auto leftBehind = [](auto make) {
        test::TFreedMemoryWatch watch({std::string(kSecret, 8)});
        make();
        return watch.BlocksHolding();
    };
    const auto build = [](auto text, auto chars) {
        // Grown a piece at a time: each reallocation frees a block holding the secret.
        for (int i = 0; i < 40; ++i)
            text.append(kSecret);
        for (int i = 0; i < 200; ++i)
            chars.insert(chars.end(), kSecret, kSecret + sizeof kSecret);
    };
    EXPECT_EQ(leftBehind([&] { build(TWipedString(), std::vector<char, TWipingAllocator<char>>()); }), 0);
    EXPECT_GT(leftBehind([&] { build(std::string(), std::vector<char>()); }), 0);
}

}  // namespace
}  // namespace quorvalix::platform
