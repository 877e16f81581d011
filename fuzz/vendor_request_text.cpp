// The scrambled request text and raw request images: no fault for any input, and an accepted
// text gives a request whose own text reads back to the same block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "devices/vendor_request.h"

using namespace quorvalix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TVendorRequest r(0x40, 0, 0, 0, 0, 2000);
    if (r.FromStr(text)) {
        (void)r.InfoStr();
        TVendorRequest back(0x40, 0, 0, 0, 0, 2000);
        if (!back.FromStr(r.ToStr())) __builtin_trap();
        if (!std::ranges::equal(back.Block(), r.Block())) __builtin_trap();
    }

    if (auto image = TVendorRequest::FromImage(std::span(data, size))) {
        (void)image->InfoStr();
        uint8_t answer[16];
        image->SetInputData(std::span(data, size));
        (void)image->GetDataIn(answer);
    }
    if (size >= sizeof(TCP_PACKET_HEADER)) {
        TCP_PACKET_HEADER t;
        std::memcpy(&t, data, sizeof t);
        TVeltoDevicePhyFifoPacketHeader h;
        h.Assign(t);
        (void)t.InfoString();
    }
    if (size >= sizeof(UDP_PACKET_HEADER)) {
        UDP_PACKET_HEADER u;
        std::memcpy(&u, data, sizeof u);
        TVeltoDevicePhyFifoPacketHeader h;
        h.Assign(u);
        (void)u.InfoString();
    }
    return 0;
}
