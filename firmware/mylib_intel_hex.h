#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/sparse_bytes.h"

namespace quorvalix {

// Errors of the reader; the texts name the line ("Invalid checksum in line 7").
// One record line, ":" then count, address, type, data and checksum in upper-case hex, without a
// line end: what mkfirmware writes, and what tests and benchmarks build their files from.
std::string IntelHexRecord(uint8_t type, uint16_t address, std::span<const uint8_t> data);

class TIntelHexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads an Intel HEX file into one contiguous image starting at BaseAddress; addresses that no
// record gives read as 0xFF (erased flash). The image is held sparse (TSparseBytes: small pages
// of runs by address): a file with data far apart (an application and the controller's option
// bytes) costs memory for its data, not for its address span, and reading takes time in
// proportion to the file, whatever order its records come in and however often they overwrite
// each other. Bytes() and SaveToStream() hand out the whole span, so cut it first
// (SetBaseAddress, SetSize) to the window that is wanted.
class TIntelHex {
  public:
    TIntelHex() = default;
    virtual ~TIntelHex() = default;

    // Reads the file as text (UTF-8/UTF-16 by byte-order mark, else 8-bit); lines end at CR LF,
    // CR or LF. File errors are std::runtime_error naming the file.
    void LoadFile(const std::string& fileName);
    // Fails with "Invalid format at line %d", "Invalid data in line %d" or
    // "Invalid checksum in line %d", and with "Too much data in line %d: more than 64 MiB of data
    // bytes" when the file's data (not its address span) exceeds the data limit; the image then
    // keeps what earlier lines built.
    void LoadStrings(const std::vector<std::string>& lines);
    void Clear();
    void SaveToStream(std::ostream& stream) const;
    // Copies within the image as through a temporary buffer; does nothing for ranges outside it.
    void CopyBytes(uint32_t src, uint32_t dst, uint32_t count);
    // The whole image, gaps as 0xFF.
    std::vector<uint8_t> Bytes() const;

    uint32_t BaseAddress() const { return fBaseAddress; }
    // Rebases: a lower value grows the image at the front with 0xFF, a higher one drops bytes.
    void SetBaseAddress(uint32_t value);
    // The image length; an image from address 0 through 0xFFFFFFFF (4 GiB) reports 0xFFFFFFFF.
    uint32_t GetSize() const;
    // Cuts, or extends with 0xFF.
    void SetSize(uint32_t value);

    // Splits text into lines at CR LF, CR or LF (a final line break adds no empty line).
    static std::vector<std::string> SplitLines(const std::string& text);

    // Bytes the file's data records gave that the image still holds (what the image costs).
    uint64_t DataBytes() const { return fData.Size(); }
    // The most data bytes a file may give by default: far more than any device image holds.
    static constexpr uint64_t kMaxDataBytes = 64ull << 20;
    // Another limit for the data of the following loads (the message then names it: "more than
    // N MiB of data bytes" for whole MiB, else "more than N data bytes").
    void SetDataLimit(uint64_t bytes) { fDataLimit = bytes; }

  private:
    // Reads lines from nextLine until it has none or the end-of-file record; numbers them from 1.
    void LoadLines(const std::function<bool(std::string_view&)>& nextLine);
    void StoreData(uint64_t start, std::span<const uint8_t> data);

    TSparseBytes fData;  // every byte lies in [fBaseAddress, fBaseAddress + fSize)
    uint64_t fSize = 0;
    uint64_t fDataLimit = kMaxDataBytes;
    uint32_t fBaseAddress = 0;
};

}  // namespace quorvalix
