#include "usb/mylib_usb_device.h"

namespace quorvalix {

using usb::GetLastUsbError;

// ---- Read thread -----------------------------------------------------------------------------------

TUsbReadThread::TUsbReadThread(TUsbDevice* Device, uint32_t SingleBufferSize)
    : fDevice(Device), fHandle(Device->Handle()), fBufferSize(SingleBufferSize) {}

TUsbReadThread::~TUsbReadThread() {
    if (Started() && !Finished()) Stop();
}

void TUsbReadThread::Stop() {
    CThread::Stop();
    hStop.Set();
    Wait();
}

uint32_t TUsbReadThread::Execute() {
    fBuffer.assign(std::max<uint32_t>(fBufferSize, 1), 0);
    usb::TUsbOs& os = fDevice->Os();
    const usb::TDeviceHandle handle = fHandle;
    while (!Stopped()) {
        uint32_t read = 0;
        if (os.Read(handle, fBuffer.data(), uint32_t(fBuffer.size()), &read, hStop)) {
            wasRead = read;
            Deliver(read);
            continue;
        }
        const uint32_t error = GetLastUsbError();
        if (Stopped() || error == usb::kErrorOperationAborted) break;
        fLastError = error;
        // The handle is gone or the device was removed: end quietly. Other errors read again.
        if (error == usb::kErrorInvalidHandle || error == usb::kErrorDeviceRemoved) break;
    }
    os.CancelIo(handle);
    fBuffer.clear();
    return 0;
}

void TUsbReadThread::Deliver(uint32_t length) {
    fLastError = 0;
    if (length == 0) return;
    if (fDevice->SynchronizeThread()) {
        SyncCall(length, 0, [this](uint32_t A, uint32_t) {
            fDevice->ProcessReadData(std::vector<uint8_t>(fBuffer.begin(), fBuffer.begin() + A), 0);
        });
    } else {
        auto block = std::make_shared<std::vector<uint8_t>>(fBuffer.begin(), fBuffer.begin() + length);
        TUsbDevice* device = fDevice;
        PostCall(length, 0,
                 [device, block](uint32_t, uint32_t) { device->ProcessReadData(std::move(*block), 0); });
    }
}

// ---- Device -----------------------------------------------------------------------------------------

TUsbDevice::TUsbDevice(QObject* AOwner, std::string APath, usb::TUsbOs& os)
    : QObject(AOwner), fDevicePath(std::move(APath)), fOs(os) {
    TUsbDevice::SetDefaults();
}

TUsbDevice::TUsbDevice(QObject* AOwner, const TUsbDeviceInfo& ADeviceInfo, usb::TUsbOs& os)
    : TUsbDevice(AOwner, ADeviceInfo.Path(), os) {}

TUsbDevice::~TUsbDevice() {
    TUsbDevice::Close();
    TUsbDevice::Shutdown();
}

void TUsbDevice::SetDefaults() {
    hDev = usb::kInvalidHandle;
    fLastError = 0;
    fOverlapped = true;
    fThread.reset();
    fPollReads = true;
}

void TUsbDevice::Shutdown() {
    TUsbDevice::Close();
}

bool TUsbDevice::Open() {
    fLastError = 0;
    if (Opened()) return false;
    for (int attempt = 1;; ++attempt) {
        hDev = fOs.Open(fDevicePath, fOverlapped);
        if (hDev != usb::kInvalidHandle) break;
        fLastError = GetLastUsbError();
        // Access is refused for a moment while the system sets the device node up after a plug-in.
        if (!usb::IsAccessDenied(fLastError) || attempt >= kOpenAttempts) return false;
        fOs.Sleep(kOpenRetryMs);
    }
    fLastError = 0;  // the open succeeded in the end
    if (fPollReads && fStartThreadAfterOpen) StartReaderThread();
    return true;
}

void TUsbDevice::StartReaderThread() {
    fThread = std::make_unique<TUsbReadThread>(this, fBufferSize);
    fThread->Resume();
}

void TUsbDevice::Close() {
    if (Opened()) {
        // Marked closed first: a handler served while the thread stops may close again.
        const usb::TDeviceHandle handle = hDev;
        hDev = usb::kInvalidHandle;
        if (auto thread = std::move(fThread)) thread->Stop();
        fOs.Close(handle);
    }
    hDev = usb::kInvalidHandle;
    fLastError = 0;
}

bool TUsbDevice::Poll() {
    // Nothing can wake a read that waits on no device: a device that is not open fails at once,
    // as a read on an invalid handle does.
    if (!Opened()) {
        fLastError = usb::kErrorInvalidHandle;
        usb::SetLastUsbError(fLastError);
        return false;
    }
    std::vector<uint8_t> block(fBufferSize);
    usb::TUsbEvent never;
    uint32_t read = 0;
    if (!fOs.Read(hDev, block.data(), uint32_t(block.size()), &read, never)) {
        fLastError = GetLastUsbError();
        return false;
    }
    if (read > 0) {
        block.resize(read);
        ProcessReadData(std::move(block), 0);
    }
    return true;
}

void TUsbDevice::ProcessReadData(std::vector<uint8_t> /*Data: freed here*/, uint8_t) {}

}  // namespace quorvalix
