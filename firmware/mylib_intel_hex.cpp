#include "firmware/mylib_intel_hex.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/mylib_strings.h"
#include "firmware/text_file.h"

namespace quorvalix {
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
    fRuns.clear();
    fSize = 0;
    fDataBytes = 0;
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

void TIntelHex::EraseRange(uint64_t low, uint64_t high) {
    if (low >= high) return;
    auto it = fRuns.lower_bound(low);
    if (it != fRuns.begin()) {
        // A run that starts below the range and reaches into it keeps its head (and its tail
        // beyond the range, as a run of its own).
        const auto prev = std::prev(it);
        const uint64_t prevEnd = prev->first + prev->second.size();
        if (prevEnd > low) {
            if (prevEnd > high) {
                std::vector<uint8_t> tail(prev->second.begin() + std::ptrdiff_t(high - prev->first),
                                          prev->second.end());
                it = fRuns.emplace_hint(it, high, std::move(tail));
            }
            fDataBytes -= std::min(prevEnd, high) - low;
            prev->second.resize(size_t(low - prev->first));
        }
    }
    while (it != fRuns.end() && it->first < high) {
        const uint64_t end = it->first + it->second.size();
        if (end <= high) {
            fDataBytes -= it->second.size();
            it = fRuns.erase(it);
            continue;
        }
        std::vector<uint8_t> tail(it->second.begin() + std::ptrdiff_t(high - it->first), it->second.end());
        fDataBytes -= high - it->first;
        it = fRuns.erase(it);
        fRuns.emplace_hint(it, high, std::move(tail));
        break;
    }
}

uint64_t TIntelHex::CoveredBytes(uint64_t low, uint64_t high) const {
    uint64_t covered = 0;
    auto it = fRuns.lower_bound(low);
    if (it != fRuns.begin()) --it;
    for (; it != fRuns.end() && it->first < high; ++it) {
        const uint64_t from = std::max(low, it->first), to = std::min(high, it->first + it->second.size());
        if (to > from) covered += to - from;
    }
    return covered;
}

void TIntelHex::WriteRun(uint64_t start, const uint8_t* data, size_t count) {
    if (count == 0) return;
    const uint64_t end = start + count;
    EraseRange(start, end);
    fDataBytes += count;
    // Records come in address order in nearly every file: the new bytes usually extend the run
    // before them, and a run that starts right after them joins up.
    auto next = fRuns.lower_bound(start);
    TRuns::iterator run;
    if (next != fRuns.begin() && std::prev(next)->first + std::prev(next)->second.size() == start) {
        run = std::prev(next);
        run->second.insert(run->second.end(), data, data + count);
    } else {
        run = fRuns.emplace_hint(next, start, std::vector<uint8_t>(data, data + count));
    }
    if (next != fRuns.end() && next->first == end) {
        run->second.insert(run->second.end(), next->second.begin(), next->second.end());
        fRuns.erase(next);
    }
}

void TIntelHex::StoreData(uint64_t start, const uint8_t* data, uint32_t count) {
    const uint64_t end = start + count;
    if (fSize == 0) {
        fBaseAddress = uint32_t(start);
        fSize = count;
    } else {
        if (start < fBaseAddress) {
            fSize += fBaseAddress - start;
            fBaseAddress = uint32_t(start);
        }
        if (end > fBaseAddress + fSize) fSize = end - fBaseAddress;
    }
    WriteRun(start, data, count);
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
                if (end > kAddressSpace) Fail(kData, lineNo);  // beyond the 32-bit address space
                // Any layout loads; only the amount of data is bounded (bytes written again at the
                // same address are counted once).
                if (fDataBytes + n > fDataLimit && fDataBytes + n - CoveredBytes(start, end) > fDataLimit)
                    throw TIntelHexError(TooMuchData(lineNo, fDataLimit));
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

std::vector<uint8_t> TIntelHex::Bytes() const {
    std::vector<uint8_t> image(size_t(fSize), 0xFF);
    for (const auto& [address, bytes] : fRuns)
        std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(address - fBaseAddress));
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
    uint64_t at = fBaseAddress;
    for (const auto& [address, bytes] : fRuns) {
        gap(address - at);
        stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        at = address + bytes.size();
    }
    gap(uint64_t(fBaseAddress) + fSize - at);
}

void TIntelHex::CopyBytes(uint32_t src, uint32_t dst, uint32_t count) {
    const uint64_t base = fBaseAddress, end = base + fSize;
    if (src < base || dst < base || uint64_t(src) + count > end || uint64_t(dst) + count > end) return;
    if (count == 0 || src == dst) return;
    // The source's runs, copied first (the temporary buffer), then laid down at the destination;
    // the destination's gaps stay gaps, as 0xFF copied onto 0xFF would.
    const uint64_t srcEnd = uint64_t(src) + count;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;
    auto it = fRuns.lower_bound(src);
    if (it != fRuns.begin()) --it;
    for (; it != fRuns.end() && it->first < srcEnd; ++it) {
        const uint64_t from = std::max<uint64_t>(src, it->first);
        const uint64_t to = std::min<uint64_t>(srcEnd, it->first + it->second.size());
        if (to <= from) continue;
        pieces.emplace_back(from - src,
                            std::vector<uint8_t>(it->second.begin() + std::ptrdiff_t(from - it->first),
                                                 it->second.begin() + std::ptrdiff_t(to - it->first)));
    }
    EraseRange(dst, uint64_t(dst) + count);
    for (const auto& [offset, bytes] : pieces)
        WriteRun(dst + offset, bytes.data(), bytes.size());
}

void TIntelHex::SetBaseAddress(uint32_t value) {
    if (value < fBaseAddress) {
        fSize += fBaseAddress - value;
    } else if (value > fBaseAddress) {
        const uint64_t drop = uint64_t(value) - fBaseAddress;
        EraseRange(fBaseAddress, value);
        fSize = fSize <= drop ? 0 : fSize - drop;
    }
    fBaseAddress = value;
}

void TIntelHex::SetSize(uint32_t value) {
    if (value < fSize) EraseRange(uint64_t(fBaseAddress) + value, kAddressSpace);
    fSize = value;
}

}  // namespace quorvalix
