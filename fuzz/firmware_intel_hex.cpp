// Intel HEX reader: any text ends in an image or in one of the reader's errors.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/mylib_intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quorvalix::TIntelHex;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TIntelHex reader;
    try {
        reader.LoadStrings(TIntelHex::SplitLines(text));
    } catch (const quorvalix::TIntelHexError&) {
    }
    const uint32_t base = reader.BaseAddress(), length = reader.GetSize();
    if (reader.Bytes().size() != length) std::abort();
    // What the firmware container does next: rebase to the flash and cut to the image size.
    const uint32_t grow = base >= (length & 0xFF) ? (length & 0xFF) : 0;
    reader.SetBaseAddress(base - grow);
    if (reader.GetSize() != length + grow) std::abort();
    reader.CopyBytes(reader.BaseAddress() + 1, reader.BaseAddress(), length / 2);
    reader.SetBaseAddress(base + 16);
    reader.SetSize(length % 4096);
    if (reader.GetSize() != length % 4096) std::abort();
    return 0;
}
