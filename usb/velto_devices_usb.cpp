#include "usb/velto_devices_usb.h"

#include <QScopedValueRollback>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quorvalix {

using usb::GetLastUsbError;

// ---- Free helpers -----------------------------------------------------------------------------------

size_t WalkDriverReadStream(
    std::span<const uint8_t> block,
    const std::function<void(uint8_t type, std::span<const uint8_t> payload)>& record) {
    size_t pos = 0;
    while (pos < block.size()) {
        if (block.size() - pos < kDriverRecordHeaderSize) break;
        const uint8_t type = block[pos];
        if (type != kDriverRecordData && type != kDriverRecordEvent) break;
        uint32_t length;
        std::memcpy(&length, block.data() + pos + 1, sizeof length);
        const size_t start = pos + kDriverRecordHeaderSize;
        if (length > block.size() - start) break;
        if (record) record(type, block.subspan(start, length));
        pos = start + length;
    }
    return pos;
}

std::vector<uint8_t> BuildDriverControlRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                               std::span<const uint8_t> data) {
    TDriverControlRequest header{bRequest, 0, wValue, wIndex, uint16_t(data.size())};
    std::vector<uint8_t> block(sizeof header + data.size());
    std::memcpy(block.data(), &header, sizeof header);
    if (!data.empty()) std::memcpy(block.data() + sizeof header, data.data(), data.size());
    return block;
}

bool CutUsbPacket(TFifo& fifo, bool& sync, TVeltoDevicePhyFifoPacketHeader& header,
                  std::vector<uint8_t>& data) {
    USB_PACKET_HEADER usb;
    if (fifo.Count() < int32_t(sizeof usb)) return false;
    fifo.Peek(&usb, sizeof usb);
    if (sync) {
        // A negative status on the first packet since the link opened: what came before the
        // device took up the link is left over from an earlier session.
        if (usb.Status < 0) {
            fifo.Clear();
            return false;
        }
        sync = false;
    }
    if (fifo.Count() < int32_t(usb.Size())) return false;
    fifo.Skip(sizeof usb);
    data.resize(usb.wLength);
    if (usb.wLength > 0) fifo.Read(data.data(), usb.wLength);
    header.Assign(usb);
    return true;
}

// ---- TCustomUsbDevice -------------------------------------------------------------------------------

TCustomUsbDevice::TCustomUsbDevice(QObject* AOwner, std::string APath, usb::TUsbOs& os, TWinUsbApi& winUsb)
    : TUsbDevice(AOwner, std::move(APath), os), fApi(winUsb) {
    TCustomUsbDevice::SetDefaults();
}

TCustomUsbDevice::~TCustomUsbDevice() {
    TCustomUsbDevice::Close();
}

void TCustomUsbDevice::SetDefaults() {
    TUsbDevice::SetDefaults();
    fIsWinUsb = false;
    fDriverVersion = 0;
    fDriverVersionStr.clear();
    hWinUsb = nullptr;
    fDeviceDescriptorValid = false;
    fLog = nullptr;
    OnLog = nullptr;
    fLogging = false;
    fLogAvailable = false;
    fEnableLogAfterOpen = false;
    fWinUsbReaders.clear();
}

bool TCustomUsbDevice::Open() {
    fStartThreadAfterOpen = false;  // the read path is chosen below
    if (!TUsbDevice::Open()) return false;
    hWinUsb = nullptr;
    fIsWinUsb = fApi.Load() && fApi.Initialize(hDev, &hWinUsb);
    if (!fIsWinUsb) hWinUsb = nullptr;
    if (fIsWinUsb) {
        const uint32_t timeout = kControlTimeoutMs;
        fApi.SetPipePolicy(hWinUsb, 0, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout);
    }
    if (fPollReads) {
        if (fIsWinUsb)
            CreatePipeReaders();
        else
            StartReaderThread();
    }
    return true;
}

void TCustomUsbDevice::CreatePipeReaders() {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    if (!fApi.QueryInterfaceSettings(hWinUsb, 0, &descriptor)) return;
    for (uint8_t index = 0; index < descriptor.bNumEndpoints; ++index) {
        WINUSB_PIPE_INFORMATION pipe;
        if (!fApi.QueryPipe(hWinUsb, 0, index, &pipe)) continue;
        if (!(pipe.PipeId & 0x80)) continue;  // OUT pipes are written, not read
        TWinUsbPipeReadDataEvent handler;
        if (pipe.PipeType == UsbdPipeTypeBulk)
            handler = [this](TWinUsbBulkPipeReader* s, uint8_t id, std::vector<uint8_t> b) {
                PipeData(s, id, std::move(b));
            };
        else if (pipe.PipeType == UsbdPipeTypeInterrupt)
            handler = [this](TWinUsbBulkPipeReader* s, uint8_t id, std::vector<uint8_t> b) {
                PipeEvent(s, id, std::move(b));
            };
        else
            continue;
        auto reader = std::make_unique<TWinUsbBulkPipeReader>(fApi, hWinUsb, pipe, std::move(handler),
                                                              fSynchronizeThread);
        reader->Resume();
        fWinUsbReaders.push_back(std::move(reader));
    }
}

void TCustomUsbDevice::Close() {
    // A handler that runs while the readers are being stopped may close again: the outer call
    // finishes the job.
    if (fClosing) return;
    const QScopedValueRollback<bool> closing(fClosing, true);
    auto readers = std::move(fWinUsbReaders);
    fWinUsbReaders.clear();
    readers.clear();  // each reader stops and waits
    if (hWinUsb != nullptr) {
        fApi.Free(hWinUsb);
        hWinUsb = nullptr;
    }
    TUsbDevice::Close();
}

void TCustomUsbDevice::ProcessReadData(std::vector<uint8_t> Data, uint8_t) {
    WalkDriverReadStream(Data, [this](uint8_t type, std::span<const uint8_t> payload) {
        if (type == kDriverRecordData)
            DoData(payload.data(), uint32_t(payload.size()), 0);
        else
            DoEvent(payload.data(), uint32_t(payload.size()));
    });
}

void TCustomUsbDevice::DoData(const uint8_t* Buffer, uint32_t Size, uint8_t PipeId) {
    if (OnData) OnData(this, Buffer, Size, PipeId);
}

void TCustomUsbDevice::DoEvent(const uint8_t* Buffer, uint32_t Size) {
    if (OnEvent) OnEvent(this, Buffer, Size);
}

void TCustomUsbDevice::PipeData(TWinUsbBulkPipeReader*, uint8_t PipeId, std::vector<uint8_t> Buffer) {
    DoData(Buffer.data(), uint32_t(Buffer.size()), PipeId);
}

void TCustomUsbDevice::PipeEvent(TWinUsbBulkPipeReader*, uint8_t, std::vector<uint8_t> Buffer) {
    DoEvent(Buffer.data(), uint32_t(Buffer.size()));
}

bool TCustomUsbDevice::DriverIoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                       uint32_t outSize, uint32_t* returned, uint32_t timeoutMs) {
    uint32_t got = 0;
    const bool ok = Os().IoControl(hDev, code, in, inSize, out, outSize, &got, timeoutMs);
    if (returned) *returned = ok ? got : 0;
    return ok;
}

bool TCustomUsbDevice::ControlTransfer(uint8_t requestType, uint8_t bRequest, uint16_t wValue,
                                       uint16_t wIndex, void* buffer, uint32_t size, uint32_t* transferred) {
    if (!WinUsbReady() || size > 0xFFFF) return false;
    WINUSB_SETUP_PACKET setup{requestType, bRequest, wValue, wIndex, uint16_t(size)};
    return fApi.ControlTransfer(hWinUsb, setup, static_cast<uint8_t*>(buffer), size, transferred);
}

bool TCustomUsbDevice::VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
    if (fIsWinUsb) {
        uint32_t transferred = 0;
        return ControlTransfer(0x40, bRequest, wValue, wIndex, nullptr, 0, &transferred);
    }
    const auto request = BuildDriverControlRequest(bRequest, wValue, wIndex, {});
    return DriverIoControl(DriverIoctlCode(kDriverFunctionVendorRequest), request.data(),
                           uint32_t(request.size()), nullptr, 0, nullptr, kControlTimeoutMs);
}

bool TCustomUsbDevice::VendorRequestWrite(const void* Buffer, uint32_t ASize, uint8_t bRequest,
                                          uint16_t wValue, uint16_t wIndex, uint32_t /*ATimeout: not used*/) {
    if (ASize > 0xFFFF || (ASize > 0 && !Buffer)) return false;
    if (fIsWinUsb) {
        uint32_t transferred = 0;
        // 0x40 over USB, although the network transports put 0x00 in their write headers.
        return ControlTransfer(0x40, bRequest, wValue, wIndex, const_cast<void*>(Buffer), ASize,
                               &transferred) &&
               transferred == ASize;
    }
    const auto request = BuildDriverControlRequest(
        bRequest, wValue, wIndex, std::span(static_cast<const uint8_t*>(Buffer), Buffer ? ASize : 0));
    return DriverIoControl(DriverIoctlCode(kDriverFunctionVendorRequest), request.data(),
                           uint32_t(request.size()), nullptr, 0, nullptr);
}

bool TCustomUsbDevice::VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex, uint32_t& WasRead) {
    WasRead = 0;
    if (ASize > 0xFFFF || (ASize > 0 && !Buffer)) return false;
    if (fIsWinUsb) return ControlTransfer(0xC0, bRequest, wValue, wIndex, Buffer, ASize, &WasRead);
    const auto request = BuildDriverControlRequest(bRequest, wValue, wIndex, {});
    return DriverIoControl(DriverIoctlCode(kDriverFunctionVendorRequest), request.data(),
                           uint32_t(request.size()), Buffer, ASize, &WasRead);
}

bool TCustomUsbDevice::VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex) {
    uint32_t read = 0;
    return VendorRequestRead(Buffer, ASize, bRequest, wValue, wIndex, read) && read == ASize;
}

bool TCustomUsbDevice::VendorRequest(TVendorRequest& vr) {
    const VENDOR_REQUEST& h = *vr.Request();
    if (h.IsInput()) {
        std::vector<uint8_t> buffer(h.wLength);
        uint32_t read = 0;
        const bool ok = VendorRequestRead(buffer.data(), h.wLength, h.bRequest, h.wValue, h.wIndex, read);
        if (ok) {
            vr.SetInputData(std::span(buffer).first(std::min<size_t>(read, buffer.size())));
            vr.SetResult(0);
        } else {
            vr.SetResult(-1);
        }
        return ok;
    }
    if (h.wLength > 0)
        return VendorRequestWrite(vr.DataOut(), h.wLength, h.bRequest, h.wValue, h.wIndex, vr.Timeout());
    return VendorRequest(h.bRequest, h.wValue, h.wIndex);
}

bool TCustomUsbDevice::DeviceControl(const void* BufferOut, void* BufferIn, uint32_t OutBufferSize,
                                     uint32_t InBufferSize, uint8_t bRequest, uint16_t wValue,
                                     uint16_t wIndex) {
    if (OutBufferSize > 0xFFFF || (OutBufferSize > 0 && !BufferOut)) return false;
    const auto request = BuildDriverControlRequest(
        bRequest, wValue, wIndex,
        std::span(static_cast<const uint8_t*>(BufferOut), BufferOut ? OutBufferSize : 0));
    return DriverIoControl(DriverIoctlCode(kDriverFunctionVendorRequest), request.data(),
                           uint32_t(request.size()), BufferIn, BufferIn ? InBufferSize : 0, nullptr);
}

bool TCustomUsbDevice::DeviceControl(uint8_t bRequest, uint16_t wValue, uint16_t wIndex) {
    return DeviceControl(nullptr, nullptr, 0, 0, bRequest, wValue, wIndex);
}

bool TCustomUsbDevice::IoControl(uint32_t Code) {
    return DriverIoControl(DriverIoctlCode(Code), nullptr, 0, nullptr, 0, nullptr);
}

bool TCustomUsbDevice::IoControl(uint32_t Code, const void* InBuffer, uint32_t InBufSize) {
    return DriverIoControl(DriverIoctlCode(Code), InBuffer, InBuffer ? InBufSize : 0, nullptr, 0, nullptr);
}

bool TCustomUsbDevice::GetDriverVersion(uint16_t* Version) {
    if (fIsWinUsb) {
        fDriverVersion = 0;
        if (Version) *Version = 0;
        fLogAvailable = false;
        fDriverVersionStr = "WinUsb";
        return false;
    }
    uint16_t value = 0;
    uint32_t returned = 0;
    if (DriverIoControl(DriverIoctlCode(kDriverFunctionGetVersion), nullptr, 0, &value, sizeof value,
                        &returned) &&
        returned == sizeof value) {
        fDriverVersion = value;
        if (Version) *Version = value;
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(value));
        fDriverVersionStr = text;
        fLogAvailable = value > kDriverVersionLog;
        return true;
    }
    // Drivers before the version request answer nothing.
    fDriverVersion = kDriverVersionEarly;
    if (Version) *Version = kDriverVersionEarly;
    fDriverVersionStr = "Early";
    fLogAvailable = false;
    return false;
}

bool TCustomUsbDevice::GetDeviceDescriptor(PUsbDeviceDescriptor DeviceDescriptor) {
    TUsbDeviceDescriptor descriptor{};
    uint32_t returned = 0;
    bool ok;
    if (fIsWinUsb) {
        ok = WinUsbReady() &&
             fApi.GetDescriptor(hWinUsb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                reinterpret_cast<uint8_t*>(&descriptor), sizeof descriptor, &returned);
    } else {
        if (fDriverVersion < kDriverVersionDescriptor) {
            fDeviceDescriptorValid = false;
            return false;
        }
        ok = DriverIoControl(DriverIoctlCode(kDriverFunctionGetDeviceDescriptor), nullptr, 0, &descriptor,
                             sizeof descriptor, &returned);
    }
    if (!ok || returned != sizeof descriptor) return false;
    fProductId = descriptor.idProduct;
    fVendorId = descriptor.idVendor;
    fDeviceDescriptor = descriptor;
    if (DeviceDescriptor) *DeviceDescriptor = descriptor;
    fDeviceDescriptorValid = true;
    return true;
}

void TCustomUsbDevice::Log(const std::string& s) {
    if (!fLogging) return;
    if (fLog) fLog->push_back(s);
    if (OnLog) OnLog(this);
}

bool TCustomUsbDevice::GetLogSize(uint32_t& size) {
    if (fIsWinUsb) return false;
    uint32_t answer[2] = {0, 0};
    uint32_t returned = 0;
    if (!DriverIoControl(DriverIoctlCode(kDriverFunctionGetLogSize), nullptr, 0, answer, sizeof answer,
                         &returned) ||
        returned < sizeof answer[0])
        return false;
    size = answer[0];
    return true;
}

bool TCustomUsbDevice::GetLog(void* Buffer, uint32_t BufferSize, uint32_t& LogSize) {
    LogSize = 0;
    if (fIsWinUsb) return false;
    return DriverIoControl(DriverIoctlCode(kDriverFunctionGetLog), nullptr, 0, Buffer,
                           Buffer ? BufferSize : 0, &LogSize);
}

bool TCustomUsbDevice::ClearLog() {
    return !fIsWinUsb && IoControl(kDriverFunctionClearLog);
}

bool TCustomUsbDevice::EnableLog() {
    return !fIsWinUsb && IoControl(kDriverFunctionEnableLog);
}

bool TCustomUsbDevice::DisableLog() {
    return !fIsWinUsb && IoControl(kDriverFunctionDisableLog);
}

bool TCustomUsbDevice::WritePipe(uint8_t PipeId, const void* Buf, uint16_t Size) {
    if (!WinUsbReady()) return false;
    uint32_t written = 0;
    return fApi.WritePipe(hWinUsb, PipeId, static_cast<const uint8_t*>(Buf), Size, &written) &&
           written == Size;
}

bool TCustomUsbDevice::SamePath(const std::string& APath) const {
    return QString::fromStdString(APath).compare(QString::fromStdString(DevicePath()), Qt::CaseInsensitive) ==
           0;
}

// ---- TVeltoUsbPhyDevice -------------------------------------------------------------------------------

TVeltoUsbPhyDevice::TVeltoUsbPhyDevice(QObject* AOwner, const std::string& APath, usb::TUsbOs& os,
                                       TWinUsbApi& winUsb)
    : TVeltoCustomPhyDevice(AOwner), fUsb(new TCustomUsbDevice(this, APath, os, winUsb)) {
    fConnectionType = TVeltoDeviceConnectionType::ConnectionTypeUsb;
    fUsb->OnData = [this](TCustomUsbDevice* s, const uint8_t* b, uint32_t n, uint8_t p) {
        UsbData(s, b, n, p);
    };
    // OnEvent stays unassigned: events from the device are dropped.
    ResetState();
}

TVeltoUsbPhyDevice::~TVeltoUsbPhyDevice() {
    MarkClosed();
    fUsb->OnData = nullptr;
    fUsb->Close();
}

bool TVeltoUsbPhyDevice::Open() {
    TUseGuard guard(this);
    if (fUseFifo) fInFifo.SetSize(kInFifoSize);
    fSync = true;
    fConnecting = true;
    const bool ok = fUsb->Open();
    fConnecting = false;
    if (!ok) return false;
    fUsb->GetDriverVersion(nullptr);
    fUsb->GetDeviceDescriptor(nullptr);
    fOpen = true;
    RaiseConnect();
    return true;
}

void TVeltoUsbPhyDevice::Close() {
    TUseGuard guard(this);
    fUsb->Close();
    fOpen = false;
    RaiseDisconnect();
}

void TVeltoUsbPhyDevice::UsbData(TCustomUsbDevice*, const uint8_t* Buffer, uint32_t Size, uint8_t) {
    TUseGuard guard(this);
    fTotalReceived += Size;
    if (fUseFifo) {
        fInFifo.Write(Buffer, int32_t(std::min<uint32_t>(Size, uint32_t(INT32_MAX))));
        RaiseData();
    } else {
        RaiseDataPacket(Buffer, Size);
    }
}

TVeltoStatus TVeltoUsbPhyDevice::VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t) {
    TUseGuard guard(this);
    return fUsb->VendorRequest(bRequest, wValue, wIndex) ? VR_OK : VR_FAILED;
}

TVeltoStatus TVeltoUsbPhyDevice::VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest,
                                                    uint16_t wValue, uint16_t wIndex, uint32_t timeout) {
    TUseGuard guard(this);
    return fUsb->VendorRequestWrite(buffer, size, bRequest, wValue, wIndex, timeout) ? VR_OK : VR_FAILED;
}

TVeltoStatus TVeltoUsbPhyDevice::VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest,
                                                   uint16_t wValue, uint16_t wIndex, uint32_t) {
    TUseGuard guard(this);
    uint32_t read = 0;
    if (!fUsb->VendorRequestRead(buffer, size, bRequest, wValue, wIndex, read)) return VR_FAILED;
    // A count above the status range would read as a failure.
    return read > 0x7FFF ? VR_FAILED : TVeltoStatus(read);
}

TVeltoStatus TVeltoUsbPhyDevice::VendorRequest(TVendorRequest& request) {
    TUseGuard guard(this);
    const VENDOR_REQUEST h = *request.Request();
    if (h.IsInput()) {
        std::vector<uint8_t> buffer(h.wLength);
        const TVeltoStatus status =
            VendorRequestRead(buffer.data(), h.wLength, h.bRequest, h.wValue, h.wIndex, request.Timeout());
        if (status < 0) {
            request.SetResult(status);
        } else {
            request.SetInputData(std::span(buffer).first(size_t(status)));
            request.SetResult(VR_OK);
        }
        return status;
    }
    if (h.wLength > 0)
        return VendorRequestWrite(request.DataOut(), h.wLength, h.bRequest, h.wValue, h.wIndex,
                                  request.Timeout());
    return VendorRequest(h.bRequest, h.wValue, h.wIndex, request.Timeout());
}

bool TVeltoUsbPhyDevice::GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header,
                                               std::vector<uint8_t>& data) {
    return CutUsbPacket(fInFifo, fSync, header, data);
}

std::string TVeltoUsbPhyDevice::HardwareAddress() const {
    return fUsb->DevicePath();
}

}  // namespace quorvalix
