#pragma once

#include <cstdint>
#include <string>

#include "base/velto_types.h"
#include "net/velto_net.h"

namespace quorvalix::sim {

// The state of one simulated target: what it announces in discovery now, and what the request
// handlers of its UDP and TCP links read and change.
class TTargetModel {
  public:
    TSerialNum Serial;
    uint16_t VendorId = kPiroxVendorId;
    uint16_t ProductId = kPiroxProductId;
    uint16_t VersionHW = 1;
    uint16_t VersionFW = 2;
    uint16_t Lane = 1;
    uint16_t LightBrightness = 50;
    uint16_t TcpPort = 5000;
    uint16_t UdpPort = 5001;
    bool Busy = false;

    // The discovery answer in its JSON form; `hostAddress` is the address the target announces.
    std::string DiscoveryJson(uint32_t hostAddress) const;
    // The 34-byte binary form.
    TVeltoUdpDiscoveryAnswer DiscoveryRecord(uint32_t hostAddress) const;

    // The i-th generated serial number (0-based): full 8-byte numbers without 00 or FF bytes.
    static TSerialNum GeneratedSerial(uint32_t index);
};

}  // namespace quorvalix::sim
