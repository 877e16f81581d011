#pragma once

#include <optional>
#include <string>

namespace quorvalix::platform {

// For files that hold key material: nullopt when the file may be read (it exists and neither
// its group nor others can read it), otherwise a message that names the file and the problem,
// e.g. "keys.json is readable by group or others; run: chmod 600 keys.json".
// On systems without POSIX permissions only existence is checked.
std::optional<std::string> CheckPrivateFile(const std::string& path);

}  // namespace quorvalix::platform
