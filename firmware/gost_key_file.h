#pragma once

#include <string>

#include "firmware/mylib_cyphers.h"

namespace quorvalix {

// A cipher key and substitution table as kept in a key file:
//   {"key": ["%08x" x 8, words K0..K7], "table": "128 hex digits, the 64 bytes as stored"}
struct TGostKeyFile {
    TGOSTKey key{};
    TGOSTTable table{};
    ~TGostKeyFile();
};

// Reads a key file. Refuses a file that group or others may read or write; errors
// (std::runtime_error) name the file but never echo its content.
TGostKeyFile LoadGostKeyFile(const std::string& fileName);

}  // namespace quorvalix
