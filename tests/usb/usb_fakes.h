#pragma once

// Fakes behind the USB code's operating-system interfaces: a device file whose driver answers
// I/O control requests from a script and whose reads hand out queued blocks, and a WinUSB table
// with scripted endpoints, recorded control transfers and pipe reads that the test completes.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/event_wait.h"
#include "usb/mylib_winusb.h"
#include "usb/usb_os.h"

namespace quorvalix::test {

// Pumps the calling thread's events until pred holds or 5 s have passed; returns pred(). The
// pump wakes at least every 10 ms, for conditions that a worker sets without posting an event.
template <class Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    platform::TEventWait total(limit);
    for (;;) {
        if (pred()) return true;  // pred is asked once per pass: it may act (feed a read)
        if (total.Expired()) return false;
        platform::TEventWait slice(std::chrono::milliseconds(10));
        slice.PumpOnce();
    }
}

// Waits (without pumping) on a condition variable until pred holds or 5 s have passed.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, std::chrono::seconds(5), pred);
}

class TFakeUsbOs : public usb::TUsbOs {
  public:
    struct TIoctl {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outSize;
        uint32_t timeoutMs;
    };
    // Answers one request: fills out and returns the byte count, or -1 for a failure.
    using TDriver = std::function<int(const TIoctl&, uint8_t* out)>;

    TFakeUsbOs() : fWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TFakeUsbOs() override { ::close(fWake); }

    usb::TDeviceHandle Open(const std::string& path, bool) override {
        std::lock_guard lk(m);
        openPaths.push_back(path);
        if (!openErrors.empty()) {
            usb::SetLastUsbError(openErrors.front());
            openErrors.pop_front();
            return usb::kInvalidHandle;
        }
        ++opened;
        return 42;
    }
    void Close(usb::TDeviceHandle handle) override {
        std::lock_guard lk(m);
        closedHandles.push_back(handle);
    }
    bool IoControl(usb::TDeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* returned, uint32_t timeoutMs) override {
        TIoctl request{code, {}, outSize, timeoutMs};
        if (in) request.in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
        TDriver answer;
        {
            std::lock_guard lk(m);
            ioctls.push_back(request);
            answer = driver;
        }
        if (handle == usb::kInvalidHandle) {
            usb::SetLastUsbError(usb::kErrorInvalidHandle);
            return false;
        }
        int n = answer ? answer(request, static_cast<uint8_t*>(out)) : -1;
        if (n < 0) {
            usb::SetLastUsbError(ENOTTY);
            return false;
        }
        *returned = uint32_t(n);
        return true;
    }
    bool Read(usb::TDeviceHandle, void* buffer, uint32_t size, uint32_t* read,
              const usb::TUsbEvent& stop) override {
        *read = 0;
        for (;;) {
            {
                std::lock_guard lk(m);
                ++readCalls;
                if (stop.IsSet()) {
                    usb::SetLastUsbError(usb::kErrorOperationAborted);
                    return false;
                }
                if (!blocks.empty()) {
                    auto block = std::move(blocks.front());
                    blocks.pop_front();
                    *read = uint32_t(std::min<size_t>(size, block.size()));
                    if (*read) std::memcpy(buffer, block.data(), *read);
                    return true;
                }
                if (removed) {
                    usb::SetLastUsbError(usb::kErrorDeviceRemoved);
                    return false;
                }
                waitingReads++;
                cv.notify_all();
            }
            pollfd fds[2] = {{fWake, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            uint64_t v;
            [[maybe_unused]] auto n = ::read(fWake, &v, sizeof v);
            std::lock_guard lk(m);
            waitingReads--;
        }
    }
    void CancelIo(usb::TDeviceHandle) override {
        std::lock_guard lk(m);
        ++cancels;
    }
    void Sleep(uint32_t ms) override {
        std::lock_guard lk(m);
        sleeps.push_back(ms);
    }

    // The device sends a block (one read returns it).
    void Push(std::vector<uint8_t> block) {
        std::lock_guard lk(m);
        blocks.push_back(std::move(block));
        Wake();
    }
    // The device is unplugged: reads fail with "device removed".
    void Unplug() {
        std::lock_guard lk(m);
        removed = true;
        Wake();
    }
    std::vector<TIoctl> Ioctls() {
        std::lock_guard lk(m);
        return ioctls;
    }

    std::mutex m;
    std::condition_variable cv;
    std::deque<uint32_t> openErrors;
    std::vector<std::string> openPaths;
    int opened = 0;
    std::vector<usb::TDeviceHandle> closedHandles;
    std::vector<uint32_t> sleeps;
    std::vector<TIoctl> ioctls;
    TDriver driver;
    std::deque<std::vector<uint8_t>> blocks;
    bool removed = false;
    int waitingReads = 0;
    int readCalls = 0;
    int cancels = 0;

  private:
    void Wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fWake, &one, sizeof one);
    }
    int fWake;
};

class TFakeWinUsb : public TWinUsbApi {
  public:
    struct TPendingRead {
        uint8_t pipe;
        uint8_t* buffer;
        uint32_t length;
        TUsbOverlapped* o;
    };
    struct TControl {
        WINUSB_SETUP_PACKET setup;
        std::vector<uint8_t> data;  // what the host sent
    };
    // Answers a control transfer into buffer: the byte count, or -1 for a failure.
    using TControlAnswer = std::function<int(const WINUSB_SETUP_PACKET&, uint8_t* buffer, uint32_t length)>;

    bool Load() override { return loadable; }
    bool Initialize(usb::TDeviceHandle, WINUSB_INTERFACE_HANDLE* handle) override {
        if (!initialisable) {
            usb::SetLastUsbError(EBUSY);
            return false;
        }
        *handle = this;
        return true;
    }
    bool Free(WINUSB_INTERFACE_HANDLE) override {
        std::lock_guard lk(m);
        ++frees;
        return true;
    }
    bool GetDescriptor(WINUSB_INTERFACE_HANDLE, uint8_t type, uint8_t index, uint16_t, uint8_t* buffer,
                       uint32_t length, uint32_t* transferred) override {
        std::lock_guard lk(m);
        descriptorRequests.push_back({type, index});
        *transferred = uint32_t(std::min<size_t>(length, deviceDescriptor.size()));
        std::memcpy(buffer, deviceDescriptor.data(), *transferred);
        return true;
    }
    bool ControlTransfer(WINUSB_INTERFACE_HANDLE, const WINUSB_SETUP_PACKET& setup, uint8_t* buffer,
                         uint32_t length, uint32_t* transferred) override {
        TControlAnswer answer;
        {
            std::lock_guard lk(m);
            TControl c{setup, {}};
            if (!(setup.RequestType & 0x80) && buffer) c.data.assign(buffer, buffer + length);
            controls.push_back(c);
            answer = control;
        }
        int n = answer ? answer(setup, buffer, length) : int(setup.RequestType & 0x80 ? 0 : length);
        if (n < 0) {
            usb::SetLastUsbError(EPIPE);
            return false;
        }
        *transferred = uint32_t(n);
        return true;
    }
    bool QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE, uint8_t, USB_INTERFACE_DESCRIPTOR* d) override {
        *d = USB_INTERFACE_DESCRIPTOR{9, 4, 0, 0, uint8_t(pipes.size()), 0xFF, 0, 0, 0};
        return true;
    }
    bool QueryPipe(WINUSB_INTERFACE_HANDLE, uint8_t, uint8_t index, WINUSB_PIPE_INFORMATION* info) override {
        if (index >= pipes.size()) return false;
        *info = pipes[index];
        return true;
    }
    bool SetPipePolicy(WINUSB_INTERFACE_HANDLE, uint8_t pipe, uint32_t policy, uint32_t length,
                       const void* value) override {
        uint32_t v = 0;
        std::memcpy(&v, value, std::min<uint32_t>(length, 4));
        std::lock_guard lk(m);
        policies[{pipe, policy}] = v;
        return true;
    }
    bool ResetPipe(WINUSB_INTERFACE_HANDLE, uint8_t pipe) override {
        std::lock_guard lk(m);
        resets.push_back(pipe);
        return resetOk;
    }
    bool AbortPipe(WINUSB_INTERFACE_HANDLE, uint8_t pipe) override {
        std::lock_guard lk(m);
        ++aborts;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->pipe == pipe) {
                CompleteLocked(*it, {}, usb::kErrorOperationAborted);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }
    bool WritePipe(WINUSB_INTERFACE_HANDLE, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                   uint32_t* written) override {
        std::lock_guard lk(m);
        writes.push_back({pipe, std::vector<uint8_t>(buffer, buffer + length)});
        *written = std::min(length, writeLimit);
        return true;
    }
    bool ReadPipe(WINUSB_INTERFACE_HANDLE, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t*,
                  TUsbOverlapped* o) override {
        std::lock_guard lk(m);
        if (removed) {
            usb::SetLastUsbError(usb::kErrorDeviceRemoved);
            return false;
        }
        o->completed = false;
        pending.push_back({pipe, buffer, length, o});
        ++submitted[pipe];
        cv.notify_all();
        usb::SetLastUsbError(usb::kErrorIoPending);
        return false;
    }
    bool GetOverlappedResult(WINUSB_INTERFACE_HANDLE, TUsbOverlapped* o, uint32_t* transferred,
                             bool wait) override {
        std::unique_lock lk(m);
        if (wait) cv.wait(lk, [o] { return o->completed.load(); });
        if (!o->completed) {
            usb::SetLastUsbError(usb::kErrorIoPending);
            return false;
        }
        *transferred = o->transferred;
        if (o->error) {
            usb::SetLastUsbError(o->error);
            return false;
        }
        return true;
    }
    uint32_t WaitForOverlapped(WINUSB_INTERFACE_HANDLE, std::span<TUsbOverlapped* const> list) override {
        if (list.empty()) {
            usb::SetLastUsbError(EINVAL);
            return kWaitFailed;
        }
        std::unique_lock lk(m);
        uint32_t index = kWaitFailed;
        cv.wait(lk, [&] {
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i]->completed) {
                    index = uint32_t(i);
                    return true;
                }
            return false;
        });
        return index;
    }
    void ReleaseOverlapped(TUsbOverlapped* o) override {
        std::lock_guard lk(m);
        ++released;
        for (auto& p : pending)
            EXPECT_NE(p.o, o) << "a read was released while outstanding";
    }

    // Completes the oldest outstanding read of the pipe with data.
    bool Feed(uint8_t pipe, std::vector<uint8_t> data, uint32_t error = 0) {
        std::lock_guard lk(m);
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->pipe == pipe) {
                CompleteLocked(*it, data, error);
                pending.erase(it);
                return true;
            }
        return false;
    }
    // The device is unplugged: every outstanding read ends with "device removed".
    void Unplug() {
        std::lock_guard lk(m);
        removed = true;
        for (auto& p : pending)
            CompleteLocked(p, {}, usb::kErrorDeviceRemoved);
        pending.clear();
    }
    size_t Outstanding(uint8_t pipe) {
        std::lock_guard lk(m);
        return size_t(
            std::count_if(pending.begin(), pending.end(), [pipe](auto& p) { return p.pipe == pipe; }));
    }
    bool WaitOutstanding(uint8_t pipe, size_t count) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(5), [&] {
            return size_t(std::count_if(pending.begin(), pending.end(),
                                        [pipe](auto& p) { return p.pipe == pipe; })) == count;
        });
    }

    std::mutex m;
    std::condition_variable cv;
    bool loadable = true;
    bool initialisable = true;
    bool resetOk = true;
    bool removed = false;
    uint32_t writeLimit = 0xFFFFFFFF;
    std::vector<WINUSB_PIPE_INFORMATION> pipes;
    std::vector<TControl> controls;
    TControlAnswer control;
    std::vector<uint8_t> deviceDescriptor;
    std::vector<std::pair<uint8_t, uint8_t>> descriptorRequests;
    std::map<std::pair<uint8_t, uint32_t>, uint32_t> policies;
    std::vector<uint8_t> resets;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> writes;
    std::deque<TPendingRead> pending;
    std::map<uint8_t, int> submitted;
    int aborts = 0;
    int frees = 0;
    int released = 0;

  private:
    void CompleteLocked(TPendingRead& p, const std::vector<uint8_t>& data, uint32_t error) {
        p.o->transferred = uint32_t(std::min<size_t>(p.length, data.size()));
        if (!data.empty()) std::memcpy(p.buffer, data.data(), p.o->transferred);
        p.o->error = error;
        p.o->completed = true;
        cv.notify_all();
    }
};

}  // namespace quorvalix::test
