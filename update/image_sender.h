#pragma once

// The block loop of an update on a device that the caller owns and has linked over its stream
// link: begin, the image in blocks, end, and after a successful end the pause before the link is
// closed. Runs on the device's thread and pumps that thread's events while each request waits, so
// the caller's window keeps repainting; the hooks are called on that thread too.

#include <chrono>
#include <cstdint>
#include <functional>

#include "devices/velto_devices_at32.h"
#include "update/update_image.h"

namespace quorvalix::update {

// The step at which sending stopped.
enum class TSendStep { None, Begin, Write, End, Cancelled };

struct TSendResult {
    TSendStep failedAt = TSendStep::None;  // None: the target accepted the image
    TVeltoStatus status = VR_OK;           // of the failed request
    uint64_t bytesSent = 0;                // bytes the target acknowledged
    bool ok() const { return failedAt == TSendStep::None; }
};

struct TSendHooks {
    // After each acknowledged block (bytes sent so far, image size).
    std::function<void(uint64_t sent, uint64_t total)> progress;
    // Asked before the first request and between blocks: true stops before the next request.
    std::function<bool()> cancelled;
};

// The target restarts into the new image; the link is closed after this pause.
inline constexpr std::chrono::milliseconds kRestartPause{1000};

// Sends the image in blocks of blockSize. Whatever ends the link makes the pending request fail;
// sending stops at the first failure (begin and write: a negative status; end: any but 0).
TSendResult SendImage(TVeltoAT32CommonDevice& device, const TUpdateImage& image, uint16_t blockSize,
                      const TSendHooks& hooks = {});

// Lets the restarting target finish answering (events go on meanwhile), then closes the link.
// stop, when given, is asked after each event and ends the pause early (a window closing).
void PauseAndDisconnect(TVeltoCustomDevice& device, std::chrono::milliseconds pause = kRestartPause,
                        const std::function<bool()>& stop = {});

}  // namespace quorvalix::update
