#include "devices/velto_devices_at32.h"

#include <cstring>

namespace quorvalix {

const TVeltoAccessLevelKey* ChooseAccessLevelKey(std::span<const TVeltoAccessLevelKey> keys, uint8_t level) {
    const TVeltoAccessLevelKey* best = nullptr;
    for (const auto& key : keys) {
        if (key.Level > level) continue;
        if (best == nullptr || key.Level > best->Level) best = &key;
    }
    return best;
}

std::string OtaResultText(uint32_t dwResult) {
    struct Entry {
        uint32_t code;
        const char* text;
    };
    static constexpr Entry kTexts[] = {
        {OTA_RESULT_SUCCESS, "success"},
        {OTA_RESULT_HARDWARE_ERROR, "hardware error"},
        {OTA_RESULT_VERIFICATION_ERROR, "verification error"},
        {OTA_RESULT_BAD_ATTRIBUTE, "bad attribute"},
        {OTA_RESULT_CODE_ERROR, "error in the code"},
        {OTA_RESULT_NOT_SET, "not set"},
    };
    for (const auto& entry : kTexts) {
        if (entry.code == dwResult) return entry.text;
    }
    return "unknown";
}

TVeltoAT32CommonDevice::TVeltoAT32CommonDevice(QObject* owner) : TVeltoCommonDevice(owner) {}

TVeltoAT32CommonDevice::~TVeltoAT32CommonDevice() {
    TVeltoAT32CommonDevice::FreeResources();
}

// ---- Getters ------------------------------------------------------------------------------------

TVeltoStatus TVeltoAT32CommonDevice::GetSerialNum(TSerialNum* pSerial) {
    TSerialNum serial{};
    TVeltoStatus status = ReadRecord(AT32_REQUEST_SERIAL, 0, 0, serial);
    if (status != VR_OK) return status;
    fSerialNum = serial;
    fSerialNumValid = serial.IsOk();
    if (pSerial) *pSerial = serial;
    return VR_OK;
}

TVeltoStatus TVeltoAT32CommonDevice::GetLocked(bool* pLocked) {
    uint8_t locked = 0;
    TVeltoStatus status = ReadRecord(AT32_REQUEST_LOCKED, 0, 0, locked);
    if (status != VR_OK) return status;
    fLocked = locked != 0;
    if (pLocked) *pLocked = fLocked;
    return VR_OK;
}

TVeltoStatus TVeltoAT32CommonDevice::GetVersion(uint16_t& hw, uint16_t& fw) {
    TVeltoNetDeviceVersionInfo version{};
    TVeltoStatus status = ReadRecord(AT32_REQUEST_VERSION, 0, 0, version);
    if (status != VR_OK) return status;
    fVersionFW = version.VersionFW;
    fVersionHW = version.VersionHW;
    hw = fVersionHW;
    fw = fVersionFW;
    return VR_OK;
}

TVeltoStatus TVeltoAT32CommonDevice::GetProtocolVersion(TProtocolVersion* pVersion) {
    TProtocolVersion version{};
    TVeltoStatus status = ReadRecord(AT32_REQUEST_PROTOCOL_VERSION, 0, 0, version);
    if (status != VR_OK) return status;
    fProtocolVersion = version;
    if (pVersion) *pVersion = version;
    return VR_OK;
}

TVeltoStatus TVeltoAT32CommonDevice::GetInfo(TVeltoNetDeviceInfo* pInfo) {
    TVeltoNetDeviceInfo info{};
    TVeltoStatus status = ReadRecord(AT32_REQUEST_INFO, 0, 0, info);
    if (status != VR_OK) return status;
    idVendor = info.idVendor;
    idProduct = info.idProduct;
    fSerialNum = info.Serial;
    fSerialNumValid = info.Serial.IsOk();
    fCreateDate = double(info.Date);
    fVersionHW = info.Version.VersionHW;
    fVersionFW = info.Version.VersionFW;
    fProtocolVersion = info.ProtocolVersion;
    if (info.RandomMac == 0) fMacType = TMacAddressType::macStatic;
    if (info.RandomMac == 1) fMacType = TMacAddressType::macRandom;
    fMacAddress = info.MacAddress;
    if (pInfo) *pInfo = info;
    return VR_OK;
}

TVeltoStatus TVeltoAT32CommonDevice::GetTime(platform::FILETIME& time) {
    return ReadRecord(AT32_REQUEST_TIME, 0, 0, time);
}

TVeltoStatus TVeltoAT32CommonDevice::ReadNetworkConfig(TVeltoNetDeviceNetworkConfig* pNetworkConfig) {
    TVeltoNetDeviceNetworkConfig config{};
    TVeltoStatus status = ReadRecord(AT32_REQUEST_NETWORK_CONFIG, 0, 0, config);
    if (status != VR_OK) return status;
    fNetworkConfig = config;
    if (pNetworkConfig) *pNetworkConfig = config;
    return VR_OK;
}

TVeltoStatus TVeltoAT32CommonDevice::GetConnectionInfo(TVeltoAT32ConnectionInfo* pInfo) {
    TVeltoAT32ConnectionInfo info{};
    TVeltoStatus status = ReadRecord(AT32_REQUEST_CONNECTION_INFO, 0, 0, info);
    if (status != VR_OK) return status;
    fClientConnected = info.ClientConnected != 0;
    fClientIp = info.ClientIp;
    fClientPort = info.ClientPort;
    if (pInfo) *pInfo = info;
    return VR_OK;
}

// ---- Setters and plain requests -----------------------------------------------------------------

TVeltoStatus TVeltoAT32CommonDevice::SetSerial(const TSerialNum& newSerial) {
    TVeltoStatus status = WriteRecord(AT32_REQUEST_SERIAL, 0, 0, newSerial, fRequestTimeout);
    if (status == VR_OK) {
        fSerialNum = newSerial;
        fSerialNumValid = newSerial.IsOk();
    }
    return status;
}

TVeltoStatus TVeltoAT32CommonDevice::SetSerialAndKey(const TSerialNum& newSerial, const TDeviceKey& newKey) {
#pragma pack(push, 1)
    struct {
        TSerialNum serial;
        TDeviceKey key;
    } data{newSerial, newKey};
#pragma pack(pop)
    static_assert(sizeof(data) == 16);
    TVeltoStatus status = WriteRecord(AT32_REQUEST_SERIAL, 0, 0, data, fRequestTimeout);
    if (status == VR_OK) {
        fSerialNum = newSerial;
        fSerialNumValid = newSerial.IsOk();
    }
    return status;
}

TVeltoStatus TVeltoAT32CommonDevice::SetTime(const platform::FILETIME& time) {
    return WriteRecord(AT32_REQUEST_TIME, 0, 0, time, fRequestTimeout);
}

TVeltoStatus TVeltoAT32CommonDevice::WriteNetworkConfig(const TVeltoNetDeviceNetworkConfig& config) {
    TVeltoStatus status = WriteRecord(AT32_REQUEST_NETWORK_CONFIG, 0, 0, config, fRequestTimeout);
    if (status == VR_OK) fNetworkConfig = config;
    return status;
}

TVeltoStatus TVeltoAT32CommonDevice::ReconnectNetwork() {
    return VendorRequest(AT32_REQUEST_NETWORK_CONFIG, 0, AT32_NETWORK_RECONNECT);
}

TVeltoStatus TVeltoAT32CommonDevice::Reboot() {
    return VendorRequest(AT32_REQUEST_REBOOT, 0, 0);
}

TVeltoStatus TVeltoAT32CommonDevice::Ping() {
    return VendorRequest(AT32_REQUEST_PING, 0, 0, kPingTimeout);
}

TVeltoStatus TVeltoAT32CommonDevice::WriteCryptKeys(const TDeviceKey& key, const TGOSTKey& gostKey) {
    TVeltoAT32CryptKeys data{key, gostKey};
    return WriteRecord(AT32_REQUEST_SERVICE, 0, AT32_SERVICE_WRITE_CRYPT_KEYS, data, fRequestTimeout);
}

TVeltoStatus TVeltoAT32CommonDevice::WriteDeviceData(const TVeltoAT32DeviceData& devData) {
    return WriteRecord(AT32_REQUEST_SERVICE, 0, AT32_SERVICE_WRITE_DEVICE_DATA, devData, fRequestTimeout);
}

TVeltoStatus TVeltoAT32CommonDevice::Unlock(const TDeviceKey& /*key*/) {
    return VR_NOT_SUPPORTED;
}

// ---- Access levels ------------------------------------------------------------------------------

void TVeltoAT32CommonDevice::LoadAccessLevelKeys(std::span<const TVeltoAccessLevelKey> keys) {
    fAccessLevelKeys.assign(keys.begin(), keys.end());
}

TVeltoStatus TVeltoAT32CommonDevice::SetAccessLevel(uint8_t level) {
    const TVeltoAccessLevelKey* key = ChooseAccessLevelKey(fAccessLevelKeys, level);
    if (key == nullptr) return VR_FAILED;
    uint32_t challenge = 0;
    TVeltoStatus status = VendorRequestRead(&challenge, sizeof challenge, fAccessLevelRequest, level, 0);
    if (status < 0) return status;
    // An empty or partial answer carries no challenge: nothing sound can be sent back.
    if (status != TVeltoStatus(sizeof challenge)) return VR_FAILED;
    uint32_t response = TEAResponse(challenge, key->Key);
    status = VendorRequestWrite(&response, sizeof response, fAccessLevelRequest, level, 0);
    if (status == VR_OK) fAccessLevel = level;
    return status;
}

TVeltoStatus TVeltoAT32CommonDevice::LowerAccessLevel(uint8_t level) {
    return VendorRequest(fAccessLevelRequest, level, 0);
}

TVeltoStatus TVeltoAT32CommonDevice::SetRoot(const TDeviceKey& deviceKey) {
    std::array<uint32_t, 2> block{};
    static_assert(sizeof(block) == sizeof(TDeviceKey));
    std::memcpy(block.data(), &deviceKey, sizeof block);
    const TVeltoAccessLevelKey* key = ChooseAccessLevelKey(fAccessLevelKeys, 0);
    if (key == nullptr) return VR_FAILED;
    TEAEncrypt(block, key->Key);
    TVeltoStatus status = VendorRequestWrite(block.data(), sizeof block, fAccessLevelRequest, 0, 0);
    if (status == VR_OK) fAccessLevel = 0;
    return status;
}

// ---- Over-the-air update ------------------------------------------------------------------------

TVeltoStatus TVeltoAT32CommonDevice::BeginOta() {
    return VendorRequest(AT32_REQUEST_SERVICE, 0, AT32_SERVICE_BEGIN_OTA, kOtaTimeout);
}

TVeltoStatus TVeltoAT32CommonDevice::WriteOta(uint32_t address, uint16_t size, const uint8_t* data) {
    std::vector<uint8_t> buffer(sizeof(TVeltoAT32OtaBlockHeader) + size);
    TVeltoAT32OtaBlockHeader header{address, size};
    std::memcpy(buffer.data(), &header, sizeof header);
    if (size > 0 && data != nullptr) std::memcpy(buffer.data() + sizeof header, data, size);
    return VendorRequestWrite(buffer.data(), uint32_t(buffer.size()), AT32_REQUEST_SERVICE, 0,
                              AT32_SERVICE_WRITE_OTA);
}

TVeltoStatus TVeltoAT32CommonDevice::EndOta(uint16_t idVendor_, uint16_t idProduct_, uint16_t wVersionHW,
                                            uint16_t wVersionFW, const TGOSTDataBlock& synchro,
                                            const TGOSTDataBlock& checksum) {
    TVeltoAT32OtaEnd data{idVendor_, idProduct_, wVersionHW, wVersionFW, synchro, checksum};
    return WriteRecord(AT32_REQUEST_SERVICE, 0, AT32_SERVICE_END_OTA, data, kOtaTimeout);
}

TVeltoStatus TVeltoAT32CommonDevice::GetOtaResult(TVeltoAT32OtaResult& otaResult) {
    TVeltoStatus status =
        VendorRequestRead(&otaResult, sizeof otaResult, AT32_REQUEST_SERVICE, 0, AT32_SERVICE_GET_OTA_RESULT);
    if (status < 0) return status;
    return status == TVeltoStatus(sizeof otaResult) ? VR_OK : VR_FAILED;
}

// ---- Startup information ------------------------------------------------------------------------

void TVeltoAT32CommonDevice::InitDefaults() {
    TVeltoCommonDevice::InitDefaults();
    fAccessLevelRequest = AT32_REQUEST_ACCESS_LEVEL;
    fAccessLevelKeys.clear();
}

void TVeltoAT32CommonDevice::ClearStartupInfo() {
    TVeltoCommonDevice::ClearStartupInfo();
    fAccessLevel = kDefaultAccessLevel;
    fClientConnected = false;
    fClientIp = 0;
    fClientPort = 0;
}

TVeltoStatus TVeltoAT32CommonDevice::LoadStartupInfo() {
    ClearStartupInfo();
    if (TVeltoStatus status = GetInfo(nullptr); IsLinkFailure(status)) return status;
    if (TVeltoStatus status = GetLocked(nullptr); IsLinkFailure(status)) return status;
    return VR_OK;
}

void TVeltoAT32CommonDevice::FreeResources() {
    // Key material does not outlive its use.
    std::fill(fAccessLevelKeys.begin(), fAccessLevelKeys.end(), TVeltoAccessLevelKey{});
    fAccessLevelKeys.clear();
    TVeltoCommonDevice::FreeResources();
}

}  // namespace quorvalix
