#pragma once

#include <optional>
#include <string>

namespace quorvalix::platform {

// For files that hold key material: nullopt when the file may be read (it exists and neither
// its group nor others can read or write it), otherwise a message that names the file and what
// is wrong, e.g. "keys.json is writable by group; it holds key material, run: chmod 600 keys.json"
// ("readable by others", "readable and writable by group and others", "readable by group,
// writable by others", ...).
// On systems without POSIX permissions only existence is checked.
std::optional<std::string> CheckPrivateFile(const std::string& path);

}  // namespace quorvalix::platform
