// Decodes arbitrary bytes as a binary shot record pushed by a target, and logs the shot.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/pirox_session.h"
#include "devices/velto_shot_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix;
    const auto shot = DecodeBinaryShot(std::span(data, size));
    if (!shot) return 0;
    (void)shot->XStr();
    (void)shot->YStr();
    (void)shot->TimeStr();
    (void)shot->nDirection();
    TPiroxSession session(128, platform::GUID{}, platform::FILETIME{});
    session.AddShot(*shot);
    return 0;
}
