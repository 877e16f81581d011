#pragma once

// The logical device of the family built on the AT32 controller: identity, versions, time,
// network settings, ping, reboot, access levels, factory writes and the over-the-air update.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/velto_devices_common.h"
#include "firmware/mylib_cyphers.h"
#include "firmware/velto_at32_firmware.h"  // TVeltoAT32DeviceData
#include "net/velto_net.h"                 // MAC_ADDRESS, TMacAddressType
#include "platform/net_endpoint.h"
#include "platform/win_time.h"

namespace quorvalix {

// ---- Request codes of the controller family ----------------------------------------------------
inline constexpr uint8_t AT32_REQUEST_SERIAL = 0x40;            // read 8 / write 8 or 16
inline constexpr uint8_t AT32_REQUEST_LOCKED = 0x41;            // read 1
inline constexpr uint8_t AT32_REQUEST_VERSION = 0x44;           // read 4
inline constexpr uint8_t AT32_REQUEST_PROTOCOL_VERSION = 0x45;  // read 4
inline constexpr uint8_t AT32_REQUEST_INFO = 0x50;              // read 32
inline constexpr uint8_t AT32_REQUEST_TIME = 0x52;              // read 8 / write 8
inline constexpr uint8_t AT32_REQUEST_NETWORK_CONFIG = 0x5A;    // read 16 / write 16 / plain wIndex 1
inline constexpr uint8_t AT32_REQUEST_REBOOT = 0x5B;
inline constexpr uint8_t AT32_REQUEST_CONNECTION_INFO = 0x5C;  // read 34
inline constexpr uint8_t AT32_REQUEST_ACCESS_LEVEL = 0xB5;
inline constexpr uint8_t AT32_REQUEST_PING = 0xF0;
inline constexpr uint8_t AT32_REQUEST_SERVICE = 0xFB;  // wIndex selects the operation

// wIndex values of the service request.
inline constexpr uint16_t AT32_SERVICE_BEGIN_OTA = 1;
inline constexpr uint16_t AT32_SERVICE_WRITE_OTA = 2;
inline constexpr uint16_t AT32_SERVICE_END_OTA = 3;
inline constexpr uint16_t AT32_SERVICE_WRITE_CRYPT_KEYS = 4;
inline constexpr uint16_t AT32_SERVICE_WRITE_DEVICE_DATA = 5;
inline constexpr uint16_t AT32_SERVICE_GET_OTA_RESULT = 6;
// wIndex of the network request that reconnects the device's network.
inline constexpr uint16_t AT32_NETWORK_RECONNECT = 1;

inline constexpr uint32_t kPingTimeout = 1000;  // ms
inline constexpr uint32_t kOtaTimeout = 10000;  // ms, start and end of an update

// Outcome codes of an update.
inline constexpr uint32_t OTA_STATUS_FAILED_1 = 0x2BAD2BAD;
inline constexpr uint32_t OTA_STATUS_FAILED_2 = 0xDEADDEAD;
inline constexpr uint32_t OTA_STATUS_IDLE = 0xFFFFFFFF;
inline constexpr uint32_t OTA_RESULT_SUCCESS = 0x12241224;
inline constexpr uint32_t OTA_RESULT_HARDWARE_ERROR = 0x80000001;
inline constexpr uint32_t OTA_RESULT_VERIFICATION_ERROR = 0x80000002;
inline constexpr uint32_t OTA_RESULT_BAD_ATTRIBUTE = 0x80000004;
inline constexpr uint32_t OTA_RESULT_CODE_ERROR = 0x80000008;
inline constexpr uint32_t OTA_RESULT_NOT_SET = 0xFFFFFFFF;

// The access level that every connect starts from.
inline constexpr uint8_t kDefaultAccessLevel = 240;

// ---- Device records ---------------------------------------------------------------------------

#pragma pack(push, 1)

struct TVeltoNetDeviceVersionInfo {
    uint16_t VersionFW = 0;
    uint16_t VersionHW = 0;
};

struct TVeltoNetDeviceInfo {
    TSerialNum Serial{};
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    TVeltoNetDeviceVersionInfo Version{};
    TProtocolVersion ProtocolVersion{};
    uint32_t Date = 0;
    uint16_t RandomMac = 0;
    MAC_ADDRESS MacAddress{};
};
using PVeltoNetDeviceInfo = TVeltoNetDeviceInfo*;

struct TVeltoAT32ConnectionInfo {
    uint16_t MacType = 0;
    MAC_ADDRESS Mac{};
    uint16_t NetConnected = 0;
    TIPAddress Ip{};
    TIPAddress Gateway{};
    TIPAddress Subnet{};
    uint16_t UdpPort = 0;
    uint16_t TcpPort = 0;
    uint16_t ClientConnected = 0;
    TIPAddress ClientIp{};
    uint16_t ClientPort = 0;
};
using PVeltoAT32ConnectionInfo = TVeltoAT32ConnectionInfo*;

struct TVeltoNetDeviceNetworkConfig {
    uint32_t UseDhcp = 0;
    TIPAddress Ip{};
    TIPAddress Gateway{};
    TIPAddress Subnet{};
    friend bool operator==(const TVeltoNetDeviceNetworkConfig&,
                           const TVeltoNetDeviceNetworkConfig&) = default;
};
using PVeltoNetDeviceNetworkConfig = TVeltoNetDeviceNetworkConfig*;

struct TVeltoAT32OtaResult {
    uint32_t dwStatus = 0;
    uint32_t dwResult = 0;
};

// Data of WriteOta ahead of the image bytes.
struct TVeltoAT32OtaBlockHeader {
    uint32_t Address = 0;
    uint16_t Size = 0;
};

// Data of EndOta.
struct TVeltoAT32OtaEnd {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t wVersionHW = 0;
    uint16_t wVersionFW = 0;
    TGOSTDataBlock Synchro{};
    TGOSTDataBlock Checksum{};
};

// Data of WriteCryptKeys.
struct TVeltoAT32CryptKeys {
    TDeviceKey Key{};
    TGOSTKey GOST_Key{};
};

#pragma pack(pop)

static_assert(sizeof(TVeltoNetDeviceInfo) == 32);
static_assert(sizeof(TVeltoAT32ConnectionInfo) == 34);
static_assert(sizeof(TVeltoNetDeviceNetworkConfig) == 16);
static_assert(sizeof(TVeltoAT32OtaResult) == 8);
static_assert(sizeof(TVeltoAT32OtaBlockHeader) == 6);
static_assert(sizeof(TVeltoAT32OtaEnd) == 24);
static_assert(sizeof(TVeltoAT32CryptKeys) == 40);

// One access-level key (secret material, loaded from the user's key file).
struct TVeltoAccessLevelKey {
    uint8_t Level = 0;
    TEA_KEY Key{};
};

// The key for a wanted level: the one with the highest Level not above it, the first one on a
// tie; nullptr when none qualifies.
const TVeltoAccessLevelKey* ChooseAccessLevelKey(std::span<const TVeltoAccessLevelKey> keys, uint8_t level);

// ---- The controller family's logical device ----------------------------------------------------
class TVeltoAT32CommonDevice : public TVeltoCommonDevice {
  public:
    explicit TVeltoAT32CommonDevice(QObject* owner);
    ~TVeltoAT32CommonDevice() override;

    uint8_t AccessLevel() const { return fAccessLevel; }
    TMacAddressType MacType() const { return fMacType; }
    const MAC_ADDRESS& MacAddress() const { return fMacAddress; }
    double CreateDate() const { return fCreateDate; }
    bool ClientConnected() const { return fClientConnected; }
    TIPAddress ClientIp() const { return fClientIp; }
    uint16_t ClientPort() const { return fClientPort; }
    const TVeltoNetDeviceNetworkConfig& NetworkConfig() const { return fNetworkConfig; }
    uint8_t AccessLevelRequest() const { return fAccessLevelRequest; }

    // Getters: 0 after an answer of exactly the record's size (then the cache and the caller's
    // record are filled); a negative status passes through; a short answer gives VR_FAILED.
    TVeltoStatus GetSerialNum(TSerialNum* pSerial) override;
    TVeltoStatus GetLocked(bool* pLocked) override;
    TVeltoStatus GetVersion(uint16_t& hw, uint16_t& fw) override;
    TVeltoStatus GetProtocolVersion(TProtocolVersion* pVersion) override;
    TVeltoStatus GetInfo(TVeltoNetDeviceInfo* pInfo);
    TVeltoStatus GetTime(platform::FILETIME& time);
    TVeltoStatus ReadNetworkConfig(TVeltoNetDeviceNetworkConfig* pNetworkConfig);
    TVeltoStatus GetConnectionInfo(TVeltoAT32ConnectionInfo* pInfo);

    // Setters: the cache changes only on a status of exactly 0.
    TVeltoStatus SetSerial(const TSerialNum& newSerial);
    TVeltoStatus SetSerialAndKey(const TSerialNum& newSerial, const TDeviceKey& newKey);
    TVeltoStatus SetTime(const platform::FILETIME& time);
    TVeltoStatus WriteNetworkConfig(const TVeltoNetDeviceNetworkConfig& config);

    TVeltoStatus ReconnectNetwork();
    TVeltoStatus Reboot();
    TVeltoStatus Ping();
    TVeltoStatus WriteCryptKeys(const TDeviceKey& key, const TGOSTKey& gostKey);
    TVeltoStatus WriteDeviceData(const TVeltoAT32DeviceData& devData);

    // Access levels (lower is more privileged; 0 is root).
    void LoadAccessLevelKeys(std::span<const TVeltoAccessLevelKey> keys);
    TVeltoStatus SetAccessLevel(uint8_t level);
    TVeltoStatus LowerAccessLevel(uint8_t level);
    TVeltoStatus SetRoot(const TDeviceKey& deviceKey);

    // Over-the-air update.
    TVeltoStatus BeginOta();
    TVeltoStatus WriteOta(uint32_t address, uint16_t size, const uint8_t* data);
    TVeltoStatus EndOta(uint16_t idVendor, uint16_t idProduct, uint16_t wVersionHW, uint16_t wVersionFW,
                        const TGOSTDataBlock& synchro, const TGOSTDataBlock& checksum);
    TVeltoStatus GetOtaResult(TVeltoAT32OtaResult& otaResult);

    TVeltoStatus Unlock(const TDeviceKey& key) override;
    std::string Code128() override { return {}; }
    TVeltoUsbTransceiver UsbTransceiver() override { return TVeltoUsbTransceiver::VELTO_USB_STM32; }
    bool NeedToRecoverOptionsAfterUpdate() override { return false; }

  protected:
    void InitDefaults() override;
    void ClearStartupInfo() override;
    TVeltoStatus LoadStartupInfo() override;
    void FreeResources() override;

    // A read of exactly sizeof(T) bytes into a temporary: 0 and record filled on success.
    template <class T>
    TVeltoStatus ReadRecord(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, T& record) {
        T answer{};
        TVeltoStatus status = VendorRequestRead(&answer, sizeof(T), bRequest, wValue, wIndex);
        if (status < 0) return status;
        if (status != TVeltoStatus(sizeof(T))) return VR_FAILED;
        record = answer;
        return VR_OK;
    }
    template <class T>
    TVeltoStatus WriteRecord(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const T& record,
                             uint32_t timeout) {
        return VendorRequestWrite(&record, sizeof(T), bRequest, wValue, wIndex, timeout);
    }

    TMacAddressType fMacType = TMacAddressType::macStatic;
    MAC_ADDRESS fMacAddress{};
    uint8_t fAccessLevel = kDefaultAccessLevel;
    double fCreateDate = 0;
    std::vector<TVeltoAccessLevelKey> fAccessLevelKeys;
    bool fClientConnected = false;
    TIPAddress fClientIp = 0;
    uint16_t fClientPort = 0;
    TVeltoNetDeviceNetworkConfig fNetworkConfig{};
    uint8_t fAccessLevelRequest = AT32_REQUEST_ACCESS_LEVEL;
};

// Texts of an update outcome, for tools and logs.
std::string OtaResultText(uint32_t dwResult);

// A device of the controller family for work that needs only the common requests (an update, a
// one-shot command): it ignores unsolicited packets.
class TVeltoAT32PlainDevice : public TVeltoAT32CommonDevice {
  public:
    using TVeltoAT32CommonDevice::TVeltoAT32CommonDevice;
    std::string ModelDescription() override { return "controller family device"; }
    bool CanChangeRegions() override { return false; }
    std::string DeveloperName() override { return {}; }
    std::string ModelType() override { return {}; }

  protected:
    void ProcessDataPacket(const uint8_t*, uint16_t, uint16_t, int8_t, uint8_t) override {}
    void ProcessEventPacket(const uint8_t*, uint16_t, uint16_t, int8_t, uint8_t) override {}
};

}  // namespace quorvalix
