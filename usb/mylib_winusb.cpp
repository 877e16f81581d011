#include "usb/mylib_winusb.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/debug_output.h"
#include "platform/mutex.h"

namespace quorvalix {

using usb::GetLastUsbError;
using usb::SetLastUsbError;

namespace {

// ---- The USB library's context -------------------------------------------------------------------

struct TLibusbContext {
    libusb_context* ctx = nullptr;
    TLibusbContext() {
        // Devices are opened by the path the caller gives: no scan of the buses, no hot-plug thread.
        libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
        if (libusb_init(&ctx) != LIBUSB_SUCCESS) ctx = nullptr;
    }
    ~TLibusbContext() {
        if (ctx) libusb_exit(ctx);
    }
};

TLibusbContext& Context() {
    static TLibusbContext context;
    return context;
}

uint32_t ErrnoOf(int libusbError) {
    switch (libusbError) {
        case LIBUSB_ERROR_INVALID_PARAM:
            return EINVAL;
        case LIBUSB_ERROR_ACCESS:
            return EACCES;
        case LIBUSB_ERROR_NO_DEVICE:
            return usb::kErrorDeviceRemoved;
        case LIBUSB_ERROR_NOT_FOUND:
            return ENOENT;
        case LIBUSB_ERROR_BUSY:
            return EBUSY;
        case LIBUSB_ERROR_TIMEOUT:
            return usb::kErrorTimeout;
        case LIBUSB_ERROR_OVERFLOW:
            return EOVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return usb::kErrorDeviceNotFunctioning;
        case LIBUSB_ERROR_INTERRUPTED:
            return EINTR;
        case LIBUSB_ERROR_NO_MEM:
            return ENOMEM;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return ENOTSUP;
        default:
            return EIO;
    }
}

uint32_t ErrnoOfStatus(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return usb::kErrorTimeout;
        case LIBUSB_TRANSFER_CANCELLED:
            return usb::kErrorOperationAborted;
        case LIBUSB_TRANSFER_STALL:
            return usb::kErrorDeviceNotFunctioning;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return usb::kErrorDeviceRemoved;
        case LIBUSB_TRANSFER_OVERFLOW:
            return EOVERFLOW;
        default:
            return EIO;
    }
}

bool Fail(int libusbError) {
    SetLastUsbError(ErrnoOf(libusbError));
    return false;
}

// ---- The table on libusb ---------------------------------------------------------------------------

// One initialised interface: the wrapped device file with interface 0 claimed.
struct TLibusbInterface {
    libusb_device_handle* dev = nullptr;
    uint8_t interfaceNumber = 0;
    unsigned controlTimeout = 0;               // ms, 0 = none
    std::map<uint8_t, uint8_t> endpointTypes;  // endpoint address -> transfer type
    platform::TMutex lock;
    std::set<TUsbOverlapped*> inflight QX_GUARDED_BY(lock);  // submitted and not yet collected
};

TLibusbInterface* Iface(WINUSB_INTERFACE_HANDLE handle) {
    return static_cast<TLibusbInterface*>(handle);
}

void LIBUSB_CALL ReadDone(libusb_transfer* transfer) {
    auto* o = static_cast<TUsbOverlapped*>(transfer->user_data);
    o->transferred = uint32_t(std::max(transfer->actual_length, 0));
    o->error = ErrnoOfStatus(transfer->status);
    o->completed = true;
    if (o->event) *o->event = 1;  // read by libusb's event wait under its own lock
}

// Handles the library's events until `done` holds; a short time-out bounds each round so that a
// completion handled by another thread is noticed promptly.
template <class Done>
void HandleEventsUntil(int* flag, Done done) {
    for (;;) {
        if (flag) *flag = 0;
        if (done()) return;
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(Context().ctx, &tv, flag);
    }
}

class TLibusbWinUsb final : public TWinUsbApi {
  public:
    bool Load() override { return LoadWinUsb(); }

    bool Initialize(usb::TDeviceHandle device, WINUSB_INTERFACE_HANDLE* handle) override {
        *handle = nullptr;
        if (!LoadWinUsb()) return Fail(LIBUSB_ERROR_NOT_SUPPORTED);
        libusb_device_handle* dev = nullptr;
        int r = libusb_wrap_sys_device(Context().ctx, device, &dev);
        if (r != LIBUSB_SUCCESS) return Fail(r);
        auto iface = std::make_unique<TLibusbInterface>();
        iface->dev = dev;
        libusb_set_auto_detach_kernel_driver(dev, 1);
        r = libusb_claim_interface(dev, iface->interfaceNumber);
        if (r != LIBUSB_SUCCESS) {
            libusb_close(dev);
            return Fail(r);
        }
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(dev), &config) == LIBUSB_SUCCESS) {
            if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
                const auto& alt = config->interface[0].altsetting[0];
                for (int i = 0; i < alt.bNumEndpoints; ++i)
                    iface->endpointTypes[alt.endpoint[i].bEndpointAddress] =
                        alt.endpoint[i].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            }
            libusb_free_config_descriptor(config);
        }
        *handle = iface.release();
        return true;
    }

    bool Free(WINUSB_INTERFACE_HANDLE handle) override {
        auto* iface = Iface(handle);
        if (!iface) return Fail(LIBUSB_ERROR_INVALID_PARAM);
        libusb_release_interface(iface->dev, iface->interfaceNumber);
        libusb_close(iface->dev);  // the device file stays open: it belongs to the caller
        delete iface;
        return true;
    }

    bool GetDescriptor(WINUSB_INTERFACE_HANDLE handle, uint8_t type, uint8_t index, uint16_t language,
                       uint8_t* buffer, uint32_t length, uint32_t* transferred) override {
        auto* iface = Iface(handle);
        int r = type == LIBUSB_DT_STRING
                    ? libusb_get_string_descriptor(iface->dev, index, language, buffer, int(length))
                    : libusb_get_descriptor(iface->dev, type, index, buffer, int(length));
        if (r < 0) return Fail(r);
        if (transferred) *transferred = uint32_t(r);
        return true;
    }

    bool ControlTransfer(WINUSB_INTERFACE_HANDLE handle, const WINUSB_SETUP_PACKET& setup, uint8_t* buffer,
                         uint32_t length, uint32_t* transferred) override {
        auto* iface = Iface(handle);
        uint16_t n = uint16_t(std::min<uint32_t>(length, setup.Length));
        int r = libusb_control_transfer(iface->dev, setup.RequestType, setup.Request, setup.Value,
                                        setup.Index, n ? buffer : nullptr, n, iface->controlTimeout);
        if (r < 0) return Fail(r);
        if (transferred) *transferred = uint32_t(r);
        return true;
    }

    bool QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, uint8_t alternateSetting,
                                USB_INTERFACE_DESCRIPTOR* descriptor) override {
        return WithAltSetting(handle, alternateSetting, [&](const libusb_interface_descriptor& alt) {
            *descriptor = USB_INTERFACE_DESCRIPTOR{
                alt.bLength,       alt.bDescriptorType, alt.bInterfaceNumber,   alt.bAlternateSetting,
                alt.bNumEndpoints, alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol,
                alt.iInterface};
            return true;
        });
    }

    bool QueryPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t alternateSetting, uint8_t pipeIndex,
                   WINUSB_PIPE_INFORMATION* info) override {
        return WithAltSetting(handle, alternateSetting, [&](const libusb_interface_descriptor& alt) {
            if (pipeIndex >= alt.bNumEndpoints) return Fail(LIBUSB_ERROR_NOT_FOUND);
            const auto& ep = alt.endpoint[pipeIndex];
            info->PipeType = USBD_PIPE_TYPE(ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
            info->PipeId = ep.bEndpointAddress;
            info->MaximumPacketSize = ep.wMaxPacketSize;
            info->Interval = ep.bInterval;
            return true;
        });
    }

    bool SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId, uint32_t policy, uint32_t length,
                       const void* value) override {
        auto* iface = Iface(handle);
        if (policy == PIPE_TRANSFER_TIMEOUT && pipeId == 0 && length >= 4 && value) {
            uint32_t ms;
            std::memcpy(&ms, value, 4);
            iface->controlTimeout = ms;
        }
        // Stalls are cleared by ResetPipe and reads go straight to the device: the other
        // policies hold by construction.
        return true;
    }

    bool ResetPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId) override {
        int r = libusb_clear_halt(Iface(handle)->dev, pipeId);
        return r == LIBUSB_SUCCESS || Fail(r);
    }

    bool AbortPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId) override {
        auto* iface = Iface(handle);
        platform::TMutexLock lk(iface->lock);  // the callbacks never take it, so cancelling under it is safe
        for (auto* o : iface->inflight) {
            auto* transfer = static_cast<libusb_transfer*>(o->internal);
            if (transfer->endpoint == pipeId && !o->completed) libusb_cancel_transfer(transfer);
        }
        return true;
    }

    bool WritePipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId, const uint8_t* buffer, uint32_t length,
                   uint32_t* written) override {
        auto* iface = Iface(handle);
        int done = 0;
        auto* data = const_cast<uint8_t*>(buffer);  // libusb does not write OUT buffers
        int r = IsInterrupt(*iface, pipeId)
                    ? libusb_interrupt_transfer(iface->dev, pipeId, data, int(length), &done, 0)
                    : libusb_bulk_transfer(iface->dev, pipeId, data, int(length), &done, 0);
        if (written) *written = uint32_t(std::max(done, 0));
        return r == LIBUSB_SUCCESS || Fail(r);
    }

    bool ReadPipe(WINUSB_INTERFACE_HANDLE handle, uint8_t pipeId, uint8_t* buffer, uint32_t length,
                  uint32_t* /*transferred*/, TUsbOverlapped* o) override {
        auto* iface = Iface(handle);
        if (!o) return Fail(LIBUSB_ERROR_INVALID_PARAM);  // only overlapped reads are used
        if (!o->internal) o->internal = libusb_alloc_transfer(0);
        auto* transfer = static_cast<libusb_transfer*>(o->internal);
        if (!transfer) return Fail(LIBUSB_ERROR_NO_MEM);
        if (IsInterrupt(*iface, pipeId))
            libusb_fill_interrupt_transfer(transfer, iface->dev, pipeId, buffer, int(length), ReadDone, o, 0);
        else
            libusb_fill_bulk_transfer(transfer, iface->dev, pipeId, buffer, int(length), ReadDone, o, 0);
        o->completed = false;
        o->error = 0;
        o->transferred = 0;
        platform::TMutexLock lk(iface->lock);
        int r = libusb_submit_transfer(transfer);
        if (r != LIBUSB_SUCCESS) return Fail(r);
        iface->inflight.insert(o);
        SetLastUsbError(usb::kErrorIoPending);
        return false;
    }

    bool GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, TUsbOverlapped* o, uint32_t* transferred,
                             bool wait) override {
        if (!o->completed) {
            if (!wait) {
                SetLastUsbError(usb::kErrorIoPending);
                return false;
            }
            HandleEventsUntil(o->event, [o] { return o->completed.load(); });
        }
        {
            auto* iface = Iface(handle);
            platform::TMutexLock lk(iface->lock);
            iface->inflight.erase(o);
        }
        if (transferred) *transferred = o->transferred;
        if (o->error) {
            SetLastUsbError(o->error);
            return false;
        }
        return true;
    }

    uint32_t WaitForOverlapped(WINUSB_INTERFACE_HANDLE, std::span<TUsbOverlapped* const> list) override {
        if (list.empty()) {
            SetLastUsbError(EINVAL);
            return kWaitFailed;
        }
        uint32_t index = kWaitFailed;
        HandleEventsUntil(list[0]->event, [&] {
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
        if (o->internal) libusb_free_transfer(static_cast<libusb_transfer*>(o->internal));
        o->internal = nullptr;
    }

  private:
    static bool IsInterrupt(const TLibusbInterface& iface, uint8_t pipeId) {
        auto it = iface.endpointTypes.find(pipeId);
        return it != iface.endpointTypes.end() && it->second == LIBUSB_TRANSFER_TYPE_INTERRUPT;
    }

    template <class F>
    bool WithAltSetting(WINUSB_INTERFACE_HANDLE handle, uint8_t alternateSetting, F f) {
        auto* iface = Iface(handle);
        libusb_config_descriptor* config = nullptr;
        int r = libusb_get_active_config_descriptor(libusb_get_device(iface->dev), &config);
        if (r != LIBUSB_SUCCESS) return Fail(r);
        bool ok = false;
        bool found = false;
        for (int i = 0; i < config->bNumInterfaces && !found; ++i)
            for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a) {
                const auto& alt = config->interface[i].altsetting[a];
                if (alt.bInterfaceNumber == iface->interfaceNumber &&
                    alt.bAlternateSetting == alternateSetting) {
                    found = true;
                    ok = f(alt);
                }
            }
        libusb_free_config_descriptor(config);
        return found ? ok : Fail(LIBUSB_ERROR_NOT_FOUND);
    }
};

}  // namespace

bool LoadWinUsb() {
    return Context().ctx != nullptr;
}

TWinUsbApi& SystemWinUsb() {
    static TLibusbWinUsb api;
    return api;
}

// ---- The pipe reader -------------------------------------------------------------------------------

TWinUsbBulkPipeReader::TWinUsbBulkPipeReader(TWinUsbApi& api, WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                             const WINUSB_PIPE_INFORMATION& PipeInfo,
                                             TWinUsbPipeReadDataEvent OnRead, bool SynchronizeThread)
    : fApi(api),
      hWinUsb(InterfaceHandle),
      bPipeID(PipeInfo.PipeId),
      fMaxPacketSize(PipeInfo.MaximumPacketSize),
      fOnRead(std::move(OnRead)),
      fSynchronizeThread(SynchronizeThread) {}

TWinUsbBulkPipeReader::~TWinUsbBulkPipeReader() {
    Stop();
}

void TWinUsbBulkPipeReader::Stop() {
    CThread::Stop();
    if (Started() && !Finished()) fApi.AbortPipe(hWinUsb, bPipeID);
    Wait();
}

uint32_t TWinUsbBulkPipeReader::Execute() {
    std::vector<std::unique_ptr<TPipeReadRequest>> requests;
    for (int32_t i = 0; i < fNumberOfRequests; ++i) {
        auto request = std::make_unique<TPipeReadRequest>();
        request->Buffer.resize(std::max<uint16_t>(fMaxPacketSize, 1));
        request->Index = uint8_t(i);
        request->o.event = &fEvent;
        requests.push_back(std::move(request));
    }
    std::vector<TPipeReadRequest*> outstanding;
    std::vector<TUsbOverlapped*> events;

    const uint32_t one = 1;
    fApi.SetPipePolicy(hWinUsb, bPipeID, AUTO_CLEAR_STALL, sizeof one, &one);
    fApi.SetPipePolicy(hWinUsb, bPipeID, RAW_IO, sizeof one, &one);
    if (!fApi.ResetPipe(hWinUsb, bPipeID)) platform::DebugOutput("ResetPipe returned false");

    while (!Stopped() && !fEnded) {
        while (outstanding.size() < size_t(fNumberOfRequests) && !fEnded && !Stopped()) {
            auto it = std::find_if(requests.begin(), requests.end(), [](auto& r) { return !r->Active; });
            if (it == requests.end()) break;
            TPipeReadRequest& request = **it;
            uint32_t transferred = 0;
            if (fApi.ReadPipe(hWinUsb, bPipeID, request.Buffer.data(), uint32_t(request.Buffer.size()),
                              &transferred, &request.o)) {
                Deliver(request, transferred);  // completed at once: the same request goes again
                continue;
            }
            uint32_t error = GetLastUsbError();
            if (error == usb::kErrorIoPending) {
                request.Active = true;
                outstanding.push_back(&request);
                events.push_back(&request.o);
                continue;
            }
            // A read that cannot be started is not retried in this round: a lasting error would
            // otherwise spin here. With nothing outstanding the wait below fails and ends the reader.
            if (!HandleError(error)) fEnded = true;
            break;
        }
        if (Stopped() || fEnded) break;

        uint32_t index = fApi.WaitForOverlapped(hWinUsb, events);
        if (index == kWaitFailed) {
            fLastError = GetLastUsbError();
            fEnded = true;
            break;
        }
        if (index >= events.size() || index > 63) continue;
        TPipeReadRequest& request = *outstanding[index];
        outstanding.erase(outstanding.begin() + index);
        events.erase(events.begin() + index);
        request.Active = false;
        uint32_t transferred = 0;
        if (fApi.GetOverlappedResult(hWinUsb, &request.o, &transferred, false)) {
            request.LengthTransferred = transferred;
            Deliver(request, transferred);
        } else if (!HandleError(GetLastUsbError())) {
            fEnded = true;
        }
        // The request is the lowest one not active now: the next round submits it again.
    }

    fApi.AbortPipe(hWinUsb, bPipeID);
    for (auto* request : outstanding) {  // the buffers may go only once their reads have ended
        uint32_t transferred = 0;
        fApi.GetOverlappedResult(hWinUsb, &request->o, &transferred, true);
        request->Active = false;
    }
    for (auto& request : requests)
        fApi.ReleaseOverlapped(&request->o);
    return 0;
}

void TWinUsbBulkPipeReader::Deliver(TPipeReadRequest& request, uint32_t length) {
    fLastError = 0;
    if (length == 0) return;
    length = std::min<uint32_t>(length, uint32_t(request.Buffer.size()));
    if (fSynchronizeThread) {
        SyncCall(length, 0, [this, &request](uint32_t A, uint32_t) {
            std::vector<uint8_t> block(request.Buffer.begin(), request.Buffer.begin() + A);
            // A copy: the handler may close the device and so destroy this reader.
            if (auto handler = fOnRead) handler(this, bPipeID, std::move(block));
        });
    } else {
        auto block =
            std::make_shared<std::vector<uint8_t>>(request.Buffer.begin(), request.Buffer.begin() + length);
        PostCall(length, 0, [this, block](uint32_t, uint32_t) {
            if (auto handler = fOnRead) handler(this, bPipeID, std::move(*block));
        });
    }
}

bool TWinUsbBulkPipeReader::HandleError(uint32_t error) {
    switch (error) {
        case usb::kErrorFileNotFound:
        case usb::kErrorInvalidHandle:
        case usb::kErrorBadCommand:
        case usb::kErrorOperationAborted:
        case usb::kErrorDeviceRemoved:
            fLastError = error;
            return false;
        case usb::kErrorDeviceNotFunctioning:
            if (!fApi.ResetPipe(hWinUsb, bPipeID)) {
                fLastError = GetLastUsbError();
                return false;
            }
            return true;
        default:
            fLastError = error;
            platform::DebugOutput("Error " + std::to_string(error));
            return true;
    }
}

}  // namespace quorvalix
