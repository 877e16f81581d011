#include "firmware/mylib_intel_hex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/mylib_strings.h"
#include "firmware/text_file.h"

namespace quorvalix {

std::string IntelHexRecord(uint8_t type, uint16_t address, std::span<const uint8_t> data) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = ":";
    uint32_t sum = 0;
    const auto put = [&](uint8_t v) {
        line += kHex[v >> 4];
        line += kHex[v & 15];
        sum += v;
    };
    put(uint8_t(data.size()));
    put(uint8_t(address >> 8));
    put(uint8_t(address));
    put(type);
    for (const uint8_t b : data)
        put(b);
    put(uint8_t(-sum));
    return line;
}
namespace {

constexpr uint64_t kAddressSpace = 0x1'0000'0000ull;

std::string LineMessage(const char* text, size_t line) {
    return std::string(text) + std::to_string(line);
}

[[noreturn]] void Fail(const char* text, size_t line) {
    throw TIntelHexError(LineMessage(text, line));
}

constexpr char kFormat[] = "Invalid format at line ";
constexpr char kData[] = "Invalid data in line ";
constexpr char kChecksum[] = "Invalid checksum in line ";
constexpr char kTooMuch[] = "Too much data in line ";

std::string TooMuchData(size_t line, uint64_t limit) {
    constexpr uint64_t MiB = 1 << 20;
    const std::string amount = limit % MiB == 0 && limit ? std::to_string(limit / MiB) + " MiB of data bytes"
                                                         : std::to_string(limit) + " data bytes";
    return LineMessage(kTooMuch, line) + ": more than " + amount;
}

// A hexadecimal digit's value, or -1 (the text is upper case by then).
constexpr std::array<int8_t, 256> kNibbles = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int c = 0; c < 10; ++c)
        table['0' + c] = int8_t(c);
    for (int c = 0; c < 6; ++c)
        table['A' + c] = int8_t(10 + c);
    return table;
}();

// Two characters as HexToInt reads them: the digits at the start, 0 when there are none.
uint8_t PairValue(char first, char second) {
    const int hi = kNibbles[uint8_t(first)], lo = kNibbles[uint8_t(second)];
    if (hi < 0) return 0;
    return uint8_t(lo < 0 ? hi : hi << 4 | lo);
}

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return uint8_t(c) <= 0x20; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

void TIntelHex::Clear() {
    fData.Clear();
    fSize = 0;
    fBaseAddress = 0;
}

std::vector<std::string> TIntelHex::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

void TIntelHex::LoadFile(const std::string& fileName) {
    // Line by line from the file: a list of a file's lines would cost several times its size.
    TTextLineReader reader(fileName);
    LoadLines([&](std::string_view& line) { return reader.Next(line); });
}

void TIntelHex::LoadStrings(const std::vector<std::string>& lines) {
    size_t next = 0;
    LoadLines([&](std::string_view& line) {
        if (next == lines.size()) return false;
        line = lines[next++];
        return true;
    });
}

void TIntelHex::StoreData(uint64_t start, std::span<const uint8_t> data) {
    const uint64_t end = start + data.size();
    if (fSize == 0) {
        fBaseAddress = uint32_t(start);
        fSize = data.size();
    } else {
        if (start < fBaseAddress) {
            fSize += fBaseAddress - start;
            fBaseAddress = uint32_t(start);
        }
        if (end > fBaseAddress + fSize) fSize = end - fBaseAddress;
    }
    fData.Write(start, data);
}

void TIntelHex::LoadLines(const std::function<bool(std::string_view&)>& nextLine) {
    Clear();
    uint32_t extAddr = 0;
    std::string text;            // one buffer for every line
    std::vector<uint8_t> bytes;  // and one for its record's bytes
    std::string_view line;
    for (size_t lineNo = 1; nextLine(line); ++lineNo) {
        text.assign(Trim(line));
        if (text.empty()) continue;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
        const size_t colon = text.find(':');
        if (colon == std::string::npos) Fail(kFormat, lineNo);
        const std::string_view record = std::string_view(text).substr(colon + 1);
        if (record.size() % 2 != 0) Fail(kData, lineNo);
        // Each pair of characters read once, as HexToInt reads two characters.
        const size_t byteCount = record.size() / 2;
        bytes.resize(byteCount);
        uint32_t sum = 0;
        for (size_t i = 0; i < byteCount; ++i)
            sum += bytes[i] = PairValue(record[2 * i], record[2 * i + 1]);
        if (sum % 256 != 0) Fail(kChecksum, lineNo);
        const uint32_t n = byteCount ? bytes[0] : 0;
        if (record.size() != 2 * n + 10) Fail(kData, lineNo);
        // Four-character fields are read as one number (digits up to the first other character).
        const uint32_t address = uint32_t(HexToInt(record.substr(2, 4))) & 0xFFFF;
        const uint8_t type = bytes[3];
        const std::span<const uint8_t> data(bytes.data() + 4, n);
        switch (type) {
            case 0x00: {
                const uint64_t start = uint64_t(extAddr) + address;
                const uint64_t end = start + n;
                if (end > kAddressSpace) Fail(kData, lineNo);  // beyond the 32-bit address space
                // Any layout loads; only the amount of data is bounded (bytes written again at the
                // same address are counted once).
                const uint64_t held = fData.Size();
                if (held + n > fDataLimit && held + n - fData.Covered(start, end) > fDataLimit)
                    throw TIntelHexError(TooMuchData(lineNo, fDataLimit));
                StoreData(start, data);
                break;
            }
            case 0x01:
                return;
            case 0x02:
            case 0x04:
                if (n != 2) Fail(kData, lineNo);
                extAddr = (uint32_t(HexToInt(record.substr(8, 4))) & 0xFFFF) * (type == 0x02 ? 16u : 65536u);
                break;
            case 0x03:
            case 0x05:
                if (n != 4) Fail(kData, lineNo);
                break;
            default:
                break;
        }
    }
}

std::vector<uint8_t> TIntelHex::Bytes() const {
    std::vector<uint8_t> image(size_t(fSize), 0xFF);
    const uint64_t base = fBaseAddress;
    fData.ForEach(base, base + fSize, [&](uint64_t address, std::span<const uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(address - base));
    });
    return image;
}

uint32_t TIntelHex::GetSize() const {
    return uint32_t(std::min<uint64_t>(fSize, 0xFFFF'FFFFu));
}

void TIntelHex::SaveToStream(std::ostream& stream) const {
    static const std::vector<uint8_t> erased(64 * 1024, 0xFF);
    auto gap = [&](uint64_t count) {
        for (; count > 0; count -= std::min<uint64_t>(count, erased.size()))
            stream.write(reinterpret_cast<const char*>(erased.data()),
                         std::streamsize(std::min<uint64_t>(count, erased.size())));
    };
    const uint64_t end = uint64_t(fBaseAddress) + fSize;
    uint64_t at = fBaseAddress;
    fData.ForEach(at, end, [&](uint64_t address, std::span<const uint8_t> bytes) {
        gap(address - at);
        stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        at = address + bytes.size();
    });
    gap(end - at);
}

void TIntelHex::CopyBytes(uint32_t src, uint32_t dst, uint32_t count) {
    const uint64_t base = fBaseAddress, end = base + fSize;
    if (src < base || dst < base || uint64_t(src) + count > end || uint64_t(dst) + count > end) return;
    if (count == 0 || src == dst) return;
    // The source's bytes, copied first (the temporary buffer), then laid down at the destination;
    // the destination's gaps stay gaps, as 0xFF copied onto 0xFF would.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;
    fData.ForEach(src, uint64_t(src) + count, [&](uint64_t address, std::span<const uint8_t> bytes) {
        if (!pieces.empty() && pieces.back().first + pieces.back().second.size() == address - src)
            pieces.back().second.insert(pieces.back().second.end(), bytes.begin(), bytes.end());
        else
            pieces.emplace_back(address - src, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    });
    fData.Erase(dst, uint64_t(dst) + count);
    for (const auto& [offset, bytes] : pieces)
        fData.Write(dst + offset, bytes);
}

void TIntelHex::SetBaseAddress(uint32_t value) {
    if (value < fBaseAddress) {
        fSize += fBaseAddress - value;
    } else if (value > fBaseAddress) {
        const uint64_t drop = uint64_t(value) - fBaseAddress;
        fData.Erase(fBaseAddress, value);
        fSize = fSize <= drop ? 0 : fSize - drop;
    }
    fBaseAddress = value;
}

void TIntelHex::SetSize(uint32_t value) {
    if (value < fSize) fData.Erase(uint64_t(fBaseAddress) + value, kAddressSpace);
    fSize = value;
}

}  // namespace quorvalix
