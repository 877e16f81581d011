#include "devices/velto_shot_info.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numbers>

namespace quorvalix {
namespace {

using platform::FILETIME;
using platform::SYSTEMTIME;

constexpr uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;
constexpr uint64_t kTicksPerSecond = 10'000'000ull;

std::string FloatStr(float v) {
    if (std::isnan(v)) return "Nan";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 4);
    return std::string(buf, res.ptr);
}

template <typename T>
T LoadLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;  // the wire and every supported host are little-endian
}

// The target's JSON is text in a single-byte code page: each byte is one character. Reading it as
// Latin-1 keeps every byte decodable, so a stray byte in a string never rejects the shot.
std::string SingleByteToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out += char(b);
        } else {
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

struct KeyError {};

const nlohmann::json* NumberMember(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return nullptr;
    return &*it;
}

int32_t ToInt32(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(INT32_MAX)) throw KeyError{};
        return int32_t(u);
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i < INT32_MIN || i > INT32_MAX) throw KeyError{};
        return int32_t(i);
    }
    throw KeyError{};  // a fraction or an exponent
}

float ToFloat(const nlohmann::json& v) {
    const double d = v.get<double>();
    // A double beyond the float range converts to an infinity, not to undefined behaviour.
    if (d > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (d < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return float(d);
}

}  // namespace

float ShotNaN() {
    return std::bit_cast<float>(uint32_t{0xFFC00000u});
}

std::string TVeltoShotInfo::XStr() const {
    return FloatStr(X);
}
std::string TVeltoShotInfo::YStr() const {
    return FloatStr(Y);
}

std::string TVeltoShotInfo::TimeStr() const {
    const auto ft = platform::SystemTimeToFileTime(Time);
    return ft ? std::to_string(ft->Value()) : std::string();
}

int TVeltoShotInfo::nDirection() const {
    if (std::isnan(X) || std::isnan(Y)) return 0;
    constexpr double pi = std::numbers::pi;
    // Both zeros, of either sign, are the origin: atan2 would turn a negative zero into pi.
    if (X == 0 && Y == 0) return 3;
    double a = std::atan2(double(Y), double(X));
    if (a < 0) a += 2 * pi;
    if (a >= 2 * pi) a = 0;
    // nearbyint rounds half to even in the default rounding mode.
    const long v = std::lround(std::nearbyint((pi - a) / (2 * pi) * 8));
    return int(((v + 6) % 8 + 8) % 8) + 1;
}

SYSTEMTIME UnixTimeToSystemTime(uint32_t seconds) {
    // Any 32-bit Unix time lies far inside the FILETIME calendar range.
    return *platform::FileTimeToSystemTime(FILETIME::FromValue(kUnixEpochTicks + seconds * kTicksPerSecond));
}

std::optional<TVeltoShotInfo> DecodeBinaryShot(std::span<const uint8_t> packet) {
    if (packet.size() < kBinaryShotSize) return std::nullopt;
    const uint8_t* p = packet.data();
    TVeltoShotInfo shot;
    shot.Valid = true;
    shot.Phase = 0;
    shot.IndexMatch = (p[2] & 1) ? -1 : int32_t(LoadLE<uint16_t>(p));
    shot.IndexSighting = -1;
    shot.Sighting = false;
    shot.X = LoadLE<float>(p + 8);
    shot.Y = LoadLE<float>(p + 12);
    shot.Miss = std::isnan(shot.X) || std::isnan(shot.Y);
    shot.Time = UnixTimeToSystemTime(LoadLE<uint32_t>(p + 4));
    return shot;
}

std::optional<TVeltoShotInfo> DecodeJsonShot(std::span<const uint8_t> packet, const SYSTEMTIME& now) {
    const auto value = nlohmann::json::parse(SingleByteToUtf8(packet), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    TVeltoShotInfo shot;
    try {
        if (auto* v = NumberMember(value, "Relay")) shot.Relay = ToInt32(*v);
        if (auto* v = NumberMember(value, "Phase")) shot.Phase = ToInt32(*v);
        if (auto* v = NumberMember(value, "Sighting")) shot.Sighting = ToInt32(*v) != 0;
        if (auto* v = NumberMember(value, "Index")) {
            const int32_t index = ToInt32(*v);
            (shot.Sighting ? shot.IndexSighting : shot.IndexMatch) = index;
        }
        shot.X = ShotNaN();
        shot.Y = ShotNaN();
        if (auto* v = NumberMember(value, "X")) shot.X = ToFloat(*v);
        if (auto* v = NumberMember(value, "Y")) shot.Y = ToFloat(*v);
        shot.Miss = std::isnan(shot.X) || std::isnan(shot.Y);
        if (auto* v = NumberMember(value, "Miss")) shot.Miss = ToInt32(*v) != 0;
        shot.Time = now;
        if (auto* v = NumberMember(value, "Time")) {
            if (!v->is_number_unsigned()) throw KeyError{};
            const auto st = platform::FileTimeToSystemTime(FILETIME::FromValue(v->get<uint64_t>()));
            if (!st) throw KeyError{};
            shot.Time = *st;
        }
    } catch (const KeyError&) {
        return std::nullopt;
    }
    shot.Valid = true;
    return shot;
}

}  // namespace quorvalix
