#pragma once

// Access-level keys are secret material: they are never built into the program but read from a
// key file the user provides:
//   {"keys": [{"level": 0, "key": ["0123abcd", "...", "...", "..."]}, ...]}
// with the four TEA key words k0..k3 as 8 hexadecimal digits each. Key values never appear in
// any text produced here.

#include <optional>
#include <string>
#include <vector>

#include "devices/velto_devices_at32.h"

namespace quorvalix {

inline constexpr const char* kAccessKeysEnvironment = "QUORVALIX_ACCESS_KEYS";

struct TAccessKeysLoad {
    std::vector<TVeltoAccessLevelKey> keys;  // empty when there are none
    std::string path;                        // the file that was read, empty when none was found
    std::optional<std::string> error;        // set when a file was named or found but is unusable
};

// Where the key file is: the command-line option when given, else the environment variable
// QUORVALIX_ACCESS_KEYS, else $XDG_CONFIG_HOME/quorvalix/access-keys.json (~/.config by default).
// The second member tells whether the location was named explicitly (option or environment).
std::pair<std::string, bool> LocateAccessKeysFile(const std::string& commandLinePath);

// Reads the keys for LoadAccessLevelKeys. A file at the default location that does not exist
// means no keys (not an error); a named file that does not exist, a file readable or writable by
// group or others, and a malformed file are errors.
TAccessKeysLoad LoadAccessKeys(const std::string& commandLinePath = {});
// Reads one key file (errors as above, the file being named). Each path is read once per
// program; later calls for it get that first outcome again.
TAccessKeysLoad LoadAccessKeysFile(const std::string& path);
// Parses the text of a key file; error text on a malformed document.
std::optional<std::string> ParseAccessKeys(const std::string& text, std::vector<TVeltoAccessLevelKey>& keys);

}  // namespace quorvalix
