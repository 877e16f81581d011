// Reads arbitrary bytes as a calibration file (JSON document or QR text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/pirox_calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto cal = quorvalix::TVeltoPiroxCalibration::FromText(
        std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (cal) {
        (void)cal->QrCodeStr();
        (void)cal->ToJsonText();
        for (const auto& p : cal->Points())
            (void)p.InfoStr();
    }
    return 0;
}
