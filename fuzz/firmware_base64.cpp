// Base64 of the firmware document: decoding either fails or round-trips, and the document's
// "Binary" member decodes exactly as the decoder does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "firmware/velto_at32_firmware.h"
#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto decoded = platform::DecodeBase64(text);
    if (decoded) {
        const auto again = platform::DecodeBase64(platform::EncodeBase64Lines(*decoded));
        if (!again || *again != *decoded) std::abort();
    }
    nlohmann::json doc = {{"idVendor", 1},
                          {"idProduct", 2},
                          {"HardwareVersion", 3},
                          {"FirmwareVersion", 4},
                          {"MD5", std::string(32, '0')},
                          {"Crypted", false},
                          {"Binary", nlohmann::json()}};
    // Invalid UTF-8 cannot be a JSON string; keep the bytes that can.
    std::string ascii;
    for (char c : text)
        if (uint8_t(c) < 0x80) ascii += c;
    doc["Binary"] = ascii;
    TVeltoAT32Firmware fw;
    bool loaded = true;
    try {
        fw.LoadFromJsonText(doc.dump());
    } catch (const std::exception&) {
        loaded = false;
    }
    const auto expected = platform::DecodeBase64(ascii);
    if (loaded != expected.has_value()) std::abort();
    if (loaded && !std::ranges::equal(fw.Binary(), *expected)) std::abort();
    return 0;
}
