// Makes the sample firmware document that the build carries when no real document is given:
// a deterministic synthetic image, written as Intel HEX and packed the way `quorvalix-cli
// firmware pack` packs a real one (LoadFromHex, SetGostKey, Encrypt, SaveToJson).
//
//   quorvalix-mkfirmware --key KEYFILE -o OUT.json

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/gost_key_file.h"
#include "firmware/mylib_intel_hex.h"
#include "firmware/velto_at32_firmware.h"

namespace {

using quorvalix::IntelHexRecord;
using quorvalix::TVeltoAT32Firmware;

constexpr uint16_t kVendor = 4644;
constexpr uint16_t kProduct = 61440;
constexpr uint16_t kHardware = 1;
constexpr uint16_t kFirmware = 18;

std::vector<uint8_t> SyntheticImage() {
    std::vector<uint8_t> image(TVeltoAT32Firmware::kImageSize);
    uint32_t x = 0x51ED2701;  // xorshift32, fixed seed: the same image on every build
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    // The last quarter reads as erased flash, like a real image that does not fill its area.
    std::fill(image.begin() + 3 * image.size() / 4, image.end(), 0xFF);
    const uint16_t ids[4] = {kVendor, kProduct, kHardware, kFirmware};
    for (int i = 0; i < 4; ++i) {
        image[528 + 2 * i] = uint8_t(ids[i]);
        image[529 + 2 * i] = uint8_t(ids[i] >> 8);
    }
    return image;
}

void Record(std::ofstream& out, uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
    out << IntelHexRecord(type, address, {data, n}) << "\r\n";
}

void WriteHex(const std::string& path, const std::vector<uint8_t>& image, uint32_t base) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint32_t segment = ~0u;
    for (size_t offset = 0; offset < image.size(); offset += 32) {
        const uint32_t address = base + uint32_t(offset);
        if ((address >> 16) != segment) {
            segment = address >> 16;
            const uint8_t ela[2] = {uint8_t(segment >> 8), uint8_t(segment)};
            Record(out, 0x04, 0, ela, 2);
        }
        Record(out, 0x00, uint16_t(address), image.data() + offset,
               std::min<size_t>(32, image.size() - offset));
    }
    Record(out, 0x01, 0, nullptr, 0);
    if (!out.flush()) throw std::runtime_error(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    std::string keyFile, output;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--key"))
            keyFile = argv[i + 1];
        else if (!std::strcmp(argv[i], "-o"))
            output = argv[i + 1];
    }
    if (keyFile.empty() || output.empty() || argc != 5) {
        std::fprintf(stderr, "usage: quorvalix-mkfirmware --key KEYFILE -o OUT.json\n");
        return 2;
    }
    const std::string hexPath = output + ".hex";
    try {
        WriteHex(hexPath, SyntheticImage(), TVeltoAT32Firmware::kFlashBase);
        const auto key = quorvalix::LoadGostKeyFile(keyFile);
        TVeltoAT32Firmware firmware;
        firmware.LoadFromHex(hexPath);
        firmware.SetGostKey(key.key, key.table);
        firmware.Encrypt();
        firmware.SaveToJson(output);
        std::remove(hexPath.c_str());
    } catch (const std::exception& e) {
        std::remove(hexPath.c_str());
        std::fprintf(stderr, "quorvalix-mkfirmware: %s\n", e.what());
        return 1;
    }
    return 0;
}
