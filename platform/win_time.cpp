#include "platform/win_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace quorvalix::platform {
namespace {

using namespace std::chrono;

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kTicksPerDay = 864'000'000'000;
// Days from 1601-01-01 to 1970-01-01 and from 1899-12-30 to 1970-01-01.
constexpr int64_t kFileTimeEpochDays = 134'774;
constexpr int64_t kDateTimeEpochDays = 25'569;
constexpr uint64_t kMaxFileTime = 0x7FFF'FFFF'FFFF'FFFFull;
// Day-count date-times of 1601-01-01 and 30828-01-01, the range of SYSTEMTIME years.
constexpr double kMinDateTime = -109'205.0;
constexpr double kMaxDateTime = 10'565'737.0;

SYSTEMTIME FromDaysAndMs(int64_t daysSinceUnix, int64_t msOfDay) {
    const year_month_day ymd{sys_days{days{daysSinceUnix}}};
    const weekday wd{sys_days{days{daysSinceUnix}}};
    SYSTEMTIME st;
    st.wYear = uint16_t(int(ymd.year()));
    st.wMonth = uint16_t(unsigned(ymd.month()));
    st.wDay = uint16_t(unsigned(ymd.day()));
    st.wDayOfWeek = uint16_t(wd.c_encoding());
    st.wHour = uint16_t(msOfDay / 3'600'000);
    st.wMinute = uint16_t(msOfDay / 60'000 % 60);
    st.wSecond = uint16_t(msOfDay / 1000 % 60);
    st.wMilliseconds = uint16_t(msOfDay % 1000);
    return st;
}

std::optional<int64_t> DaysSinceUnix(const SYSTEMTIME& st) {
    const year_month_day ymd{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    if (!ymd.ok() || st.wYear < 1601 || st.wYear > 30827) return std::nullopt;
    if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) return std::nullopt;
    return sys_days{ymd}.time_since_epoch().count();
}

int64_t MsOfDay(const SYSTEMTIME& st) {
    return ((int64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
}

}  // namespace

std::optional<SYSTEMTIME> FileTimeToSystemTime(FILETIME ft) {
    const uint64_t v = ft.Value();
    if (v > kMaxFileTime) return std::nullopt;
    const int64_t days = int64_t(v / kTicksPerDay);
    const int64_t msOfDay = int64_t(v % kTicksPerDay) / kTicksPerMs;
    return FromDaysAndMs(days - kFileTimeEpochDays, msOfDay);
}

std::optional<FILETIME> SystemTimeToFileTime(const SYSTEMTIME& st) {
    const auto days = DaysSinceUnix(st);
    if (!days) return std::nullopt;
    const uint64_t ticks =
        uint64_t(*days + kFileTimeEpochDays) * kTicksPerDay + uint64_t(MsOfDay(st)) * kTicksPerMs;
    return FILETIME::FromValue(ticks);
}

SYSTEMTIME GetLocalTime() {
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    SYSTEMTIME st;
    st.wYear = uint16_t(local.tm_year + 1900);
    st.wMonth = uint16_t(local.tm_mon + 1);
    st.wDay = uint16_t(local.tm_mday);
    st.wDayOfWeek = uint16_t(local.tm_wday);
    st.wHour = uint16_t(local.tm_hour);
    st.wMinute = uint16_t(local.tm_min);
    st.wSecond = uint16_t(std::min(local.tm_sec, 59));
    st.wMilliseconds = uint16_t(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return st;
}

FILETIME LocalFileTimeNow() {
    return SystemTimeToFileTime(GetLocalTime()).value_or(FILETIME{});
}

FILETIME SystemFileTimeNow() {
    const int64_t ticks100ns =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() * 10;
    return FILETIME::FromValue(uint64_t(ticks100ns + kFileTimeEpochDays * kTicksPerDay));
}

TDateTime SystemTimeToDateTime(const SYSTEMTIME& st) {
    const int64_t days = DaysSinceUnix(st).value_or(-kDateTimeEpochDays);
    return double(days + kDateTimeEpochDays) + double(MsOfDay(st)) / 86'400'000.0;
}

SYSTEMTIME DateTimeToSystemTime(TDateTime dt) {
    // Values from files or the wire may be anything: outside the representable calendar (or NaN)
    // the result is the earliest time rather than an overflowing day count.
    if (!(dt >= kMinDateTime && dt < kMaxDateTime)) return SYSTEMTIME{};
    // Whole milliseconds, rounded, as the day-count type carries them.
    const int64_t totalMs = std::llround(dt * 86'400'000.0);
    int64_t days = totalMs / 86'400'000;
    int64_t msOfDay = totalMs % 86'400'000;
    if (msOfDay < 0) {
        msOfDay += 86'400'000;
        --days;
    }
    return FromDaysAndMs(days - kDateTimeEpochDays, msOfDay);
}

TDateTime FileTimeToDateTime(FILETIME ft) {
    const auto st = FileTimeToSystemTime(ft);
    return st ? SystemTimeToDateTime(*st) : 0.0;
}

FILETIME DateTimeToFileTime(TDateTime dt) {
    return SystemTimeToFileTime(DateTimeToSystemTime(dt)).value_or(FILETIME{});
}

}  // namespace quorvalix::platform
