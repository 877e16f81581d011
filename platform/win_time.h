#pragma once

#include <cstdint>
#include <optional>

namespace quorvalix::platform {

// 100-nanosecond ticks since 1601-01-01 00:00, as the devices store and send time stamps.
// Whether the value is UTC or local wall-clock time is the caller's convention: nothing here
// converts between time zones.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    constexpr uint64_t Value() const { return uint64_t(dwHighDateTime) << 32 | dwLowDateTime; }
    static constexpr FILETIME FromValue(uint64_t v) { return {uint32_t(v), uint32_t(v >> 32)}; }
    friend constexpr bool operator==(const FILETIME&, const FILETIME&) = default;
};
static_assert(sizeof(FILETIME) == 8);

// A broken-down calendar time; wDayOfWeek is 0 for Sunday.
struct SYSTEMTIME {
    uint16_t wYear = 1601;
    uint16_t wMonth = 1;
    uint16_t wDayOfWeek = 1;
    uint16_t wDay = 1;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
    friend constexpr bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Day-count date-time: days since 1899-12-30 00:00, the fraction being the time of day.
using TDateTime = double;

// Fails for a file time beyond the year 30827, as the platform call does.
std::optional<SYSTEMTIME> FileTimeToSystemTime(FILETIME ft);
// Fails for fields out of range (month 13, day 31 of a 30-day month, year before 1601...).
// wDayOfWeek is ignored.
std::optional<FILETIME> SystemTimeToFileTime(const SYSTEMTIME& st);

// The current local wall-clock time, and the same as a FILETIME holding local time.
SYSTEMTIME GetLocalTime();
FILETIME LocalFileTimeNow();
// The current UTC time as a FILETIME.
FILETIME SystemFileTimeNow();

TDateTime SystemTimeToDateTime(const SYSTEMTIME& st);
// A value outside 1601-01-01 .. year 30827, or NaN, gives the default SYSTEMTIME (1601-01-01).
SYSTEMTIME DateTimeToSystemTime(TDateTime dt);
TDateTime FileTimeToDateTime(FILETIME ft);
FILETIME DateTimeToFileTime(TDateTime dt);

}  // namespace quorvalix::platform
