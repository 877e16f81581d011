#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/mylib_cyphers.h"
#include "firmware/mylib_md5.h"

namespace quorvalix {

// Name of the firmware document carried in the program (a Qt resource, ":/" + this name).
inline constexpr char kCarriedFirmwareResource[] = "FIRMWARE_PIDF000HW0001";

// Failures of the container; the text is the message shown to the user.
class TVeltoAT32FirmwareError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

#pragma pack(push, 1)
// The device data block that the controller's write request carries.
struct TVeltoAT32DeviceData {
    std::array<uint8_t, 8> SerialNumber;  // TSerialNum
    std::array<uint8_t, 8> DeviceKey;     // TDeviceKey
    uint32_t tsCreationDate;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t wVersionHW;
    uint16_t Reserved;
    TGOSTKey GOST_key;
};
#pragma pack(pop)
static_assert(sizeof(TVeltoAT32DeviceData) == 60);

// One firmware image of the AT32 device family: plain and/or enciphered image, identifiers,
// digest, and the imito (checksum) and synchro of the encipherment.
class TVeltoAT32Firmware {
  public:
    // Where the image starts in the device's flash, its size when made from Intel HEX, and the
    // descriptor inside it.
    static constexpr uint32_t kFlashBase = 0x08020000;
    static constexpr uint32_t kImageSize = 0x40000;
    static constexpr size_t kDigestOffset = 512;
    static constexpr size_t kDescriptorEnd = 536;

    TVeltoAT32Firmware() = default;
    virtual ~TVeltoAT32Firmware();

    // Empties both images and zeroes checksum and synchro; key, table, digest and ids stay.
    void Clear();
    void SetGostKey(const TGOSTKey& key, const TGOSTTable& table);
    // Intel HEX errors pass through unchanged; the container then keeps its content.
    void LoadFromHex(const std::string& fileName);
    void Encrypt();
    // Fails with "Invalid checksum" (container unchanged) when the imito does not match.
    void Decrypt();
    // Writes the document atomically (the old file stays until the new one is complete).
    void SaveToJson(const std::string& fileName) const;
    // The document text as written to a file, final CR LF included.
    std::string ToJsonText() const;
    // "Invalid json format" when the text is not JSON; other errors name the member.
    void LoadFromJson(const std::string& fileName);
    void LoadFromJson(const nlohmann::json& json);
    void LoadFromJsonText(std::string text);
    // Reads the document carried as the named resource of the running program.
    void LoadFromResourceJson(const std::string& resourceName = kCarriedFirmwareResource);
    TMD5 CalculateMD5() const;
    bool CheckMD5() const;
    bool Crypted() const { return !fCryptedBinary.empty(); }
    void SaveBin(const std::string& fileName) const;
    void SaveToStream(std::ostream& stream) const;
    void SaveCryptedToStream(std::ostream& stream) const;

    uint16_t idVendor() const { return fVendor; }
    uint16_t idProduct() const { return fProduct; }
    uint16_t HardwareVersion() const { return fVersionHW; }
    uint16_t FirmwareVersion() const { return fVersionFW; }
    const TGOSTDataBlock& Synchro() const { return fSynchro; }
    const TGOSTDataBlock& Checksum() const { return fChecksum; }
    // For tools and tests: the digest as loaded or computed, and the two images.
    const TMD5& MD5() const { return fMD5; }
    std::span<const uint8_t> Binary() const { return fBinary; }
    std::span<const uint8_t> CryptedBinary() const { return fCryptedBinary; }

  private:
    void RequireDescriptor(const char* operation) const;
    uint16_t DescriptorWord(size_t offset) const;

    TGOSTKey fGostKey{};
    TGOSTTable fGostTable{};
    std::vector<uint8_t> fBinary;
    std::vector<uint8_t> fCryptedBinary;
    uint16_t fVendor = 0;
    uint16_t fProduct = 0;
    uint16_t fVersionHW = 0;
    uint16_t fVersionFW = 0;
    TMD5 fMD5{};
    TGOSTDataBlock fChecksum{};
    TGOSTDataBlock fSynchro{};
};

}  // namespace quorvalix
