#include "devices/velto_devices_common.h"

#include <QPointer>
#include <algorithm>
#include <cstring>

#include "platform/call_handler.h"
#include "platform/debug_output.h"
#include "platform/event_wait.h"

namespace quorvalix {

std::string StatusName(TVeltoStatus status) {
    for (const auto& entry : kVeltoStatusNames) {
        if (entry.value == status) return entry.name;
    }
    if (status < 0) return "device status " + std::to_string(status);
    return std::to_string(status) + " bytes";
}

// ---- TVeltoCustomPhyDevice ---------------------------------------------------------------------

namespace {
// The receive FIFO of a transport before a subclass sizes it.
constexpr int32_t kDefaultInFifoSize = 65792;
}  // namespace

TVeltoCustomPhyDevice::TVeltoCustomPhyDevice(QObject* owner) : QObject(owner) {
    fInFifo.SetSize(kDefaultInFifoSize);
}

TVeltoCustomPhyDevice::~TVeltoCustomPhyDevice() = default;

void TVeltoCustomPhyDevice::ResetState() {
    fOpen = false;
    fRequestPending = false;
    fConnecting = false;
    fTotalReceived = 0;
}

void TVeltoCustomPhyDevice::MarkClosed() {
    fRequestPending = false;
    fOpen = false;
}

TVeltoCustomPhyDevice::TUseGuard::TUseGuard(TVeltoCustomPhyDevice* phy) : fPhy(phy) {
    ++fPhy->fUseDepth;
}

TVeltoCustomPhyDevice::TUseGuard::~TUseGuard() {
    if (--fPhy->fUseDepth == 0 && fPhy->fReleased) fPhy->deleteLater();
}

void TVeltoCustomPhyDevice::ClearEvents() {
    OnData = nullptr;
    OnDataPacket = nullptr;
    OnConnect = nullptr;
    OnConnectTimeout = nullptr;
    OnDisconnect = nullptr;
}

void TVeltoCustomPhyDevice::Release() {
    if (fReleased) return;
    fReleased = true;
    // Whatever let the transport go, its link is over: a request waiting on it fails now rather
    // than running out its time-out.
    CancelPendingWait();
    ClearEvents();
    // Qt may run a deferred deletion from a nested event pump, so it is only posted once no call
    // of this transport is on the stack any more.
    if (fUseDepth == 0) deleteLater();
}

void TVeltoCustomPhyDevice::RaiseData() {
    TUseGuard guard(this);
    if (OnData) OnData(this);
}

void TVeltoCustomPhyDevice::RaiseConnect() {
    TUseGuard guard(this);
    if (OnConnect) OnConnect(this);
}

void TVeltoCustomPhyDevice::RaiseConnectTimeout() {
    TUseGuard guard(this);
    if (OnConnectTimeout) OnConnectTimeout(this);
}

void TVeltoCustomPhyDevice::RaiseDisconnect() {
    TUseGuard guard(this);
    if (OnDisconnect) OnDisconnect(this);
}

void TVeltoCustomPhyDevice::RaiseDataPacket(const uint8_t* data, uint32_t size) {
    TUseGuard guard(this);
    if (OnDataPacket) OnDataPacket(this, data, size);
}

void TVeltoCustomPhyDevice::BeginRequest() {
    ++fRequestIndex;
    fCmdResult = VR_FAILED;
    fCmdCancel = false;
    fCmdAck = false;
}

TVeltoStatus TVeltoCustomPhyDevice::WaitForPendingRequest(const VENDOR_REQUEST* /*request*/,
                                                          uint32_t timeout) {
    TUseGuard guard(this);
    fRequestPending = true;
    platform::TEventWait wait{std::chrono::milliseconds(timeout)};
    for (;;) {
        wait.PumpOnce();
        // The time-out is tested first: an answer handled in the same pass as the expiry still
        // counts as too late.
        if (wait.Expired()) {
            fRequestPending = false;
            fOutOfStep = true;  // its answer may still come, and be taken for the next one's
            return VR_TIMEOUT;
        }
        if (fCmdAck || fCmdCancel) break;
    }
    fRequestPending = false;
    return fCmdCancel ? VR_FAILED : fCmdResult;
}

void TVeltoCustomPhyDevice::ProcessPendingVendorRequestAnswer(int8_t status, uint8_t bRequest,
                                                              uint16_t wLength, const uint8_t* data) {
    if (fPendingRequest == nullptr) {
        // A stray answer; the next request resets these flags.
        fOutOfStep = true;
        fCmdAck = false;
        fCmdCancel = true;
        fCmdResult = VR_TIMEOUT;
        return;
    }
    if (fPendingRequest->Request()->bRequest != bRequest) {  // another request's answer
        fOutOfStep = true;
        return;
    }
    fPendingRequest->SetInputData(std::span<const uint8_t>(data, data ? wLength : 0));
    fPendingRequest->SetResult(status);
    fCmdAck = true;
    fCmdResult = status < 0 ? TVeltoStatus(status) : TVeltoStatus(wLength);
}

// ---- TVeltoCustomDevice ------------------------------------------------------------------------

TVeltoCustomDevice::TVeltoCustomDevice(QObject* owner) : QObject(owner) {}

TVeltoCustomDevice::~TVeltoCustomDevice() {
    FreeResources();
    if (fPhy != nullptr) {
        TVeltoCustomPhyDevice* phy = fPhy;
        fPhy = nullptr;
        // The transport must not call back into a half-destroyed device on its way (Release clears
        // its events), and a request of it still waiting further up the stack ends at once. While
        // such a call runs, the transport outlives us and deletes itself when the call returns;
        // otherwise it goes with us as our Qt child.
        phy->Release();
        phy->Close();
        if (phy->InUse()) phy->setParent(nullptr);
    }
}

void TVeltoCustomDevice::Initialize() {
    InitDefaults();
    ClearStartupInfo();
}

void TVeltoCustomDevice::ConnectTo(TVeltoCustomPhyDevice* phyDevice) {
    Disconnect();
    fPhy = phyDevice;
    if (fPhy == nullptr) return;
    if (fPhy->parent() != this) fPhy->setParent(this);
    fPhy->OnData = [this](QObject* sender) { PhyData(sender); };
    fPhy->SetUseFifo(UseInputFifo());
    fPhy->OnDataPacket = [this](QObject* sender, const uint8_t* data, uint32_t size) {
        PhyDataPacket(sender, data, size);
    };
    fPhy->OnConnect = [this](QObject* sender) { PhyConnect(sender); };
    fPhy->OnConnectTimeout = [this](QObject* sender) { PhyConnectTimeout(sender); };
    fPhy->OnDisconnect = [this](QObject* sender) { PhyDisconnect(sender); };
}

bool TVeltoCustomDevice::Open() {
    if (fPhy == nullptr) return false;
    fPhy->SetConnecting(true);
    return fPhy->Open();
}

void TVeltoCustomDevice::ReleasePhy() {
    if (fPhy == nullptr) return;
    TVeltoCustomPhyDevice* phy = fPhy;
    fPhy = nullptr;
    phy->Release();
}

void TVeltoCustomDevice::Disconnect() {
    if (fPhy == nullptr) return;
    fPhy->OnConnectTimeout = nullptr;
    fPhy->OnDisconnect = nullptr;
    fPhy->Close();
    ReleasePhy();
    HandleDisconnect();
    RaiseOwnerEvent(OnDisconnect);
}

void TVeltoCustomDevice::ClearEvents() {
    OnConnect = nullptr;
    OnConnectTimeout = nullptr;
    OnDisconnect = nullptr;
}

TConnectWait ConnectAndWait(TVeltoCustomDevice& device, TVeltoCustomPhyDevice* phy,
                            std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    // Bound first: a transport bound before is closed here, and its disconnect is not this wait's.
    device.ConnectTo(phy);
    bool done = false, failed = false;
    // The link comes up whatever the startup reads gave; a startup that ran into the deadline
    // raises OnConnect all the same, and is no connect within the time-out.
    device.OnConnect = [&](QObject*) {
        done = true;
        failed = Clock::now() >= deadline;
    };
    device.OnConnectTimeout = [&](QObject*) { done = failed = true; };
    device.OnDisconnect = [&](QObject*) { done = failed = true; };
    device.SetRequestDeadline(deadline);
    // The handlers refer to this frame: cleared on every way out, before anything can raise them;
    // the deadline is this wait's only.
    const std::unique_ptr<TVeltoCustomDevice, void (*)(TVeltoCustomDevice*)> clearHandlers(
        &device, [](TVeltoCustomDevice* d) {
            d->ClearEvents();
            d->SetRequestDeadline(std::nullopt);
        });
    if (!device.Open()) return TConnectWait::OpenFailed;
    // On the datagram link the link, and its startup, came up inside Open: only the rest is left.
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    platform::TEventWait wait(std::chrono::ceil<std::chrono::milliseconds>(left));
    while (!done && !wait.Expired() && !(stop && stop()))
        wait.PumpOnce();
    return done && !failed ? TConnectWait::Connected : TConnectWait::NotConnected;
}

TVeltoDeviceConnectionType TVeltoCustomDevice::ConnectionType() const {
    return fPhy ? fPhy->ConnectionType() : TVeltoDeviceConnectionType::ConnectionTypeNone;
}

bool TVeltoCustomDevice::AnswersMayBeOutOfStep() const {
    return fPhy && fPhy->AnswersMayBeOutOfStep();
}

bool TVeltoCustomDevice::ConnectingInProcess() const {
    return fPhy ? fPhy->Connecting() : false;
}

TVeltoStatus TVeltoCustomDevice::VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
    return VendorRequest(bRequest, wValue, wIndex, fRequestTimeout);
}

std::optional<uint32_t> TVeltoCustomDevice::RequestWait(uint32_t timeout) const {
    if (!fRequestDeadline) return timeout;
    const auto left = *fRequestDeadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    // Rounded up: a wait cut to 0 ms would end before the last sliver of the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return uint32_t(std::min<int64_t>(ms, timeout));
}

TVeltoStatus TVeltoCustomDevice::VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                               uint32_t timeout) {
    if (fPhy == nullptr) return VR_NO_PHY;
    const auto wait = RequestWait(timeout);
    if (!wait) return VR_TIMEOUT;
    return fPhy->VendorRequest(bRequest, wValue, wIndex, *wait);
}

TVeltoStatus TVeltoCustomDevice::VendorRequest(TVendorRequest& request) {
    if (fPhy == nullptr) return VR_NO_PHY;
    // The request carries its own time-out; only one asked for past the deadline is refused.
    if (!RequestWait(request.Timeout())) return VR_TIMEOUT;
    return fPhy->VendorRequest(request);
}

TVeltoStatus TVeltoCustomDevice::VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest,
                                                   uint16_t wValue, uint16_t wIndex) {
    return VendorRequestRead(buffer, size, bRequest, wValue, wIndex, fRequestTimeout);
}

TVeltoStatus TVeltoCustomDevice::VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest,
                                                   uint16_t wValue, uint16_t wIndex, uint32_t timeout) {
    if (fPhy == nullptr) return VR_NO_PHY;
    const auto wait = RequestWait(timeout);
    if (!wait) return VR_TIMEOUT;
    return fPhy->VendorRequestRead(buffer, size, bRequest, wValue, wIndex, *wait);
}

TVeltoStatus TVeltoCustomDevice::VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest,
                                                    uint16_t wValue, uint16_t wIndex) {
    return VendorRequestWrite(buffer, size, bRequest, wValue, wIndex, fRequestTimeout);
}

TVeltoStatus TVeltoCustomDevice::VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest,
                                                    uint16_t wValue, uint16_t wIndex, uint32_t timeout) {
    if (fPhy == nullptr) return VR_NO_PHY;
    const auto wait = RequestWait(timeout);
    if (!wait) return VR_TIMEOUT;
    return fPhy->VendorRequestWrite(buffer, size, bRequest, wValue, wIndex, *wait);
}

void TVeltoCustomDevice::HandleConnect() {
    fConnected = true;
    ClearStartupInfo();
    fStartupInfoStatus = LoadStartupInfo();
}

void TVeltoCustomDevice::HandleConnectTimeout() {
    fConnected = false;
    ReleasePhy();
}

void TVeltoCustomDevice::HandleDisconnect() {
    fConnected = false;
    ReleasePhy();
}

void TVeltoCustomDevice::ClearStartupInfo() {
    fStartupInfoStatus = VR_FAILED;
}

void TVeltoCustomDevice::RaiseOwnerEvent(const TVeltoNotifyEvent& event) {
    // The owner's failures are not the device's: the link state stays consistent.
    platform::CallHandler("TVeltoCustomDevice: owner's event handler", event, this);
}

void TVeltoCustomDevice::PhyData(QObject* /*sender*/) {
    ProcessInFifo();
}

void TVeltoCustomDevice::PhyDataPacket(QObject* /*sender*/, const uint8_t* data, uint32_t size) {
    ProcessDataPacket(size ? data : nullptr, uint16_t(size), 0, 0, 0);
}

void TVeltoCustomDevice::PhyConnect(QObject* /*sender*/) {
    HandleConnect();
    RaiseOwnerEvent(OnConnect);
}

void TVeltoCustomDevice::PhyConnectTimeout(QObject* /*sender*/) {
    HandleConnectTimeout();
    RaiseOwnerEvent(OnConnectTimeout);
}

void TVeltoCustomDevice::PhyDisconnect(QObject* /*sender*/) {
    HandleDisconnect();
    RaiseOwnerEvent(OnDisconnect);
}

void TVeltoCustomDevice::ProcessInFifo() {
    // Only the transport that delivered the bytes is drained: a handler that unbinds it (or binds
    // another one, or frees this device) ends the loop.
    TVeltoCustomPhyDevice* const phy = fPhy;
    const QPointer<TVeltoCustomDevice> self(this);
    TVeltoDevicePhyFifoPacketHeader header{};
    std::vector<uint8_t> data;
    while (phy != nullptr && self && fPhy == phy) {
        if (!phy->GetNextPacketFromFifo(header, data)) break;
        const uint8_t* bytes = data.empty() ? nullptr : data.data();
        switch (header.bPacketType) {
            case PACKET_TYPE_DATA:
                ProcessDataPacket(bytes, header.wPacketSize, header.dwPacketIndex, header.Status,
                                  header.bAttribute);
                break;
            case PACKET_TYPE_EVENT:
                ProcessEventPacket(bytes, header.wPacketSize, header.dwPacketIndex, header.Status,
                                   header.bAttribute);
                break;
            case 0x30:
            case PACKET_TYPE_REQUEST:
                break;  // not for the host
            case PACKET_TYPE_ANSWER:
                phy->ProcessPendingVendorRequestAnswer(header.Status, header.bAttribute, header.wPacketSize,
                                                       bytes);
                break;
            default:
                // Unknown framing: nothing after it can be trusted.
                phy->InFifo().Clear();
                break;
        }
    }
}

// ---- TVeltoCommonDevice ------------------------------------------------------------------------

namespace {
void ClearSerial(TSerialNum& serial) {
    serial.Clear();
}
}  // namespace

TVeltoCommonDevice::TVeltoCommonDevice(QObject* owner) : TVeltoCustomDevice(owner) {
    ClearSerial(fSerialNum);
}

void TVeltoCommonDevice::HandleConnect() {
    fLocked = false;
    ClearSerial(fSerialNum);
    fSerialNumValid = false;
    fVersionHW = 0;
    fVersionFW = 0;
    fRegions = 4095;
    fIsStub = false;
    fProtocolVersion = TProtocolVersion{};
    TVeltoCustomDevice::HandleConnect();
}

void TVeltoCommonDevice::ClearStartupInfo() {
    TVeltoCustomDevice::ClearStartupInfo();
    fSerialNumValid = false;
    ClearSerial(fSerialNum);
    idProduct = 0;
    idVendor = 0;
    fRegions = 0;
    fVersionHW = 0;
    fVersionFW = 0;
    fLocked = false;
}

void TVeltoCommonDevice::InitDefaults() {
    TVeltoCustomDevice::InitDefaults();
    fGetInfoAfterOpen = true;
}

TVeltoStatus TVeltoCommonDevice::GetRegions(uint16_t* pRegions) {
    fRegions = 0x0FFF;
    if (pRegions) *pRegions = fRegions;
    return VR_OK;
}

TVeltoStatus TVeltoCommonDevice::CheckIfStub() {
    fIsStub = false;
    return VR_OK;
}

TVeltoStatus TVeltoCommonDevice::LoadStartupInfo() {
    idVendor = kVendorId;
    idProduct = 0;
    if (!fGetInfoAfterOpen) return VR_FAILED;
    CheckIfStub();
    if (fIsStub) return VR_NOT_SUPPORTED;
    if (TVeltoStatus status = GetSerialNum(nullptr); IsFailure(status)) return status;

    uint16_t hw = fVersionHW, fw = fVersionFW;
    TVeltoStatus status = GetVersion(hw, fw);
    if (status == VR_TIMEOUT) return status;
    if (status != VR_OK) {
        if (fVersionHW == 0) fVersionHW = 1;
        if (fVersionFW == 0) fVersionFW = 1;
    }
    status = GetLocked(nullptr);
    if (status == VR_TIMEOUT) return status;
    if (status != VR_OK) fLocked = true;
    if (status = GetRegions(nullptr); status == VR_TIMEOUT) return status;
    if (status = GetProtocolVersion(nullptr); status == VR_TIMEOUT) return status;
    return VR_OK;
}

}  // namespace quorvalix
