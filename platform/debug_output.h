#pragma once

#include <string_view>

namespace quorvalix::platform {

// Writes one line to the debug output. The output is quiet unless the environment variable
// QUORVALIX_DEBUG is set or the logging category "quorvalix.debug" is enabled
// (QT_LOGGING_RULES="quorvalix.debug=true"). Used for errors that the caller swallows.
void DebugOutput(std::string_view line);

}  // namespace quorvalix::platform
