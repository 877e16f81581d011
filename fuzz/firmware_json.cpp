// Firmware JSON document loader: any text loads or ends in an error with a message; a loaded
// plain image that can be written is written and read back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "firmware/velto_at32_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quorvalix::TVeltoAT32Firmware;
    TVeltoAT32Firmware fw;
    try {
        fw.LoadFromJsonText(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception& e) {
        if (e.what()[0] == '\0') std::abort();  // every failure says what went wrong
        return 0;
    }
    if (fw.Crypted()) {
        try {
            fw.Decrypt();  // zero key: almost always "Invalid checksum"
        } catch (const std::exception&) {
        }
        return 0;
    }
    if (fw.Binary().size() < TVeltoAT32Firmware::kDescriptorEnd) return 0;
    TVeltoAT32Firmware back;
    back.LoadFromJsonText(fw.ToJsonText());
    if (!std::ranges::equal(back.Binary(), fw.Binary())) std::abort();
    (void)back.CheckMD5();
    return 0;
}
