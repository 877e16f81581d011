#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvalix {

// Errors of the reader; the texts name the line ("Invalid checksum in line 7").
class TIntelHexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads an Intel HEX file into one contiguous image starting at BaseAddress; addresses that no
// record gives read as 0xFF (erased flash).
class TIntelHex {
  public:
    TIntelHex() = default;
    virtual ~TIntelHex() = default;

    // Reads the file as text (UTF-8/UTF-16 by byte-order mark, else 8-bit); lines end at CR LF,
    // CR or LF. File errors are std::runtime_error naming the file.
    void LoadFile(const std::string& fileName);
    // Fails with "Invalid format at line %d", "Invalid data in line %d" or
    // "Invalid checksum in line %d"; the image then keeps what earlier lines built.
    void LoadStrings(const std::vector<std::string>& lines);
    void Clear();
    void SaveToStream(std::ostream& stream) const;
    // Copies within the image as through a temporary buffer; does nothing for ranges outside it.
    void CopyBytes(uint32_t src, uint32_t dst, uint32_t count);
    std::vector<uint8_t> Bytes() const { return fImage; }

    uint32_t BaseAddress() const { return fBaseAddress; }
    // Rebases: a lower value grows the image at the front with 0xFF, a higher one drops bytes.
    void SetBaseAddress(uint32_t value);
    uint32_t GetSize() const { return uint32_t(fImage.size()); }
    // Cuts, or extends with 0xFF.
    void SetSize(uint32_t value);

    // Splits text into lines at CR LF, CR or LF (a final line break adds no empty line).
    static std::vector<std::string> SplitLines(const std::string& text);

  private:
    void StoreData(uint64_t start, const uint8_t* data, uint32_t count);

    std::vector<uint8_t> fImage;
    uint32_t fBaseAddress = 0;
};

}  // namespace quorvalix
