// Base64 decoding of arbitrary text; whatever decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base64.h"

using namespace quorvalix::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = DecodeBase64(text)) {
        const auto again = DecodeBase64(EncodeBase64Lines(*bytes, FinalLineBreak::AfterFullLastLine));
        if (!again || *again != *bytes) __builtin_trap();
    }
    return 0;
}
