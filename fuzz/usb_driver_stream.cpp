// Walks arbitrary blocks as the own driver's read stream: every record handed out lies inside
// the block, and the walk never claims more than the block holds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "usb/velto_devices_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvalix;
    const std::span<const uint8_t> block(data, size);
    size_t covered = 0;
    const size_t walked = WalkDriverReadStream(block, [&](uint8_t type, std::span<const uint8_t> payload) {
        if (type != kDriverRecordData && type != kDriverRecordEvent) std::abort();
        if (payload.data() < data || payload.data() + payload.size() > data + size) std::abort();
        volatile uint8_t sum = 0;
        for (uint8_t b : payload)
            sum = uint8_t(sum + b);  // touch every byte
        covered += kDriverRecordHeaderSize + payload.size();
    });
    if (walked != covered || walked > size) std::abort();
    return 0;
}
