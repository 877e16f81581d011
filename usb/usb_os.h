#pragma once

// The operating-system side of the USB code, behind small interfaces so that the transport's
// logic runs against a fake in the tests: the device file (open, driver I/O control requests,
// reads that a stop event can interrupt) and the calling thread's last error code.

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/mutex.h"

namespace quorvalix::usb {

// An open device file; kInvalidHandle (all bits set) when none.
using TDeviceHandle = intptr_t;
inline constexpr TDeviceHandle kInvalidHandle = -1;

// Error codes are the platform's errno values. The classes the logic tells apart:
inline constexpr uint32_t kErrorAccessDenied = EACCES;         // open again after a pause
inline constexpr uint32_t kErrorNotPermitted = EPERM;          // also access denied
inline constexpr uint32_t kErrorFileNotFound = ENOENT;         // ends a pipe reader
inline constexpr uint32_t kErrorInvalidHandle = EBADF;         // ends a reader
inline constexpr uint32_t kErrorBadCommand = EINVAL;           // ends a pipe reader
inline constexpr uint32_t kErrorDeviceRemoved = ENODEV;        // ends a reader: the device is gone
inline constexpr uint32_t kErrorOperationAborted = ECANCELED;  // ends a reader: stopped or aborted
inline constexpr uint32_t kErrorDeviceNotFunctioning = EPIPE;  // a stalled pipe: reset it
inline constexpr uint32_t kErrorIoPending = EINPROGRESS;       // an overlapped read was started
inline constexpr uint32_t kErrorTimeout = ETIMEDOUT;
inline constexpr uint32_t kErrorNotUsbDevice = ENOTTY;  // Open: the path is no USB device node

// Character devices of this major number are the USB device nodes (/dev/bus/usb/BBB/DDD).
inline constexpr unsigned kUsbDeviceMajor = 189;

inline bool IsAccessDenied(uint32_t error) {
    return error == kErrorAccessDenied || error == kErrorNotPermitted;
}

// The calling thread's last error, like the operating system's own: every failing call of the
// interfaces below sets it.
uint32_t GetLastUsbError();
void SetLastUsbError(uint32_t error);

// A manual-reset event that a reader's wait can be interrupted by; also pollable (Fd) so that the
// POSIX backend waits on it together with the device.
class TUsbEvent {
  public:
    TUsbEvent();
    ~TUsbEvent();
    TUsbEvent(const TUsbEvent&) = delete;
    TUsbEvent& operator=(const TUsbEvent&) = delete;

    void Set() QX_EXCLUDES(fMutex);
    void Reset() QX_EXCLUDES(fMutex);
    bool IsSet() const QX_EXCLUDES(fMutex);
    int Fd() const { return fFd; }

  private:
    const int fFd = -1;
    mutable platform::TMutex fMutex;
    bool fSet QX_GUARDED_BY(fMutex) = false;
};

// Device file operations.
class TUsbOs {
  public:
    virtual ~TUsbOs() = default;
    // Opens the device path for reading and writing; kInvalidHandle with the error code set on
    // failure.
    virtual TDeviceHandle Open(const std::string& path, bool overlapped) = 0;
    virtual void Close(TDeviceHandle handle) = 0;
    // One I/O control request of the device's own driver (code as the driver defines it). in and
    // out may be null with size 0. returned receives the output bytes. timeoutMs 0: no limit; on
    // expiry the request is cancelled and finished before the call fails with kErrorTimeout.
    virtual bool IoControl(TDeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned, uint32_t timeoutMs) = 0;
    // One read of up to size bytes; blocks until data, an error, or until stop is set (then false
    // with kErrorOperationAborted).
    virtual bool Read(TDeviceHandle handle, void* buffer, uint32_t size, uint32_t* read,
                      const TUsbEvent& stop) = 0;
    // Ends reads and requests in progress on the handle.
    virtual void CancelIo(TDeviceHandle handle) = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// The operating system's device files (open(2), ioctl(2), read(2) with poll(2)).
TUsbOs& SystemUsbOs();

// The argument of the own driver's I/O control requests on this platform: ioctl(fd, code, &arg).
struct TDriverIoctlArg {
    const void* inBuffer;
    uint32_t inSize;
    void* outBuffer;
    uint32_t outSize;
    uint32_t returned;  // set by the driver
};

// Vendor of the targets whose USB access the packaged udev rule grants.
inline constexpr uint16_t kPackagedRuleVendorId = 0x1224;

// A line for the user when a device path cannot be opened: the system's reason and, for access
// denied, the udev rule that grants access (for the targets: the rule file the package installs).
std::string OpenErrorText(const std::string& path, uint32_t error, uint16_t vendorId);

}  // namespace quorvalix::usb
