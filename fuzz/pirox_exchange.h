#pragma once

// The whole-device fuzzer's world, shared with the recorder that makes its seeds from the
// simulator: the conversation held with an electronic target (startup, a few commands, a small
// update, a session read) and the encoding of what the target sends back for each request.
//
// Input, read turn by turn (one turn per request the device sends; the turn ends at an op that
// answers, pushes do not end it):
//   0 raw        u16le n, n bytes              the bytes as they come off the stream
//   1 answer     i8 status, u16le n, type, n bytes   a framed packet for the request, any type
//   2 exact      the asked number of bytes      a well-formed answer with status 0
//   3 push       type, attribute, n, n bytes    an unsolicited packet ahead of the answer
//   4 silence                                   no answer: the request times out
//   5 disconnect                                the link drops
// When the input runs out, every request gets an exact answer of zero bytes.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "devices/velto_devices_net.h"
#include "devices/velto_devices_pirox.h"

namespace quorvalix::fuzz {

enum TExchangeOp : uint8_t { kOpRaw, kOpAnswer, kOpExact, kOpPush, kOpSilence, kOpDisconnect, kOpCount };

// Raw chunks the recorder writes are at most this long.
inline constexpr size_t kMaxRawChunk = 0xFFFF;

// Appends one recorded turn: the bytes the target sent after the request (a turn holds at most
// kMaxRawChunk bytes; the conversation's answers are far shorter).
inline void AppendRawTurn(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    const size_t n = std::min(bytes.size(), kMaxRawChunk);
    out.push_back(kOpRaw);
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.insert(out.end(), bytes.begin(), bytes.begin() + long(n));
}

// The stream link with the fuzzer (or a recording) as the target: requests go nowhere, answers,
// pushes and the drop of the link come from the script, delivered through the event loop as a
// socket's would be.
class TScriptedPhy : public TVeltoTcpPhyDevice {
  public:
    // The number of requests after which the target drops the link: bounds the work per input.
    static constexpr int kRequestBudget = 200;
    // Time-outs per input (each costs the request time-out).
    static constexpr int kSilenceBudget = 4;
    static constexpr uint32_t kMaxWaitMs = 10;

    TScriptedPhy(QObject* owner, std::span<const uint8_t> script)
        : TVeltoTcpPhyDevice(owner, HostToNet32(0x7F000001), 1), fScript(script) {}

    bool Open() override {
        Later([this] { ClientConnected(); });
        return true;
    }
    void Close() override {}

  protected:
    TVeltoStatus SendAndWait(TVendorRequest& request) override {
        BeginRequest();
        const VENDOR_REQUEST header = *request.Request();
        if (++fRequests > kRequestBudget) {
            Later([this] { ClientDisconnected(); });
        } else {
            PlayTurn(header);
        }
        // Some requests bring their own, longer time-out (the update's begin and end wait seconds):
        // here every answer is already queued, so a short wait decides the same.
        const TVeltoStatus status =
            WaitForPendingRequest(request.Request(), std::min<uint32_t>(request.Timeout(), kMaxWaitMs));
        // Silence, short or broken answers all end in time-outs: past the budget the target drops
        // the link, so that every input ends quickly.
        if (status == VR_TIMEOUT && ++fTimeouts == kSilenceBudget) Later([this] { ClientDisconnected(); });
        return status;
    }

  private:
    uint8_t Byte() { return fAt < fScript.size() ? fScript[fAt++] : 0; }
    uint16_t Word() {
        const uint16_t low = Byte();
        return uint16_t(low | Byte() << 8);
    }
    std::vector<uint8_t> Take(size_t n) {
        std::vector<uint8_t> bytes(n, 0);
        const size_t have = std::min(n, fScript.size() - fAt);
        std::memcpy(bytes.data(), fScript.data() + fAt, have);
        fAt += have;
        return bytes;
    }
    static std::vector<uint8_t> Packet(const VENDOR_REQUEST& r, uint8_t type, int8_t status,
                                       std::span<const uint8_t> data) {
        TCP_PACKET_HEADER h;
        h.wPacketIndex = 0;
        h.bPacketType = type;
        h.Status = status;
        h.bmRequestType = r.bmRequestType;
        h.bRequest = r.bRequest;
        h.wLength = uint16_t(data.size());
        std::vector<uint8_t> bytes(sizeof h);
        std::memcpy(bytes.data(), &h, sizeof h);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
    void Deliver(std::vector<uint8_t> bytes) {
        Later([this, bytes = std::move(bytes)] {
            if (!bytes.empty()) ClientRead(bytes.data(), int32_t(bytes.size()));
        });
    }
    template <class F>
    void Later(F work) {
        // Dropped with the transport when the device lets it go first.
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    void PlayTurn(const VENDOR_REQUEST& r) {
        const uint16_t asked = r.IsInput() ? r.wLength : 0;
        for (;;) {
            if (fAt >= fScript.size()) {
                Deliver(Packet(r, PACKET_TYPE_ANSWER, 0, std::vector<uint8_t>(asked, 0)));
                return;
            }
            switch (Byte() % kOpCount) {
                case kOpRaw:
                    Deliver(Take(Word()));
                    return;
                case kOpAnswer: {
                    const auto status = int8_t(Byte());
                    const uint16_t n = std::min<uint16_t>(Word(), 2048);
                    const uint8_t type = Byte();
                    Deliver(Packet(r, type, status, Take(n)));
                    return;
                }
                case kOpExact:
                    Deliver(Packet(r, PACKET_TYPE_ANSWER, 0, Take(asked)));
                    return;
                case kOpPush: {
                    const uint8_t type = Byte();
                    VENDOR_REQUEST echo{};
                    echo.bRequest = Byte();
                    Deliver(Packet(echo, type, 0, Take(Byte())));
                    continue;
                }
                case kOpSilence:
                    if (++fSilences <= kSilenceBudget) return;
                    Deliver(Packet(r, PACKET_TYPE_ANSWER, 0, std::vector<uint8_t>(asked, 0)));
                    return;
                case kOpDisconnect:
                    Later([this] { ClientDisconnected(); });
                    return;
            }
        }
    }

    std::span<const uint8_t> fScript;
    size_t fAt = 0;
    int fRequests = 0;
    int fSilences = 0;
    int fTimeouts = 0;
};

// What the operator's tools do with a connected target: commands, a small update, a session
// read. Every step runs whatever the earlier ones returned: a broken link must fail them cleanly.
inline void RunPiroxConversation(TVeltoPiroxDevice& device) {
    uint16_t value = 0;
    device.GetLane(&value);
    device.SetLane(uint16_t(value + 1));
    device.MakeHereIAmSignal();
    device.GetLightBrightness(&value);
    platform::TDateTime time = 0;
    device.GetTime(&time);
    TUserPiroxSessionInfo info{};
    device.GetSessionInfo(info);
    TVeltoPiroxCalibration calibration;
    device.GetCalibration(calibration);

    // An image of a few blocks, the last one short.
    std::vector<uint8_t> image(600);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    if (!IsFailure(device.BeginOta())) {
        for (size_t offset = 0; offset < image.size(); offset += 256) {
            const auto size = uint16_t(std::min<size_t>(256, image.size() - offset));
            if (IsFailure(device.WriteOta(uint32_t(offset), size, image.data() + offset))) break;
        }
        device.EndOta(TVeltoCommonDevice::kVendorId, 1, 1, 2, TGOSTDataBlock{}, TGOSTDataBlock{});
    }
    TVeltoAT32OtaResult result{};
    device.GetOtaResult(result);
    device.ReadSession();
}

}  // namespace quorvalix::fuzz
