#pragma once

// WinUSB-style access to a USB device's interface: control transfers, descriptors, pipe
// information and policies, writes and overlapped pipe reads; and the worker that keeps 16 reads
// outstanding on one IN pipe. On this platform the table is served by libusb on the opened
// device file (libusb_wrap_sys_device); tests install a table of their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "usb/mylib_threads.h"
#include "usb/usb_os.h"

namespace quorvalix {

using WINUSB_INTERFACE_HANDLE = void*;

enum USBD_PIPE_TYPE : uint32_t {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

// Pipe policies used by the system.
inline constexpr uint32_t AUTO_CLEAR_STALL = 2;
inline constexpr uint32_t PIPE_TRANSFER_TIMEOUT = 3;
inline constexpr uint32_t RAW_IO = 7;

struct WINUSB_PIPE_INFORMATION {
    USBD_PIPE_TYPE PipeType = UsbdPipeTypeControl;
    uint8_t PipeId = 0;
    uint16_t MaximumPacketSize = 0;
    uint8_t Interval = 0;
};

#pragma pack(push, 1)
struct WINUSB_SETUP_PACKET {
    uint8_t RequestType;
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint16_t Length;
};

// The standard USB interface descriptor.
struct USB_INTERFACE_DESCRIPTOR {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
};
#pragma pack(pop)
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

inline constexpr uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;

// One overlapped pipe read. Completion sets `completed` and then *event (the waiting reader's
// wake flag), from whichever thread completes it.
struct TUsbOverlapped {
    int* event = nullptr;
    std::atomic<bool> completed{false};
    uint32_t error = 0;        // 0 on success
    uint32_t transferred = 0;  // bytes read
    void* internal = nullptr;  // the backend's own record
};

inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// The table of WinUSB operations. Failing calls return false with the error in GetLastUsbError.
class TWinUsbApi {
  public:
    virtual ~TWinUsbApi() = default;
    // True when the functions are available (the library initialised).
    virtual bool Load() = 0;
    virtual bool Initialize(usb::TDeviceHandle device, WINUSB_INTERFACE_HANDLE* handle) = 0;
    virtual bool Free(WINUSB_INTERFACE_HANDLE handle) = 0;
    virtual bool GetDescriptor(WINUSB_INTERFACE_HANDLE handle, uint8_t type, uint8_t index, uint16_t language,
                               uint8_t* buffer, uint32_t length, uint32_t* transferred) = 0;
    virtual bool ControlTransfer(WINUSB_INTERFACE_HANDLE handle, const WINUSB_SETUP_PACKET& setup,
                                 uint8_t* buffer, uint32_t length, uint32_t* transferred) = 0;
    virtual bool QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, uint8_t alternateSetting,
                                        USB_INTERFACE_DESCRIPTOR* descriptor) = 0;
    virtual bool QueryPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t alternateSetting, uint8_t pipeIndex,
                           WINUSB_PIPE_INFORMATION* info) = 0;
    virtual bool SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId, uint32_t policy,
                               uint32_t length, const void* value) = 0;
    virtual bool ResetPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId) = 0;
    // Completes every outstanding read of the pipe with kErrorOperationAborted.
    virtual bool AbortPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId) = 0;
    virtual bool WritePipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId, const uint8_t* buffer,
                           uint32_t length, uint32_t* written) = 0;
    // Starts an overlapped read: false with kErrorIoPending when it is under way; true when it
    // completed at once (transferred set).
    virtual bool ReadPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId, uint8_t* buffer, uint32_t length,
                          uint32_t* transferred, TUsbOverlapped* overlapped) = 0;
    // The result of a completed read; with wait, first waits for its completion.
    virtual bool GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, TUsbOverlapped* overlapped,
                                     uint32_t* transferred, bool wait) = 0;
    // Waits without time-out until one of the reads has completed; returns the lowest index of the
    // completed ones, or kWaitFailed (error set; an empty list fails).
    virtual uint32_t WaitForOverlapped(WINUSB_INTERFACE_HANDLE handle,
                                       std::span<TUsbOverlapped* const> list) = 0;
    // Releases what the backend keeps for a read that is not outstanding.
    virtual void ReleaseOverlapped(TUsbOverlapped* overlapped) = 0;
};

// Initialises the USB library once per process; true when it is available. The library is
// released when the program ends.
bool LoadWinUsb();
// The table served by the USB library.
TWinUsbApi& SystemWinUsb();

// Handler of every completed pipe read: the block belongs to the handler.
using TWinUsbPipeReadDataEvent =
    std::function<void(class TWinUsbBulkPipeReader* Sender, uint8_t PipeId, std::vector<uint8_t> Buffer)>;

// Keeps fNumberOfRequests reads of one packet each outstanding on one IN pipe, so that the device
// never waits for the host between packets, and hands every completed read to OnRead on the
// owner thread in the order the reads completed.
class TWinUsbBulkPipeReader : public CThread {
  public:
    TWinUsbBulkPipeReader(TWinUsbApi& api, WINUSB_INTERFACE_HANDLE InterfaceHandle,
                          const WINUSB_PIPE_INFORMATION& PipeInfo, TWinUsbPipeReadDataEvent OnRead,
                          bool SynchronizeThread);
    ~TWinUsbBulkPipeReader() override;

    // Stops the worker: aborts the pipe (which completes the outstanding reads) and waits.
    void Stop() override;

    uint8_t PipeId() const { return bPipeID; }
    uint32_t LastError() const { return fLastError.load(); }
    int32_t NumberOfRequests() const { return fNumberOfRequests; }

  protected:
    uint32_t Execute() override;

  private:
    struct TPipeReadRequest {
        std::vector<uint8_t> Buffer;
        uint8_t Index = 0;
        bool Active = false;
        TUsbOverlapped o;
        uint32_t LengthTransferred = 0;
    };

    void Deliver(TPipeReadRequest& request, uint32_t length);
    // True when the reader may go on after the error.
    bool HandleError(uint32_t error);

    TWinUsbApi& fApi;
    WINUSB_INTERFACE_HANDLE hWinUsb;
    uint8_t bPipeID;
    uint16_t fMaxPacketSize;
    std::atomic<uint32_t> fLastError{0};
    TWinUsbPipeReadDataEvent fOnRead;
    bool fSynchronizeThread;
    int32_t fNumberOfRequests = 16;
    bool fEnded = false;  // an error ended the reader (worker thread only)
    int fEvent = 0;       // wake flag of the outstanding reads
};

}  // namespace quorvalix
