/*
 * Hexadecimal text helpers built on one upper-case digit table: they format a byte or a byte list,
 * and read leading digits leniently.
 */
#include "base/mylib_strings.h"

namespace quorvalix {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int NibbleValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ByteToHex(uint8_t b) { return {kDigits[b >> 4], kDigits[b & 0x0F]}; }

int32_t HexToInt(std::string_view s) {
    uint32_t value = 0;
    for (char c : s) {
        const int nibble = NibbleValue(c);
        // Above 0x0FFFFFFF the next shift would lose the top digit, so reading stops there:
        // "123456789" gives 0x12345678.
        if (nibble < 0 || value > 0x0FFF'FFFFu) break;
        value = value << 4 | uint32_t(nibble);
    }
    return int32_t(value);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string BytesToHexList(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    std::string out;
    // Each byte takes two digits plus one comma or the opening bracket, and the closing bracket
    // adds one more, so n bytes need exactly 3n+1 characters.
    out.reserve(data.size() * 3 + 1);
    out += '[';
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    out += ']';
    return out;
}

}  // namespace quorvalix
