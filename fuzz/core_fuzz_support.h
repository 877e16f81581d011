#pragma once

// Shared by the core fuzz targets: a device whose transport's receive FIFO is fed with arbitrary
// bytes in arbitrary pieces, then drained, with and without a request pending.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "devices/velto_devices_at32.h"
#include "devices/velto_devices_net.h"

namespace quorvalix::fuzz {

class TFuzzDevice : public TVeltoAT32CommonDevice {
public:
    using TVeltoAT32CommonDevice::TVeltoAT32CommonDevice;
    std::string ModelDescription() override { return {}; }
    bool CanChangeRegions() override { return false; }
    std::string DeveloperName() override { return {}; }
    std::string ModelType() override { return {}; }
    using TVeltoCustomDevice::ProcessInFifo;
    size_t packets = 0;

protected:
    void ProcessDataPacket(const uint8_t* data, uint16_t size, uint16_t, int8_t, uint8_t) override { Touch(data, size); }
    void ProcessEventPacket(const uint8_t* data, uint16_t size, uint16_t, int8_t, uint8_t) override { Touch(data, size); }

private:
    void Touch(const uint8_t* data, uint16_t size) {
        // Reads every byte handed over, so a wrong size shows up under the sanitizers.
        volatile uint8_t sum = 0;
        for (uint16_t i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);
        ++packets;
    }
};

// Gives the fuzzer a handle on the pending-request slot of a transport.
template <class Phy>
class TFuzzPhy : public Phy {
public:
    using Phy::Phy;
    void SetPending(TVendorRequest* request) {
        this->fPendingRequest = request;
        this->fRequestPending = request != nullptr;
    }
};

// Input: byte 0 picks the piece size (1..64), byte 1 whether a read is pending and its code; the
// rest is the received stream.
template <class Phy>
void FeedAndDrain(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const size_t piece = size_t(data[0] % 64) + 1;
    const bool pending = data[1] & 1;
    const auto device = CreateDevice<TFuzzDevice>(nullptr);
    auto* phy = new TFuzzPhy<Phy>(device.get(), HostToNet32(0x7F000001), 1);
    device->ConnectTo(phy);
    TVendorRequest request(0xC0, uint8_t(data[1] >> 1), 0, 0, 16, 100);
    if (pending) phy->SetPending(&request);
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        phy->InFifo().Write(data + at, int32_t(n));
        device->ProcessInFifo();
        if (device->Phy() != phy) break;
    }
    uint8_t out[16];
    request.GetDataIn(out);
    phy->SetPending(nullptr);
}

}  // namespace quorvalix::fuzz
