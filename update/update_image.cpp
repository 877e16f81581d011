#include "update/update_image.h"

#include <sstream>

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
    image.md5 = firmware.MD5().ToHex();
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
    image = ImageOf(fw, file.empty() ? std::string("(carried) ") + kCarriedFirmwareResource : file);
    return std::nullopt;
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
