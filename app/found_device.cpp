#include "app/found_device.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorvalix {
namespace {

// A JSON integer in 0..65535 (floats, text, booleans and other ranges do not count).
std::optional<uint16_t> Word(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v <= 0xFFFF) return uint16_t(v);
    } else if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        if (v >= 0 && v <= 0xFFFF) return uint16_t(v);
    }
    return std::nullopt;
}

}  // namespace

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TFoundDevice::TFoundDevice(const TSerialNum& serial, TMonotonicClock clock)
    : SerialNumber(serial),
      Device(CreateDevice<TVeltoPiroxDevice>(nullptr)),
      fClock(std::move(clock)),
      fTimerStart(fClock()) {}

TFoundDevice::~TFoundDevice() {
    Device->OnConnect = nullptr;
    Device->OnConnectTimeout = nullptr;
    Device->OnDisconnect = nullptr;
    Device.reset();
}

bool TFoundDevice::UpdateFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return false;
    // "Ip" is a numeric dotted address only: a name would need a resolver call on the window's
    // thread, triggered by an unauthenticated datagram.
    const auto ip = json.find("Ip");
    if (ip == json.end() || !ip->is_string()) return false;
    const std::string& text = ip->get_ref<const std::string&>();
    uint32_t address = 0;
    if (!text.empty() && !ParseIPv4(text, address)) return false;
    Ip = HostToNet32(address);

    struct Field {
        const char* key;
        uint16_t TFoundDevice::*field;
    };
    static constexpr Field kRequired[] = {{"TcpPort", &TFoundDevice::TcpPort},
                                          {"UdpPort", &TFoundDevice::UdpPort},
                                          {"HW", &TFoundDevice::VersionHW},
                                          {"FW", &TFoundDevice::VersionFW}};
    for (const Field& f : kRequired) {
        const auto value = Word(json, f.key);
        if (!value) return false;
        this->*f.field = *value;
    }
    Lane = Word(json, "Lane").value_or(0);
    const auto busy = json.find("Busy");
    Busy = busy != json.end() && busy->is_number() && busy->get<double>() != 0;
    fTimerStart = fClock();
    return true;
}

void TFoundDevice::CheckIfActive() {
    Active = Elapsed() <= kActiveMs;
}

int64_t TFoundDevice::Elapsed() const {
    return fClock() - fTimerStart;
}

std::string TFoundDevice::ToStr() const {
    std::string s = SerialNumber.ToSsid() + ", щит № " + std::to_string(Lane);
    if (Active) s += ", доступно";
    return s;
}

}  // namespace quorvalix
