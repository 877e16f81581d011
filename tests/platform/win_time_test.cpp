#include "platform/win_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvalix::platform {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;

SYSTEMTIME St(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
              uint16_t ms = 0, uint16_t dow = 0) {
    SYSTEMTIME st;
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    st.wDayOfWeek = dow;
    return st;
}

TEST(WinTime, FileTimeKnownDates) {
    const struct {
        uint64_t ticks;
        SYSTEMTIME st;  // with its day of week (0 = Sunday)
    } cases[] = {
        {0, St(1601, 1, 1, 0, 0, 0, 0, 1)},
        {116444736000000000ull, St(1970, 1, 1, 0, 0, 0, 0, 4)},
        {116444736000000000ull + 951782400ull * kTicksPerSecond + 12'345'0000ull,  // 2000-02-29 + 12.345 s
         St(2000, 2, 29, 0, 0, 12, 345, 2)},
        {116444736000000000ull + 1767225599ull * kTicksPerSecond + 9'999'999ull,  // 2025-12-31 23:59:59.999
         St(2025, 12, 31, 23, 59, 59, 999, 3)},
    };
    for (const auto& c : cases) {
        const auto st = FileTimeToSystemTime(FILETIME::FromValue(c.ticks));
        ASSERT_TRUE(st) << c.ticks;
        EXPECT_EQ(*st, c.st) << c.ticks;
        const auto back = SystemTimeToFileTime(c.st);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Value(), c.ticks - c.ticks % 10'000) << c.ticks;  // milliseconds kept
    }
    EXPECT_FALSE(FileTimeToSystemTime(FILETIME::FromValue(0x8000'0000'0000'0000ull)));
    EXPECT_EQ(FILETIME::FromValue(0x0123456789ABCDEFull).dwHighDateTime, 0x01234567u);
}

TEST(WinTime, SystemTimeRejectsFieldsOutOfRange) {
    for (const SYSTEMTIME& st : {St(2023, 13, 1), St(2023, 4, 31), St(2023, 2, 29), St(1600, 12, 31),
                                 St(2023, 1, 1, 24), St(2023, 1, 1, 0, 60), St(2023, 1, 1, 0, 0, 60),
                                 St(2023, 1, 1, 0, 0, 0, 1000), St(2023, 0, 1), St(2023, 1, 0)})
        EXPECT_FALSE(SystemTimeToFileTime(st)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_TRUE(SystemTimeToFileTime(St(2024, 2, 29)));
}

TEST(WinTime, DateTimeKnownValues) {
    const struct {
        double dt;
        SYSTEMTIME st;
    } cases[] = {
        {0.0, St(1899, 12, 30, 0, 0, 0, 0, 6)},    {25569.0, St(1970, 1, 1, 0, 0, 0, 0, 4)},
        {25569.5, St(1970, 1, 1, 12, 0, 0, 0, 4)}, {36526.75, St(2000, 1, 1, 18, 0, 0, 0, 6)},
        {2.0, St(1900, 1, 1, 0, 0, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToSystemTime(c.dt), c.st) << c.dt;
        EXPECT_DOUBLE_EQ(SystemTimeToDateTime(c.st), c.dt) << c.dt;
    }
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(FILETIME::FromValue(116444736000000000ull)), 25569.0);
    EXPECT_EQ(DateTimeToFileTime(25569.0).Value(), 116444736000000000ull);
}

TEST(WinTime, DateTimeOutOfRangeGivesTheEarliestTime) {
    for (double dt : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), 1e300, -1e300, -200000.0, 2e7})
        EXPECT_EQ(DateTimeToSystemTime(dt), SYSTEMTIME{}) << dt;
    EXPECT_EQ(DateTimeToFileTime(1e300).Value(), 0u);
}

TEST(WinTime, NowIsPlausible) {
    const SYSTEMTIME local = GetLocalTime();
    EXPECT_GE(local.wYear, 2024);
    EXPECT_TRUE(SystemTimeToFileTime(local));
    EXPECT_GT(SystemFileTimeNow().Value(), 116444736000000000ull);
    EXPECT_GT(LocalFileTimeNow().Value(), 116444736000000000ull);
}

}  // namespace
}  // namespace quorvalix::platform
