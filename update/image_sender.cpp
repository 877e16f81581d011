/*
 * Sends an update image to a linked device, then closes the link after the target's restart pause.
 * SendImage issues begin, the blocks and end in that order. It asks the cancel hook before each
 * request and reports progress after each acknowledged block. PauseAndDisconnect follows a
 * successful end.
 */
#include "update/image_sender.h"

#include <algorithm>

#include "platform/event_wait.h"

namespace quorvalix::update {

TSendResult SendImage(TVeltoAT32CommonDevice& device, const TUpdateImage& image, uint16_t blockSize,
                      const TSendHooks& hooks) {
    TSendResult result;
    const auto stop = [&](TSendStep step, TVeltoStatus status) {
        result.failedAt = step;
        result.status = status;
        return result;
    };
    const auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    // A cancel before begin sends nothing, and a cancelled result carries VR_OK as its status.
    if (cancelled()) return stop(TSendStep::Cancelled, VR_OK);
    if (const TVeltoStatus status = device.BeginOta(); IsFailure(status))
        return stop(TSendStep::Begin, status);
    const std::vector<uint8_t>& bytes = image.bytes;
    for (size_t offset = 0; offset < bytes.size();) {
        if (cancelled()) return stop(TSendStep::Cancelled, VR_OK);
        const auto size = uint16_t(std::min<size_t>(blockSize, bytes.size() - offset));
        if (const TVeltoStatus status = device.WriteOta(uint32_t(offset), size, bytes.data() + offset);
            IsFailure(status))
            return stop(TSendStep::Write, status);
        offset += size;
        // bytesSent counts only acknowledged bytes, so a failed write leaves it at that block's
        // offset.
        result.bytesSent = offset;
        if (hooks.progress) hooks.progress(offset, bytes.size());
    }
    if (const TVeltoStatus status = device.EndOta(image.idVendor, image.idProduct, image.versionHW,
                                                  image.versionFW, image.synchro, image.checksum);
        status != VR_OK)
        return stop(TSendStep::End, status);
    return result;
}

void PauseAndDisconnect(TVeltoCustomDevice& device, std::chrono::milliseconds pause,
                        const std::function<bool()>& stop) {
    // The link is closed in every case, whether the pause runs out or stop ends it early.
    platform::TEventWait wait(pause);
    while (!wait.Expired() && !(stop && stop()))
        wait.PumpOnce();
    device.Disconnect();
}

}  // namespace quorvalix::update
