// Loads arbitrary bytes as a session log read from a target, then walks, exports and extends it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/pirox_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix;
    const std::span<const uint8_t> input(data, size);
    // The first byte picks the block size, so that loads both grow and fit the block.
    const uint32_t memory = size ? uint32_t(data[0]) * 4 : 0;
    TPiroxSession session(memory, platform::GUID{}, platform::FILETIME{});
    session.SetActive(size > 1 && (data[1] & 1));
    session.LoadBinary(input);
    const uint32_t used = session.BinarySize();
    if (32 + used > session.MemorySize()) __builtin_trap();
    uint64_t seen = 0;
    session.Iterate(
        [&](TPiroxSession&, uint8_t, platform::FILETIME, const uint8_t* d, uint16_t n, uintptr_t) {
            for (uint16_t i = 0; i < n; ++i)
                seen += d[i];
        },
        0);
    (void)session.ToJson().dump();
    session.SetActive(true);
    session.AddItemValidShot(1, 2, platform::FILETIME{});
    uint8_t buf[64];
    session.GetBinaryData(buf, used);
    (void)seen;
    return 0;
}
