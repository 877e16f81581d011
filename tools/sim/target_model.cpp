#include "tools/sim/target_model.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/net_endpoint.h"

namespace quorvalix::sim {

std::string TTargetModel::DiscoveryJson(uint32_t hostAddress) const {
    const nlohmann::ordered_json j = {
        {"VID", VendorId},
        {"PID", ProductId},
        {"Serial", Serial.ToHex()},
        {"Ip", IPv4ToString(hostAddress)},
        {"TcpPort", TcpPort},
        {"UdpPort", UdpPort},
        {"HW", VersionHW},
        {"FW", VersionFW},
        {"Lane", Lane},
        {"Busy", Busy ? 1 : 0},
    };
    return j.dump();
}

TVeltoUdpDiscoveryAnswer TTargetModel::DiscoveryRecord(uint32_t hostAddress) const {
    TVeltoUdpDiscoveryAnswer a;
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    a.idVendor = VendorId;
    a.idProduct = ProductId;
    a.VersionHW = VersionHW;
    a.VersionFW = VersionFW;
    a.Serial = Serial;
    a.Ip = HostToNet32(hostAddress);
    a.Port = TcpPort;
    a.bBusy = Busy ? 1 : 0;
    return a;
}

TSerialNum TTargetModel::GeneratedSerial(uint32_t index) {
    // b0 fixed, b1..b3 the index in base-254 digits shifted by one (no byte is 00 or FF, and the
    // short text form, which shows b0..b3, tells the targets apart), b4..b7 fixed.
    TSerialNum s;
    s.b = {0x50, 0, 0, 0, 0x52, 0x58, 0x53, 0x01};
    uint32_t n = index;
    for (int i = 3; i >= 1; --i) {
        s.b[size_t(i)] = uint8_t(1 + n % 254);
        n /= 254;
    }
    return s;
}

}  // namespace quorvalix::sim
