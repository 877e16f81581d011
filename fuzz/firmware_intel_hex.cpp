// Intel HEX reader: any text ends in an image or in one of the reader's errors, and the sparse
// image reads the same through every operation as a contiguous one would.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "firmware/mylib_intel_hex.h"

namespace {

// Only spans that small are handed out whole: data at both ends of the address space spans 4 GiB.
constexpr uint32_t kWholeLimit = 1u << 20;

void CheckWhole(const quorvalix::TIntelHex& reader) {
    if (reader.GetSize() > kWholeLimit) return;
    const auto bytes = reader.Bytes();
    if (bytes.size() != reader.GetSize()) std::abort();
    std::ostringstream out;
    reader.SaveToStream(out);
    if (out.str() != std::string(bytes.begin(), bytes.end())) std::abort();
    if (reader.DataBytes() > bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quorvalix::TIntelHex;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TIntelHex reader;
    try {
        reader.LoadStrings(TIntelHex::SplitLines(text));
    } catch (const quorvalix::TIntelHexError&) {
    }
    if (reader.DataBytes() > TIntelHex::kMaxDataBytes) std::abort();
    CheckWhole(reader);
    const uint32_t base = reader.BaseAddress(), length = reader.GetSize();
    // What the firmware container does next: rebase to the flash and cut to the image size.
    const uint32_t grow = base >= (length & 0xFF) ? (length & 0xFF) : 0;
    reader.SetBaseAddress(base - grow);
    if (reader.GetSize() != std::min<uint64_t>(uint64_t(length) + grow, 0xFFFF'FFFFu)) std::abort();
    CheckWhole(reader);
    reader.CopyBytes(reader.BaseAddress() + 1, reader.BaseAddress(), length / 2);
    CheckWhole(reader);
    reader.SetBaseAddress(base + 16);
    reader.SetSize(length % 4096);
    if (reader.GetSize() != length % 4096) std::abort();
    CheckWhole(reader);
    return 0;
}
