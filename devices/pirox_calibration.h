#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvalix {

// The twelve timer readings the target measured for one calibration shot.
using TVeltoPiroxCalibrationTimersSet = std::array<uint16_t, 12>;

#pragma pack(push, 1)
// One calibration point; the same 32 bytes travel in the calibration requests.
struct TVeltoPiroxCalibrationPoint {
    float x = 0;
    float y = 0;
    TVeltoPiroxCalibrationTimersSet wTimers{};

    // "X=1.50, Y=-2.00, 1,2,3,4,5,6,7,8,9,10,11,12,"
    std::string InfoStr() const;
    friend bool operator==(const TVeltoPiroxCalibrationPoint&, const TVeltoPiroxCalibrationPoint&) = default;
};
#pragma pack(pop)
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

  private:
    std::vector<TVeltoPiroxCalibrationPoint> fPoints;
};

}  // namespace quorvalix
