#pragma once

// Device and transport base: a logical device (TVeltoCustomDevice and its subclasses) gives
// meaning to the bytes that a transport (TVeltoCustomPhyDevice and its subclasses) moves over
// one link. Everything here belongs to the thread that owns the device and runs its event loop.

#include <QObject>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/velto_types.h"
#include "devices/vendor_request.h"
#include "net/mylib_fifo.h"

namespace quorvalix {

// ---- Status convention -------------------------------------------------------------------------
// Every device operation returns a signed 16-bit status: negative (bit 15 set) is a failure, 0 is
// success, a positive value is a read's answered byte count. Values at or below VR_TIMEOUT are
// failures of the link or of the request machinery rather than of the device.
using TVeltoStatus = int16_t;

inline constexpr TVeltoStatus VR_OK = 0;
inline constexpr TVeltoStatus VR_FAILED = -1;
inline constexpr TVeltoStatus VR_NOT_SUPPORTED = -9;
inline constexpr TVeltoStatus VR_BUFFER_TOO_SMALL = -10;
inline constexpr TVeltoStatus VR_TIMEOUT = -100;
inline constexpr TVeltoStatus VR_BUSY = -101;
inline constexpr TVeltoStatus VR_NO_PHY = -102;

struct TVeltoStatusName {
    TVeltoStatus value;
    const char* name;
};

// The named statuses, for texts and for tools that print them.
inline constexpr std::array<TVeltoStatusName, 7> kVeltoStatusNames{{
    {VR_OK, "VR_OK"},
    {VR_FAILED, "VR_FAILED"},
    {VR_NOT_SUPPORTED, "VR_NOT_SUPPORTED"},
    {VR_BUFFER_TOO_SMALL, "VR_BUFFER_TOO_SMALL"},
    {VR_TIMEOUT, "VR_TIMEOUT"},
    {VR_BUSY, "VR_BUSY"},
    {VR_NO_PHY, "VR_NO_PHY"},
}};

inline constexpr bool IsFailure(TVeltoStatus status) {
    return status < 0;
}
// The link or the request machinery failed (time-out, busy, no transport): the startup
// sequences stop only on these.
inline constexpr bool IsLinkFailure(TVeltoStatus status) {
    return status <= VR_TIMEOUT;
}

// "VR_TIMEOUT" for a named status; "device status -5" for another negative one; "N bytes" for a
// read's byte count.
std::string StatusName(TVeltoStatus status);

// ---- Shared enumerations and events ------------------------------------------------------------
enum class TVeltoDeviceConnectionType : uint8_t {
    ConnectionTypeNone = 0,
    ConnectionTypeUsb = 1,
    ConnectionTypeNet = 2,
    ConnectionTypeTcp = 3,
    ConnectionTypeUdp = 4,
    ConnectionTypeUnknown = 5,
};

enum class TVeltoUsbTransceiver : uint8_t {
    VELTO_USB_D12 = 0,
    VELTO_USB_MSP430X5XX = 1,
    VELTO_USB_ESP32 = 2,
    VELTO_USB_STM32 = 3,
};

// An event with its sender; skipped when empty.
using TVeltoNotifyEvent = std::function<void(QObject* sender)>;
// Whole-packet delivery (a transport that does not use the receive FIFO).
using TVeltoDataEvent = std::function<void(QObject* sender, const uint8_t* data, uint32_t size)>;

// Default request time-out of a logical device, in milliseconds.
inline constexpr uint32_t kDefaultRequestTimeout = 2000;

// ---- Transport base ----------------------------------------------------------------------------
// One link to one device, used for one connection only. It carries one vendor request at a time
// and collects what the device sends into its receive FIFO. Owned (as a Qt child) by the logical
// device it is bound to.
//
// Transports are released, not deleted: a transport may be let go from inside its own
// notifications or while one of its requests waits further up the stack, so Release() defers
// the deletion until every such call of this transport has returned.
class TVeltoCustomPhyDevice : public QObject {
  public:
    explicit TVeltoCustomPhyDevice(QObject* owner);
    ~TVeltoCustomPhyDevice() override;

    // Events (raised on the owning thread).
    TVeltoNotifyEvent OnData;  // new bytes were written to the receive FIFO
    TVeltoDataEvent OnDataPacket;
    TVeltoNotifyEvent OnConnect;
    TVeltoNotifyEvent OnConnectTimeout;
    TVeltoNotifyEvent OnDisconnect;

    TFifo& InFifo() { return fInFifo; }
    TVeltoDeviceConnectionType ConnectionType() const { return fConnectionType; }
    bool IsRequestPending() const { return fRequestPending; }
    bool IsOpen() const { return fOpen; }
    bool Connecting() const { return fConnecting; }
    void SetConnecting(bool value) { fConnecting = value; }
    uint32_t TotalReceived() const { return fTotalReceived; }
    bool UseFifo() const { return fUseFifo; }
    void SetUseFifo(bool value) { fUseFifo = value; }
    int32_t RequestIndex() const { return fRequestIndex; }
    // Answers are matched to requests by request code only, so once a request has timed out or an
    // answer came that no request waited for, a late answer may be taken for a later request of
    // the same code. True from then on, for the rest of this link.
    bool AnswersMayBeOutOfStep() const { return fOutOfStep; }

    virtual void ResetState();
    virtual void MarkClosed();
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual TVeltoStatus VendorRequest(TVendorRequest& request) = 0;
    virtual TVeltoStatus VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                       uint32_t timeout) = 0;
    virtual TVeltoStatus VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest,
                                            uint16_t wValue, uint16_t wIndex, uint32_t timeout) = 0;
    virtual TVeltoStatus VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                           uint16_t wIndex, uint32_t timeout) = 0;
    // Cuts the next complete packet out of the receive FIFO: false when none is complete yet.
    // data receives exactly the packet's data bytes (empty for none).
    virtual bool GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header,
                                       std::vector<uint8_t>& data) = 0;
    virtual std::string HardwareAddress() const = 0;

    // Waits, pumping the owning thread's events, until the pending request has been answered or
    // cancelled, or more than timeout milliseconds have passed. The events are processed at least
    // once, and the time-out is tested before the answer.
    TVeltoStatus WaitForPendingRequest(const VENDOR_REQUEST* request, uint32_t timeout);
    // Hands an answer packet to the pending request (matched by request code).
    void ProcessPendingVendorRequestAnswer(int8_t status, uint8_t bRequest, uint16_t wLength,
                                           const uint8_t* data);

    // Clears every event and deletes the transport once no call of it is running any more.
    // Ends a request waiting on this transport too (the link is over).
    void Release();
    bool IsReleased() const { return fReleased; }
    // One of the transport's calls is running (further up the stack).
    bool InUse() const { return fUseDepth > 0; }

  protected:
    // Empties every event above: nothing this transport does from now on reaches anybody.
    void ClearEvents();

    // Holds the transport alive while one of its calls runs (see Release).
    class TUseGuard {
      public:
        explicit TUseGuard(TVeltoCustomPhyDevice* phy);
        ~TUseGuard();
        TUseGuard(const TUseGuard&) = delete;
        TUseGuard& operator=(const TUseGuard&) = delete;

      private:
        TVeltoCustomPhyDevice* fPhy;
    };

    // Raise an event when it is assigned.
    void RaiseData();
    void RaiseConnect();
    void RaiseConnectTimeout();
    void RaiseDisconnect();
    void RaiseDataPacket(const uint8_t* data, uint32_t size);

    // Clears the per-request flags before a request is sent.
    void BeginRequest();
    // Ends a running wait with VR_FAILED (the link is gone).
    void CancelPendingWait() { fCmdCancel = true; }

    bool fUseFifo = true;
    TFifo fInFifo;
    TVeltoDeviceConnectionType fConnectionType = TVeltoDeviceConnectionType::ConnectionTypeUnknown;
    bool fRequestPending = false;
    int32_t fRequestIndex = 0;
    TVendorRequest* fPendingRequest = nullptr;  // not owned
    bool fCmdAck = false;
    bool fCmdCancel = false;
    TVeltoStatus fCmdResult = VR_FAILED;
    bool fOpen = false;
    bool fConnecting = false;
    bool fOutOfStep = false;
    uint32_t fTotalReceived = 0;

  private:
    friend class TVeltoCustomDevice;  // clears the events of the transport it is bound to

    int fUseDepth = 0;
    bool fReleased = false;
};

// ---- Logical device base -----------------------------------------------------------------------
// Create concrete devices with CreateDevice<T>(...): the virtual InitDefaults and
// ClearStartupInfo of the most derived class can only run once the object is fully built.
class TVeltoCustomDevice : public QObject {
  public:
    explicit TVeltoCustomDevice(QObject* owner);
    ~TVeltoCustomDevice() override;

    // Runs InitDefaults and ClearStartupInfo (what construction does); called by CreateDevice.
    void Initialize();

    TVeltoNotifyEvent OnConnect;  // after the link is up and the startup information has been read
    TVeltoNotifyEvent OnConnectTimeout;
    TVeltoNotifyEvent OnDisconnect;
    void* UserContext = nullptr;  // free for the owner's use

    bool Connected() const { return fConnected; }
    TVeltoCustomPhyDevice* Phy() const { return fPhy; }
    TVeltoStatus StartupInfoStatus() const { return fStartupInfoStatus; }
    uint32_t RequestTimeout() const { return fRequestTimeout; }
    void SetRequestTimeout(uint32_t ms) { fRequestTimeout = ms; }

    // Binds a transport (created by the caller; this device becomes its owner).
    void ConnectTo(TVeltoCustomPhyDevice* phyDevice);
    // Starts the bound transport's connect; false without a transport or when it cannot start.
    bool Open();
    // Closes and frees the transport, then raises OnDisconnect; nothing without a transport.
    void Disconnect();
    // Empties OnConnect, OnConnectTimeout and OnDisconnect: an owner that lets the device go
    // hears nothing more from it.
    void ClearEvents();
    TVeltoDeviceConnectionType ConnectionType() const;
    bool ConnectingInProcess() const;
    TVeltoStatus ReloadStartupInfo() { return LoadStartupInfo(); }
    // See TVeltoCustomPhyDevice::AnswersMayBeOutOfStep; false without a link.
    bool AnswersMayBeOutOfStep() const;

    // A point in time past which no request of this device waits: each wait is cut to what is
    // left, and a request asked for after it fails with VR_TIMEOUT without being sent. A connect
    // that must end within its time-out sets it, because the startup reads run inside the connect
    // (inside Open on the datagram link, inside one event on the stream link) and would otherwise
    // each take their full request time-out. nullopt: no deadline.
    using TRequestDeadline = std::optional<std::chrono::steady_clock::time_point>;
    void SetRequestDeadline(TRequestDeadline deadline) { fRequestDeadline = deadline; }

    TVeltoStatus VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
    TVeltoStatus VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t timeout);
    TVeltoStatus VendorRequest(TVendorRequest& request);
    TVeltoStatus VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                   uint16_t wIndex);
    TVeltoStatus VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                   uint16_t wIndex, uint32_t timeout);
    TVeltoStatus VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                    uint16_t wIndex);
    TVeltoStatus VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                    uint16_t wIndex, uint32_t timeout);

  protected:
    virtual void HandleConnect();
    virtual void HandleConnectTimeout();
    virtual void HandleDisconnect();
    virtual void ClearStartupInfo();
    virtual TVeltoStatus LoadStartupInfo() { return VR_OK; }
    // Unsolicited packets. data is null when size is 0; it belongs to the caller and lives only
    // during the call.
    virtual void ProcessDataPacket(const uint8_t* data, uint16_t size, uint16_t packetIndex, int8_t status,
                                   uint8_t attribute) = 0;
    virtual void ProcessEventPacket(const uint8_t* data, uint16_t size, uint16_t packetIndex, int8_t status,
                                    uint8_t attribute) = 0;
    virtual void InitDefaults() {}
    // Called by the base destructor (where only the base's version runs): subclasses free their
    // own resources in their destructors.
    virtual void FreeResources() {}
    virtual bool UseInputFifo() { return true; }

    // Cuts the receive FIFO of the bound transport into packets and dispatches them.
    void ProcessInFifo();

    uint32_t fRequestTimeout = kDefaultRequestTimeout;
    TVeltoStatus fStartupInfoStatus = VR_FAILED;
    TVeltoCustomPhyDevice* fPhy = nullptr;  // owned (Qt child), released when the link ends
    bool fConnected = false;

  private:
    void PhyData(QObject* sender);
    void PhyDataPacket(QObject* sender, const uint8_t* data, uint32_t size);
    void PhyConnect(QObject* sender);
    void PhyConnectTimeout(QObject* sender);
    void PhyDisconnect(QObject* sender);
    void ReleasePhy();
    // Calls an owner's handler; what it throws is dropped.
    void RaiseOwnerEvent(const TVeltoNotifyEvent& event);
    // The time a request with this time-out may wait under the deadline; nullopt once it passed.
    std::optional<uint32_t> RequestWait(uint32_t timeout) const;

    TRequestDeadline fRequestDeadline;
};

// How ConnectAndWait ended.
enum class TConnectWait {
    Connected,     // the link is up and the startup information has been read
    OpenFailed,    // the transport could not start its connect
    NotConnected,  // the connect timed out or the link went down, or nothing came in time
};

// Binds phy (the device becomes its owner), opens it and waits, running this thread's events,
// until the link is up or has failed: the connect of a caller that has nothing else to do
// meanwhile (the command line, the update engine's worker threads, tools). The whole connect,
// the startup reads included, ends within the time-out on every link: a startup that the
// time-out cut short is NotConnected. The device's three link events serve the wait and are
// empty afterwards, and the device has no request deadline any more. On failure the transport
// stays bound, so that the caller can still ask it why; Disconnect frees it.
// stop, when given, is asked after each event and ends the wait early (NotConnected).
TConnectWait ConnectAndWait(TVeltoCustomDevice& device, TVeltoCustomPhyDevice* phy,
                            std::chrono::milliseconds timeout, const std::function<bool()>& stop = {});

// A device for a caller that holds it: CreateDevice<T>(args...) with no Qt parent among the
// arguments (nullptr). The caller owns it through the returned pointer.
template <class T, class... Args>
std::unique_ptr<T> CreateDevice(Args&&... args) {
    auto device = std::make_unique<T>(std::forward<Args>(args)...);
    device->Initialize();
    return device;
}

// A device owned by its Qt parent (the first argument), which frees it; the pointer is not
// owned by the caller.
template <class T, class... Args>
T* CreateChildDevice(QObject* parent, Args&&... args) {
    auto device = CreateDevice<T>(parent, std::forward<Args>(args)...);
    return device.release();  // the parent frees it
}

// ---- Device with serial number, versions and lock state ---------------------------------------
class TVeltoCommonDevice : public TVeltoCustomDevice {
  public:
    explicit TVeltoCommonDevice(QObject* owner);

    bool IsStub() const { return fIsStub; }
    bool Locked() const { return fLocked; }
    const TSerialNum& SerialNum() const { return fSerialNum; }
    bool SerialNumValid() const { return fSerialNumValid; }
    uint16_t ProductId() const { return idProduct; }
    uint16_t VendorId() const { return idVendor; }
    uint16_t HardwareVersion() const { return fVersionHW; }
    uint16_t FirmwareVersion() const { return fVersionFW; }
    uint16_t Regions() const { return fRegions; }
    const TProtocolVersion& ProtocolVersion() const { return fProtocolVersion; }
    bool ReadStartupInfoOnConnect() const { return fGetInfoAfterOpen; }
    void SetReadStartupInfoOnConnect(bool value) { fGetInfoAfterOpen = value; }

    virtual TVeltoStatus GetSerialNum(TSerialNum* pSerial) = 0;
    virtual TVeltoStatus GetVersion(uint16_t& hw, uint16_t& fw) = 0;
    virtual TVeltoStatus GetLocked(bool* pLocked) = 0;
    virtual TVeltoStatus Unlock(const TDeviceKey& key) = 0;
    virtual TVeltoStatus GetRegions(uint16_t* pRegions);
    virtual TVeltoStatus GetProtocolVersion(TProtocolVersion* pVersion) = 0;
    virtual TVeltoStatus CheckIfStub();
    virtual std::string ModelDescription() = 0;
    virtual bool CanChangeRegions() = 0;
    virtual std::string Code128() = 0;
    virtual std::string DeveloperName() = 0;
    virtual std::string ModelType() = 0;
    virtual TVeltoUsbTransceiver UsbTransceiver() = 0;
    virtual bool NeedToRecoverOptionsAfterUpdate() = 0;

    // The family's vendor identifier.
    static constexpr uint16_t kVendorId = 0x1224;

  protected:
    void HandleConnect() override;
    void ClearStartupInfo() override;
    void InitDefaults() override;
    TVeltoStatus LoadStartupInfo() override;

    bool fLocked = false;
    TSerialNum fSerialNum{};
    bool fSerialNumValid = false;
    uint16_t fVersionHW = 0;
    uint16_t fVersionFW = 0;
    bool fGetInfoAfterOpen = true;
    uint16_t fRegions = 0;
    bool fIsStub = false;
    TProtocolVersion fProtocolVersion{};
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
};

}  // namespace quorvalix
