#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/velto_types.h"
#include "platform/net_endpoint.h"

namespace quorvalix {

#pragma pack(push, 1)

// The binary discovery answer, carried byte for byte by an answer datagram (little-endian).
struct TVeltoUdpDiscoveryAnswer {
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t VersionHW;
    uint16_t VersionFW;
    TSerialNum Serial;
    uint16_t wDeviceMode;
    TIPAddress Ip;  // network byte order
    uint16_t Port;
    TIPAddress ClientIpAddr;  // network byte order
    uint8_t bBusy;
    uint8_t bPassword;
    uint16_t Model;
    uint16_t wPowerState;

    bool IsStub() const { return (wDeviceMode & 1) != 0; }
    bool IsDeviceModeNormal() const { return (wDeviceMode & 1) == 0; }
    bool IsWlanAp() const { return (wDeviceMode & 2) != 0; }
    bool IsWlanStation() const { return (wDeviceMode & 2) == 0; }
    bool IsBusy() const { return (bBusy & 1) != 0; }
    bool IsPasswordProtected() const { return (bPassword & 1) != 0; }
};
using PVeltoUdpDiscoveryAnswer = const TVeltoUdpDiscoveryAnswer*;

struct MAC_ADDRESS {
    uint8_t b[6];
    // "00:1A:2B:3C:4D:5E"
    std::string ToString() const;
};

#pragma pack(pop)

static_assert(sizeof(TVeltoUdpDiscoveryAnswer) == 34);
static_assert(offsetof(TVeltoUdpDiscoveryAnswer, Serial) == 8);
static_assert(offsetof(TVeltoUdpDiscoveryAnswer, Ip) == 18);
static_assert(offsetof(TVeltoUdpDiscoveryAnswer, bBusy) == 28);
static_assert(offsetof(TVeltoUdpDiscoveryAnswer, wPowerState) == 32);
static_assert(sizeof(MAC_ADDRESS) == 6);

enum TMacAddressType { macStatic, macRandom };

// The electronic target's identity in discovery answers.
constexpr uint16_t kPiroxVendorId = 0x1224;   // 4644
constexpr uint16_t kPiroxProductId = 0xF000;  // 61440
constexpr uint16_t kDiscoveryPort = 5002;
// Shortest binary answer that is accepted (the rest of the record then reads as zero).
constexpr int32_t kMinBinaryAnswer = 29;

// The search request: 57 bytes of ASCII, no terminator.
inline constexpr char kSearchRequest[] = "VELTO-SEARCH\r\nUUID:AC32122A-C351-1F89-CF85-1545F95A9E5F\r\n";
static_assert(sizeof(kSearchRequest) - 1 == 57);

// Reading discovery answers (JSON form). Every rule about a key lives here, once.

// The member `key` as a JSON integer in 0..65535; nullopt when missing, of another type
// (text, float, Boolean) or out of range.
std::optional<uint16_t> DiscoveryWord(const nlohmann::json& json, const char* key);
// "Ip" as a numeric dotted IPv4 address (host order); "" gives 0.0.0.0. No name lookup: a
// resolver call on the owner's thread, triggered by an unauthenticated datagram, could block it.
std::optional<uint32_t> DiscoveryIp(const nlohmann::json& json);
// "Serial" when it is exactly 16 upper-case hexadecimal digits.
std::optional<TSerialNum> DiscoverySerial(const nlohmann::json& json);
// "VID" and "PID" are numbers in 0..65535 equal to the electronic target's.
enum class TDiscoveryKind { Malformed, Foreign, Target };
TDiscoveryKind DiscoveryKind(const nlohmann::json& json);

// Everything one JSON answer says about a target, read all-or-nothing.
struct TDiscoveredTarget {
    TSerialNum Serial;
    uint32_t Ip = 0;  // host order
    uint16_t TcpPort = 0, UdpPort = 0, VersionHW = 0, VersionFW = 0, Lane = 0;
    bool Busy = false;
};
std::optional<TDiscoveredTarget> ReadDiscoveryAnswer(std::string_view text);

}  // namespace quorvalix
