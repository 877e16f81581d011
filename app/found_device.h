#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "devices/velto_types.h"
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

    explicit TFoundDevice(const TSerialNum& serial, TMonotonicClock clock = SteadyMilliseconds);
    virtual ~TFoundDevice() = default;

    TIPAddress Ip = 0;  // network byte order
    uint16_t TcpPort = 0;
    uint16_t UdpPort = 0;  // 0: no datagram link
    const TSerialNum SerialNumber;
    uint16_t VersionHW = 0;
    uint16_t VersionFW = 0;
    uint16_t Lane = 0;
    bool Busy = false;
    bool Active = true;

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
