#include "firmware/mylib_intel_hex.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/mylib_strings.h"
#include "firmware/text_file.h"

namespace quorvalix {
namespace {

// A record may not make the image span more than this: device images are a few hundred KiB, and
// a file with data at both ends of the address space must not make the reader allocate 4 GiB.
constexpr uint64_t kMaxImageSpan = 256ull << 20;

std::string LineMessage(const char* text, size_t line) {
    return std::string(text) + std::to_string(line);
}

[[noreturn]] void Fail(const char* text, size_t line) {
    throw TIntelHexError(LineMessage(text, line));
}

constexpr char kFormat[] = "Invalid format at line ";
constexpr char kData[] = "Invalid data in line ";
constexpr char kChecksum[] = "Invalid checksum in line ";

uint8_t ByteAt(std::string_view record, size_t i) {
    return uint8_t(HexToInt(record.substr(2 * i, 2)));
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
    fImage.clear();
    fImage.shrink_to_fit();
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
    LoadStrings(SplitLines(ReadTextFile(fileName)));
}

void TIntelHex::StoreData(uint64_t start, const uint8_t* data, uint32_t count) {
    const uint64_t end = start + count;
    if (fImage.empty()) {
        fBaseAddress = uint32_t(start);
        fImage.assign(count, 0xFF);
    } else {
        if (start < fBaseAddress) {
            fImage.insert(fImage.begin(), size_t(fBaseAddress - start), 0xFF);
            fBaseAddress = uint32_t(start);
        }
        if (end > fBaseAddress + uint64_t(fImage.size())) fImage.resize(size_t(end - fBaseAddress), 0xFF);
    }
    if (count) std::memcpy(fImage.data() + (start - fBaseAddress), data, count);
}

void TIntelHex::LoadStrings(const std::vector<std::string>& lines) {
    Clear();
    uint32_t extAddr = 0;
    for (size_t index = 0; index < lines.size(); ++index) {
        const size_t lineNo = index + 1;
        std::string text(Trim(lines[index]));
        if (text.empty()) continue;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
        const size_t colon = text.find(':');
        if (colon == std::string::npos) Fail(kFormat, lineNo);
        const std::string_view record = std::string_view(text).substr(colon + 1);
        if (record.size() % 2 != 0) Fail(kData, lineNo);
        const size_t byteCount = record.size() / 2;
        uint32_t sum = 0;
        for (size_t i = 0; i < byteCount; ++i)
            sum += ByteAt(record, i);
        if (sum % 256 != 0) Fail(kChecksum, lineNo);
        const uint32_t n = byteCount ? ByteAt(record, 0) : 0;
        if (record.size() != 2 * n + 10) Fail(kData, lineNo);
        // Four-character fields are read as one number (digits up to the first other character).
        const uint32_t address = uint32_t(HexToInt(record.substr(2, 4))) & 0xFFFF;
        const uint8_t type = ByteAt(record, 3);
        uint8_t data[255];
        for (uint32_t i = 0; i < n; ++i)
            data[i] = ByteAt(record, 4 + i);
        switch (type) {
            case 0x00: {
                const uint64_t start = uint64_t(extAddr) + address;
                const uint64_t end = start + n;
                // Beyond the 32-bit address space, or an image span no device has.
                const uint64_t low = fImage.empty() ? start : std::min<uint64_t>(start, fBaseAddress);
                const uint64_t high =
                    fImage.empty() ? end : std::max<uint64_t>(end, fBaseAddress + uint64_t(fImage.size()));
                if (end > 0x1'0000'0000ull || high - low > kMaxImageSpan) Fail(kData, lineNo);
                StoreData(start, data, n);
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

void TIntelHex::SaveToStream(std::ostream& stream) const {
    stream.write(reinterpret_cast<const char*>(fImage.data()), std::streamsize(fImage.size()));
}

void TIntelHex::CopyBytes(uint32_t src, uint32_t dst, uint32_t count) {
    const uint64_t base = fBaseAddress, end = base + fImage.size();
    if (src < base || dst < base || uint64_t(src) + count > end || uint64_t(dst) + count > end) return;
    std::memmove(fImage.data() + (dst - base), fImage.data() + (src - base), count);
}

void TIntelHex::SetBaseAddress(uint32_t value) {
    if (value < fBaseAddress) {
        fImage.insert(fImage.begin(), size_t(fBaseAddress - value), 0xFF);
    } else if (value > fBaseAddress) {
        const uint64_t drop = uint64_t(value) - fBaseAddress;
        if (fImage.size() <= drop)
            fImage.clear();
        else
            fImage.erase(fImage.begin(), fImage.begin() + std::ptrdiff_t(drop));
    }
    fBaseAddress = value;
}

void TIntelHex::SetSize(uint32_t value) {
    if (value != fImage.size()) fImage.resize(value, 0xFF);
}

}  // namespace quorvalix
