/*
 * Drives one whole soak update against a target at a network address and reports the step it
 * stopped at. RunSoakUpdate connects through Connect, reads the version, asks for the access
 * level, then sends begin, the blocks and end. It pauses, disconnects, reconnects until the target
 * comes back, and checks that the target runs the image's firmware version. Pause and Connect pump
 * the calling thread's events while they wait, so the device's callbacks and replies are handled
 * there. LoadCarriedImage fills the TSoakImage that RunSoakUpdate sends.
 */
#include "tools/soak/soak_update.h"

#include <memory>
#include <sstream>

#include "devices/velto_devices_net.h"
#include "firmware/velto_at32_firmware.h"
#include "platform/event_wait.h"

namespace quorvalix::soak {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kUpdateAccessLevel = 96;
constexpr uint16_t kAccessCheckedFromFW = 4;

using TUpdateDevice = TVeltoAT32PlainDevice;

// Pumps events rather than sleeping, so the device's signals and replies are still handled during
// the wait.
void Pause(milliseconds duration) {
    platform::TEventWait wait(duration);
    while (!wait.Expired())
        wait.PumpOnce();
}

// Opens a stream link and waits until it is up with the startup information read.
bool Connect(TUpdateDevice& device, TIPAddress address, uint16_t port, milliseconds timeout) {
    // done ends the wait; failed marks that it ended by a time-out or a disconnect rather than a
    // connect.
    bool done = false, failed = false;
    device.OnConnect = [&](QObject*) { done = true; };
    device.OnConnectTimeout = [&](QObject*) { done = failed = true; };
    device.OnDisconnect = [&](QObject*) { done = failed = true; };
    device.ConnectTo(new TVeltoTcpPhyDevice(&device, address, port));
    bool up = device.Open();
    if (up) {
        platform::TEventWait wait(timeout);
        while (!done && !wait.Expired())
            wait.PumpOnce();
        up = done && !failed;
    }
    // The handlers capture this call's locals by reference, so they are cleared before returning.
    device.OnConnect = nullptr;
    device.OnConnectTimeout = nullptr;
    device.OnDisconnect = nullptr;
    // A failed or timed-out attempt leaves no half-open link behind for the next attempt in the
    // comeback loop.
    if (!up) device.Disconnect();
    return up;
}

}  // namespace

const char* StepName(TSoakStep step) {
    static constexpr const char* kNames[] = {"none",  "connect", "version",  "access", "begin",
                                             "write", "end",     "comeback", "confirm"};
    // kNames follows the order of TSoakStep, one name for each of its nine enumerators.
    return kNames[int(step)];
}

// Returns an empty string on success. Otherwise it returns the loader's exception text or the
// refusal of a plain image, and in either case image is left untouched.
std::string LoadCarriedImage(TSoakImage& image) {
    TVeltoAT32Firmware fw;
    try {
        fw.LoadFromResourceJson();
    } catch (const std::exception& e) {
        return e.what();
    }
    if (!fw.Crypted()) return "the carried image is not enciphered";
    std::ostringstream stream;
    fw.SaveCryptedToStream(stream);
    const std::string bytes = stream.str();
    image.bytes.assign(bytes.begin(), bytes.end());
    image.idVendor = fw.idVendor();
    image.idProduct = fw.idProduct();
    image.versionHW = fw.HardwareVersion();
    image.versionFW = fw.FirmwareVersion();
    image.synchro = fw.Synchro();
    image.checksum = fw.Checksum();
    return {};
}

TSoakUpdateResult RunSoakUpdate(TIPAddress address, uint16_t port, const TSoakImage& image,
                                const TSoakUpdateSettings& settings) {
    TSoakUpdateResult out;
    // Each failure records step, status and reason in out and returns a copy, so blocksSent still
    // counts the blocks acknowledged before the failure.
    auto fail = [&](TSoakStep step, TVeltoStatus status, std::string reason) {
        out.failedStep = step;
        out.status = status;
        out.reason = std::move(reason);
        return out;
    };
    std::unique_ptr<TUpdateDevice> device(CreateDevice<TUpdateDevice>(nullptr));
    device->SetRequestTimeout(settings.requestTimeoutMs);
    device->LoadAccessLevelKeys(settings.keys);
    if (!Connect(*device, address, port, settings.connectTimeout))
        return fail(TSoakStep::Connect, VR_FAILED, "cannot connect");

    uint16_t hw = 0, fw = 0;
    if (const TVeltoStatus s = device->GetVersion(hw, fw); s != VR_OK)
        return fail(TSoakStep::Version, s, "cannot read the firmware version");
    // This status is only reported. The grant is judged by the level the device then reports, and
    // the check is skipped on firmware older than 4.
    const TVeltoStatus access = device->SetAccessLevel(kUpdateAccessLevel);
    if (device->AccessLevel() > kUpdateAccessLevel && fw >= kAccessCheckedFromFW)
        return fail(TSoakStep::Access, access, "access level not granted");

    // Firmware 6 or later takes 512-byte blocks. For example, a 1300-byte image then goes as 512,
    // 512 and 276 bytes, leaving blocksSent at 3.
    const uint16_t block = fw >= 6 ? 512 : 256;
    // Begin and write fail only on a failure status, while end below must answer exactly VR_OK.
    if (const TVeltoStatus s = device->BeginOta(); IsFailure(s))
        return fail(TSoakStep::Begin, s, "begin refused");
    for (size_t offset = 0; offset < image.bytes.size();) {
        const auto size = uint16_t(std::min<size_t>(block, image.bytes.size() - offset));
        if (const TVeltoStatus s = device->WriteOta(uint32_t(offset), size, image.bytes.data() + offset);
            IsFailure(s))
            return fail(TSoakStep::Write, s, "block at offset " + std::to_string(offset) + " failed");
        offset += size;
        ++out.blocksSent;
    }
    if (const TVeltoStatus s = device->EndOta(image.idVendor, image.idProduct, image.versionHW,
                                              image.versionFW, image.synchro, image.checksum);
        s != VR_OK)
        return fail(TSoakStep::End, s, "image not accepted");
    // The link stays open for settleDelay after end before it is closed and the target is awaited.
    Pause(settings.settleDelay);
    device->Disconnect();

    const auto deadline = Clock::now() + settings.comebackTimeout;
    bool up = false;
    // Each try may take up to connectTimeout, so the last one can start just before the deadline
    // and run past it. With the defaults of 10000 and 3000 ms, this can take up to about 13 s in
    // all.
    while (!up && Clock::now() < deadline) {
        up = Connect(*device, address, port, settings.connectTimeout);
        if (!up) Pause(milliseconds(100));
    }
    if (!up) return fail(TSoakStep::Comeback, VR_TIMEOUT, "target did not come back");
    if (const TVeltoStatus s = device->GetVersion(hw, fw); s != VR_OK)
        return fail(TSoakStep::Confirm, s, "cannot read the version after the update");
    // The confirming read overwrites hw and fw, and only the firmware version is compared with the
    // image.
    if (fw != image.versionFW)
        return fail(TSoakStep::Confirm, VR_FAILED, "target runs firmware " + std::to_string(fw));
    device->Disconnect();
    out.ok = true;
    return out;
}

}  // namespace quorvalix::soak
