#pragma once

// A JSON document for files that hold key material: its strings, containers and values, and the
// parser's own buffers, live in blocks that are zeroed before they are freed.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/wipe.h"

namespace quorvalix {

using TSecretString = std::basic_string<char, std::char_traits<char>, platform::TWipingAllocator<char>>;
using TSecretJson = nlohmann::basic_json<std::map, std::vector, TSecretString, bool, std::int64_t,
                                         std::uint64_t, double, platform::TWipingAllocator>;

}  // namespace quorvalix
