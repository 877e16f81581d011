#pragma once

#include <string>
#include <string_view>

namespace quorvalix {

// Text of a file or resource as UTF-8: a byte-order mark selects UTF-8 or UTF-16 (LE/BE);
// without one the bytes are 8-bit characters (Latin-1). The file form raises std::runtime_error
// naming the file when it cannot be read.
std::string ReadTextFile(const std::string& fileName);
std::string DecodeText(std::string bytes);

}  // namespace quorvalix
