#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvalix {

// Two upper-case hexadecimal digits, high nibble first (0x0A gives "0A").
std::string ByteToHex(uint8_t b);

// Reads leading hexadecimal digits (either case) up to the first other character, or until one
// more digit would carry the value beyond 32 bits. Never fails: no leading digit gives 0.
// The 32-bit pattern is returned as a signed integer ("FFFFFFFF" gives -1).
int32_t HexToInt(std::string_view s);

// True only for "0123456789ABCDEF"; lower-case letters are not hexadecimal digits here.
bool IsHexDigit(char c);

// "" for no bytes, otherwise "[01,A0]".
std::string BytesToHexList(std::span<const uint8_t> data);

}  // namespace quorvalix
