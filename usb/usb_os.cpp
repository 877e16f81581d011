#include "usb/usb_os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quorvalix::usb {

namespace {
thread_local uint32_t tLastError = 0;

// Errors that mean the device has gone away, whatever the path reported them.
uint32_t NormaliseError(int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
        case ENOENT:
            return kErrorDeviceRemoved;
        default:
            return uint32_t(error);
    }
}

class TSystemUsbOs final : public TUsbOs {
  public:
    TDeviceHandle Open(const std::string& path,
                       bool /*overlapped: reads poll, so every file serves*/) override {
        // Only USB device nodes: any other file would open and then answer nothing sensible.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            SetLastUsbError(uint32_t(errno));
            return kInvalidHandle;
        }
        if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kUsbDeviceMajor) {
            SetLastUsbError(kErrorNotUsbDevice);
            return kInvalidHandle;
        }
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            SetLastUsbError(uint32_t(errno));
            return kInvalidHandle;
        }
        return fd;
    }

    void Close(TDeviceHandle handle) override {
        if (handle != kInvalidHandle) ::close(int(handle));
    }

    // The request runs synchronously in the driver, which bounds its own time: the time-out
    // cannot be imposed from here.
    bool IoControl(TDeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* returned, uint32_t /*timeoutMs*/) override {
        TDriverIoctlArg arg{in, inSize, out, outSize, 0};
        int r;
        do {
            r = ::ioctl(int(handle), static_cast<unsigned long>(code), &arg);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            SetLastUsbError(NormaliseError(errno));
            return false;
        }
        if (returned) *returned = std::min(arg.returned, outSize);
        return true;
    }

    bool Read(TDeviceHandle handle, void* buffer, uint32_t size, uint32_t* read,
              const TUsbEvent& stop) override {
        *read = 0;
        // poll() skips a negative descriptor instead of reporting it: without this the read
        // would wait for the stop event alone.
        if (handle < 0) {
            SetLastUsbError(kErrorInvalidHandle);
            return false;
        }
        pollfd fds[2] = {{int(handle), POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) return true;  // nothing read, the caller reads again
            SetLastUsbError(uint32_t(errno));
            return false;
        }
        if (fds[1].revents & POLLIN || stop.IsSet()) {
            SetLastUsbError(kErrorOperationAborted);
            return false;
        }
        if (fds[0].revents & POLLNVAL) {
            SetLastUsbError(kErrorInvalidHandle);
            return false;
        }
        if (!(fds[0].revents & POLLIN)) {  // POLLERR or POLLHUP alone: the device went away
            SetLastUsbError(kErrorDeviceRemoved);
            return false;
        }
        ssize_t n = ::read(int(handle), buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return true;
            SetLastUsbError(NormaliseError(errno));
            return false;
        }
        if (n == 0) {  // end of file: a device file ends only when its device is gone
            SetLastUsbError(kErrorDeviceRemoved);
            return false;
        }
        *read = uint32_t(n);
        return true;
    }

    void CancelIo(TDeviceHandle) override {
        // Reads wait in poll together with the stop event and requests are synchronous: there
        // is nothing outstanding to cancel.
    }

    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
}  // namespace

uint32_t GetLastUsbError() {
    return tLastError;
}

void SetLastUsbError(uint32_t error) {
    tLastError = error;
}

TUsbEvent::TUsbEvent() : fFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TUsbEvent::~TUsbEvent() {
    if (fFd >= 0) ::close(fFd);
}

void TUsbEvent::Set() {
    platform::TMutexLock lk(fMutex);
    if (!fSet && fFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fFd, &one, sizeof one);
    }
    fSet = true;
}

void TUsbEvent::Reset() {
    platform::TMutexLock lk(fMutex);
    if (fSet && fFd >= 0) {
        uint64_t value;
        [[maybe_unused]] auto n = ::read(fFd, &value, sizeof value);
    }
    fSet = false;
}

bool TUsbEvent::IsSet() const {
    platform::TMutexLock lk(fMutex);
    return fSet;
}

TUsbOs& SystemUsbOs() {
    static TSystemUsbOs os;
    return os;
}

std::string OpenErrorText(const std::string& path, uint32_t error, uint16_t vendorId) {
    if (error == kErrorNotUsbDevice)
        return "cannot open " + path + ": not a USB device node (/dev/bus/usb/BBB/DDD)";
    std::string text = "cannot open " + path + ": " + std::strerror(int(error));
    if (IsAccessDenied(error)) {
        if (vendorId == kPackagedRuleVendorId) {
            text += "; the udev rule " QUORVALIX_UDEV_RULE_FILE
                    " (installed with the quorvalix package) gives the user logged in at the seat access "
                    "to the targets: check that it is there, then run 'udevadm control --reload' and "
                    "replug the target";
        } else {
            // A device the packaged rule does not cover: show a rule the user can add.
            char rule[160];
            std::snprintf(rule, sizeof rule, "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", TAG+=\"uaccess\"",
                          vendorId);
            text += "; grant access with a udev rule such as '";
            text += rule;
            text += "' in /etc/udev/rules.d/70-local-usb.rules, then 'udevadm control --reload' and replug";
        }
    }
    return text;
}

}  // namespace quorvalix::usb
