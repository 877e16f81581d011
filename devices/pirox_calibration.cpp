#include "devices/pirox_calibration.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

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

namespace {

// Point indexes travel in a 16-bit field.
constexpr size_t kMaxPoints = 0x10000;

std::optional<float> ToFloat(const nlohmann::json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max())) return std::nullopt;
    return float(d);
}

std::optional<TVeltoPiroxCalibration> FromJson(const nlohmann::json& doc, std::string& error) {
    const auto list = doc.find("points");
    if (!doc.is_object() || list == doc.end() || !list->is_array()) {
        error = "no \"points\" array";
        return std::nullopt;
    }
    if (list->size() > kMaxPoints) {
        error = "more than 65536 points";
        return std::nullopt;
    }
    TVeltoPiroxCalibration cal;
    for (size_t i = 0; i < list->size(); ++i) {
        const auto& p = (*list)[i];
        const std::string where = "point " + std::to_string(i);
        if (!p.is_object()) {
            error = where + " is not an object";
            return std::nullopt;
        }
        const auto x = p.contains("x") ? ToFloat(p["x"]) : std::nullopt;
        const auto y = p.contains("y") ? ToFloat(p["y"]) : std::nullopt;
        if (!x || !y) {
            error = where + ": \"x\" and \"y\" must be numbers within the float range";
            return std::nullopt;
        }
        const auto timers = p.find("timers");
        if (timers == p.end() || !timers->is_array() || timers->size() != 12) {
            error = where + ": \"timers\" must be an array of 12 numbers";
            return std::nullopt;
        }
        TVeltoPiroxCalibrationTimersSet set{};
        for (size_t k = 0; k < 12; ++k) {
            const auto& t = (*timers)[k];
            if (!t.is_number_unsigned() || t.get<uint64_t>() > 0xFFFF) {
                error = where + ": timer " + std::to_string(k) + " must be a whole number from 0 to 65535";
                return std::nullopt;
            }
            set[k] = uint16_t(t.get<uint64_t>());
        }
        cal.AddPoint(*x, *y, set);
    }
    return cal;
}

}  // namespace

std::string TVeltoPiroxCalibration::ToJsonText() const {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const auto& p : fPoints)
        points.push_back({{"x", p.x}, {"y", p.y}, {"timers", p.wTimers}});
    return nlohmann::ordered_json{{"points", points}}.dump();
}

std::optional<TVeltoPiroxCalibration> TVeltoPiroxCalibration::FromText(std::string_view text,
                                                                       std::string& error) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_discarded()) return FromJson(doc, error);
    const auto bytes = platform::DecodeBase64(text);
    if (!bytes || bytes->size() % sizeof(TVeltoPiroxCalibrationPoint) != 0) {
        error = "neither a calibration JSON document nor a QR text of whole points";
        return std::nullopt;
    }
    const size_t count = bytes->size() / sizeof(TVeltoPiroxCalibrationPoint);
    if (count > kMaxPoints) {
        error = "more than 65536 points";
        return std::nullopt;
    }
    std::vector<TVeltoPiroxCalibrationPoint> points(count);
    if (count) std::memcpy(points.data(), bytes->data(), bytes->size());
    TVeltoPiroxCalibration cal;
    cal.SetPoints(points);
    return cal;
}

}  // namespace quorvalix
