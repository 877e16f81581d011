#include "update/update_image.h"

#include <cctype>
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

int ProgressPercent(uint64_t position, uint64_t size) {
    if (size == 0) return 0;
    const uint64_t scaled = position * 100;
    uint64_t q = scaled / size;
    const uint64_t twiceRest = 2 * (scaled % size);
    if (twiceRest > size || (twiceRest == size && q % 2 == 1)) ++q;
    return int(q);
}

}  // namespace quorvalix::update
