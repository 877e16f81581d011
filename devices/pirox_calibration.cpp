#include "devices/pirox_calibration.h"

#include <cstdio>

#include "platform/base64.h"

namespace quorvalix {

std::string TVeltoPiroxCalibrationPoint::InfoStr() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "X=%.2f, Y=%.2f, ", double(x), double(y));
    std::string s = buf;
    for (uint16_t t : wTimers)
        s += std::to_string(t) + ",";
    return s;
}

void TVeltoPiroxCalibration::AddPoint(float x, float y, const TVeltoPiroxCalibrationTimersSet& timers) {
    fPoints.push_back({x, y, timers});
}

void TVeltoPiroxCalibration::SetPoints(std::span<const TVeltoPiroxCalibrationPoint> points) {
    fPoints.assign(points.begin(), points.end());
}

std::string TVeltoPiroxCalibration::QrCodeStr() const {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(fPoints.data()),
                                         fPoints.size() * sizeof(TVeltoPiroxCalibrationPoint));
    // A line break follows every complete 76-character line, the last one too, unless that line
    // ends in a padded group.
    const auto finalBreak =
        bytes.size() % 3 == 0 ? platform::FinalLineBreak::AfterFullLastLine : platform::FinalLineBreak::None;
    return platform::EncodeBase64Lines(bytes, finalBreak);
}

}  // namespace quorvalix
