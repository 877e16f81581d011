#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalix {

// The twelve timer readings the target measured for one calibration shot.
using TVeltoPiroxCalibrationTimersSet = std::array<uint16_t, 12>;

// One calibration point; the same 32 bytes travel in the calibration requests (every field on its
// natural boundary: no packing needed).
struct TVeltoPiroxCalibrationPoint {
    float x = 0;
    float y = 0;
    TVeltoPiroxCalibrationTimersSet wTimers{};

    // "X=1.50, Y=-2.00, 1,2,3,4,5,6,7,8,9,10,11,12,"
    std::string InfoStr() const;
    friend bool operator==(const TVeltoPiroxCalibrationPoint&, const TVeltoPiroxCalibrationPoint&) = default;
};
static_assert(sizeof(TVeltoPiroxCalibrationPoint) == 32);

// A target's list of calibration points, in calibration order.
class TVeltoPiroxCalibration {
  public:
    int32_t Count() const { return int32_t(fPoints.size()); }
    void Clear() { fPoints.clear(); }
    void AddPoint(float x, float y, const TVeltoPiroxCalibrationTimersSet& timers);
    void SetPoints(std::span<const TVeltoPiroxCalibrationPoint> points);
    // A copy of point `index`; the caller keeps index below Count().
    TVeltoPiroxCalibrationPoint get_Point(int32_t index) const { return fPoints.at(size_t(index)); }
    std::span<const TVeltoPiroxCalibrationPoint> Points() const { return fPoints; }
    // The raw points in Base64 lines of 76 characters (CR LF), as printed in the QR code.
    std::string QrCodeStr() const;

    // The file form of a list: {"points":[{"x":1.5,"y":-2.0,"timers":[12 whole numbers]}, ...]}.
    std::string ToJsonText() const;
    // Reads the file form, or the QR text (Base64 of whole 32-byte points). nullopt with a
    // message for anything else: wrong kinds, timers outside 0..65535, coordinates outside the
    // float range, more points than the target can address.
    static std::optional<TVeltoPiroxCalibration> FromText(std::string_view text, std::string& error);

  private:
    std::vector<TVeltoPiroxCalibrationPoint> fPoints;
};

}  // namespace quorvalix
