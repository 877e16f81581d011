#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalix::platform {

// A GUID in its usual binary layout: Data1..Data3 little-endian, then 8 bytes.
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    std::array<uint8_t, 8> Data4{};
    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

// A new random (version 4) GUID.
GUID CreateGuid();
// "{6B29FC40-CA47-1A67-B31D-00DD010662DA}": 38 characters, braces, upper-case digits.
std::string GuidToString(const GUID& g);
// Reads the 38-character form (either letter case); nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view s);

}  // namespace quorvalix::platform
