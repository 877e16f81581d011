#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "platform/win_time.h"

namespace quorvalix {

// One decoded shot of an electronic target, as handed to the device's shot event and the
// session log.
struct TVeltoShotInfo {
    bool Valid = false;
    int32_t Relay = 0;
    int32_t Phase = 0;
    int32_t IndexMatch = -1;
    int32_t IndexSighting = -1;
    bool Sighting = false;
    bool Miss = false;
    float X = std::numeric_limits<float>::quiet_NaN();
    float Y = std::numeric_limits<float>::quiet_NaN();
    platform::SYSTEMTIME Time;

    // Fixed-point with four decimals ("1.5000"); "Nan", "+Inf", "-Inf" for the special values.
    std::string XStr() const;
    std::string YStr() const;
    // Time as a FILETIME in decimal ticks; empty text when Time is no valid calendar time.
    std::string TimeStr() const;
    // Compass sector of (X, Y) seen from the origin, 1 (up) to 8, clockwise; 0 when X or Y is NaN.
    int nDirection() const;
};

// The quiet NaN with the bit pattern 0xFFC00000 that stands for an absent coordinate.
float ShotNaN();

// Size of the binary shot record pushed by the target (data attribute 2).
inline constexpr size_t kBinaryShotSize = 16;

// Decodes a binary shot record; nullopt when the packet is shorter than the record.
std::optional<TVeltoShotInfo> DecodeBinaryShot(std::span<const uint8_t> packet);

// Decodes a JSON shot object (data attribute 5). `now` is the time a shot without "Time" gets.
// nullopt when the text is no JSON object or a key holds a number of the wrong kind.
std::optional<TVeltoShotInfo> DecodeJsonShot(std::span<const uint8_t> packet,
                                             const platform::SYSTEMTIME& now);

// The Unix time (seconds since 1970 UTC) as calendar time, without time-zone conversion.
platform::SYSTEMTIME UnixTimeToSystemTime(uint32_t seconds);

}  // namespace quorvalix
