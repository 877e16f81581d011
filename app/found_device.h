#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/velto_types.h"
#include "devices/velto_devices_pirox.h"
#include "platform/net_endpoint.h"

namespace quorvalix {

// A monotonic clock in milliseconds; injectable so that liveness can be tested without waiting.
using TMonotonicClock = std::function<int64_t()>;
// The process's steady clock.
int64_t SteadyMilliseconds();

// One target as discovery reports it. Identity (the serial number) is fixed at creation.
class TFoundDevice {
  public:
    static constexpr int64_t kActiveMs = 5000;

    // Creates the device object (unconnected) right after the serial number is stored.
    explicit TFoundDevice(const TSerialNum& serial, TMonotonicClock clock = SteadyMilliseconds);
    // Frees the device object first (its link closes without calling anyone back).
    virtual ~TFoundDevice();
    TFoundDevice(const TFoundDevice&) = delete;
    TFoundDevice& operator=(const TFoundDevice&) = delete;

    TIPAddress Ip = 0;  // network byte order
    uint16_t TcpPort = 0;
    uint16_t UdpPort = 0;  // 0: no datagram link
    const TSerialNum SerialNumber;
    uint16_t VersionHW = 0;
    uint16_t VersionFW = 0;
    uint16_t Lane = 0;
    bool Busy = false;
    // The object through which the target is linked and commanded; owned.
    std::unique_ptr<TVeltoPiroxDevice> Device;
    bool Active = true;
    // Outcome of the previous firmware update as the target reported it (not yet read: both
    // words 0xFFFFFFFF).
    TVeltoAT32OtaResult OtaResult{OTA_STATUS_IDLE, OTA_RESULT_NOT_SET};

    // Copies the answer's values; false at the first missing, mistyped or out-of-range required
    // value (the fields read before it keep their new values, the timer is not restarted).
    bool UpdateFromJSON(const nlohmann::json& json);
    void CheckIfActive();
    // Milliseconds since the last good answer (or creation).
    int64_t Elapsed() const;
    // "VELTO_01020A0B, щит № 7, доступно"
    std::string ToStr() const;

  private:
    TMonotonicClock fClock;
    int64_t fTimerStart;
};

}  // namespace quorvalix
