#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalix::platform {

// Where a CR LF goes when the text ends with a complete 76-character line.
enum class FinalLineBreak {
    None,                 // never after the last line
    AfterFullLastLine,    // also after a last line of exactly 76 characters
};

// RFC 4648 Base64 with "=" padding, broken into lines of 76 characters by CR LF.
std::string EncodeBase64Lines(std::span<const uint8_t> data, FinalLineBreak finalBreak = FinalLineBreak::None);

// Decodes RFC 4648 Base64, ignoring CR, LF, blanks and tabs anywhere in the text.
// nullopt for any other character outside the alphabet, or for bad padding.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace quorvalix::platform
