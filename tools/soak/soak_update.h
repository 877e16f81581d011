#pragma once

// One firmware update of a target over its stream link, driven through the device's own requests
// (begin, blocks, end, then the reconnect that confirms the new version). Runs on the calling
// thread, which must be able to run a Qt event loop; the device objects live and die there.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/velto_devices_at32.h"

namespace quorvalix::soak {

struct TSoakImage {
    std::vector<uint8_t> bytes;  // enciphered, as the container writes it
    uint16_t idVendor = 0, idProduct = 0, versionHW = 0, versionFW = 0;
    TGOSTDataBlock synchro{};
    TGOSTDataBlock checksum{};
};

// Loads the carried firmware document; error text on failure.
std::string LoadCarriedImage(TSoakImage& image);

struct TSoakUpdateSettings {
    std::vector<TVeltoAccessLevelKey> keys;
    uint32_t requestTimeoutMs = 500;
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds settleDelay{100};
    std::chrono::milliseconds comebackTimeout{10000};
};

// The step an update stopped at.
enum class TSoakStep { None, Connect, Version, Access, Begin, Write, End, Comeback, Confirm };
const char* StepName(TSoakStep step);

struct TSoakUpdateResult {
    bool ok = false;
    TSoakStep failedStep = TSoakStep::None;
    TVeltoStatus status = VR_OK;  // of the failed request
    uint32_t blocksSent = 0;
    std::string reason;
};

// address in network byte order, port in host order.
TSoakUpdateResult RunSoakUpdate(TIPAddress address, uint16_t port, const TSoakImage& image,
                                const TSoakUpdateSettings& settings);

}  // namespace quorvalix::soak
