/*
 * Turns a loaded firmware container into the image an update sends, and supplies the failure text
 * and progress arithmetic the engine reports. LoadUpdateImage loads a JSON document, or the
 * carried resource when the name is empty, refuses one that is not enciphered, then hands it to
 * ImageOf. ImageOf serialises the enciphered bytes, copies the end-request values and takes an MD5
 * over exactly those bytes.
 */
#include "update/update_image.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "firmware/mylib_md5.h"
#include "firmware/velto_at32_firmware.h"

namespace quorvalix::update {

TUpdateImage ImageOf(const TVeltoAT32Firmware& firmware, std::string source) {
    TUpdateImage image;
    std::ostringstream stream;
    firmware.SaveCryptedToStream(stream);
    const std::string bytes = std::move(stream).str();
    image.bytes.assign(bytes.begin(), bytes.end());
    image.idVendor = firmware.idVendor();
    image.idProduct = firmware.idProduct();
    image.versionHW = firmware.HardwareVersion();
    image.versionFW = firmware.FirmwareVersion();
    image.synchro = firmware.Synchro();
    image.checksum = firmware.Checksum();
    // The digest of what is sent, so that every record of one image carries the same one.
    image.md5 = MD5Of(image.bytes.data(), image.bytes.size()).ToHex();
    // Lower-cased here, so the digest always has the header's lower-case form whatever case ToHex
    // gives.
    for (char& c : image.md5)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    image.source = std::move(source);
    return image;
}

std::optional<std::string> LoadUpdateImage(const std::string& file, TUpdateImage& image) {
    TVeltoAT32Firmware fw;
    try {
        if (file.empty())
            fw.LoadFromResourceJson();
        else
            fw.LoadFromJson(file);
    } catch (const std::exception& e) {
        // Any std::exception from loading becomes the returned error text, and `image` is left
        // untouched.
        return std::string(e.what());
    }
    if (!fw.Crypted())
        return std::string("the image is not enciphered; the targets accept enciphered images only");
    image = ImageOf(fw, file.empty() ? CarriedSource(kCarriedFirmwareResource) : file);
    return std::nullopt;
}

std::string CarriedSource(const std::string& resourceName) {
    return "(carried) " + resourceName;
}

namespace {
std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}
}  // namespace

std::optional<std::string> OtaFailure(const TVeltoAT32OtaResult& result) {
    const bool failed = result.dwStatus == OTA_STATUS_FAILED_1 || result.dwStatus == OTA_STATUS_FAILED_2;
    // Idle with an outcome: that of the update just made.
    const bool outcomeFailed = result.dwStatus == OTA_STATUS_IDLE && result.dwResult != OTA_RESULT_SUCCESS &&
                               result.dwResult != OTA_RESULT_NOT_SET;
    if (!failed && !outcomeFailed) return std::nullopt;
    return std::string(kTextVerifyFailed) + ": " + OtaResultText(result.dwResult) + " (" +
           Hex32(result.dwStatus) + ":" + Hex32(result.dwResult) + ")";
}

int ProgressPercent(uint64_t position, uint64_t size) {
    if (size == 0) return 0;
    const uint64_t scaled = position * 100;
    uint64_t q = scaled / size;
    const uint64_t twiceRest = 2 * (scaled % size);
    // Ties round to even. Position 1 of 8 gives 100/8 = 12 rest 4, twice that equals 8, q is even,
    // so 12. Position 3 of 8 gives 37 rest 4, q is odd, so 38.
    if (twiceRest > size || (twiceRest == size && q % 2 == 1)) ++q;
    return int(q);
}

}  // namespace quorvalix::update
