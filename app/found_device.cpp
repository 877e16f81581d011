/*
 * Holds one discovered target. Discovery answers update its address, ports, versions, lane and
 * busy flag, and each good answer restarts a liveness timer read from an injectable millisecond
 * clock. CheckIfActive turns the elapsed time into the Active flag, and ToStr builds the
 * translated label from the SSID, the lane and that flag.
 */
#include "app/found_device.h"

#include "net/velto_net.h"

#include <QCoreApplication>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorvalix {

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    // Steady time is only useful for differences, since its epoch is arbitrary.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TFoundDevice::TFoundDevice(const TSerialNum& serial, TMonotonicClock clock)
    : SerialNumber(serial),
      Device(CreateDevice<TVeltoPiroxDevice>(nullptr)),
      fClock(std::move(clock)),
      fTimerStart(fClock()) {}

TFoundDevice::~TFoundDevice() {
    Device->ClearEvents();
    Device.reset();
}

bool TFoundDevice::UpdateFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return false;
    const auto ip = DiscoveryIp(json);
    if (!ip) return false;
    // Stored in network byte order to match the Ip field.
    Ip = HostToNet32(*ip);

    struct Field {
        const char* key;
        uint16_t TFoundDevice::*field;
    };
    // Pointers to members let one loop read the four required words into their fields.
    static constexpr Field kRequired[] = {{"TcpPort", &TFoundDevice::TcpPort},
                                          {"UdpPort", &TFoundDevice::UdpPort},
                                          {"HW", &TFoundDevice::VersionHW},
                                          {"FW", &TFoundDevice::VersionFW}};
    for (const Field& f : kRequired) {
        const auto value = DiscoveryWord(json, f.key);
        if (!value) return false;
        this->*f.field = *value;
    }
    // Lane is optional and becomes 0 when missing or unreadable.
    Lane = DiscoveryWord(json, "Lane").value_or(0);
    const auto busy = json.find("Busy");
    // Busy is true only for a present, numeric, non-zero value; any other type reads as false.
    Busy = busy != json.end() && busy->is_number() && busy->get<double>() != 0;
    fTimerStart = fClock();
    return true;
}

void TFoundDevice::CheckIfActive() {
    // Example: 5000 ms since the last answer is still active, 5001 is not.
    Active = Elapsed() <= kActiveMs;
}

int64_t TFoundDevice::Elapsed() const {
    return fClock() - fTimerStart;
}

std::string TFoundDevice::ToStr() const {
    QString s = QCoreApplication::translate("quorvalix::TFoundDevice", "%1, щит № %2")
                    .arg(QString::fromStdString(SerialNumber.ToSsid()))
                    .arg(Lane);
    if (Active) s += QCoreApplication::translate("quorvalix::TFoundDevice", ", доступно");
    return s.toStdString();
}

}  // namespace quorvalix
