#pragma once

// The device family's vendor requests over USB: TCustomUsbDevice talks to one device either
// through the family's own driver (I/O control requests on the opened device file) or through
// WinUSB-style control transfers and pipe reads; TVeltoUsbPhyDevice is the transport a logical
// device binds, cutting the received bytes into packets with the USB packet header.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devices/velto_devices_common.h"
#include "devices/vendor_request.h"
#include "usb/mylib_usb_device.h"
#include "usb/mylib_winusb.h"

namespace quorvalix {

#pragma pack(push, 1)
// The standard USB device descriptor.
struct TUsbDeviceDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};
using PUsbDeviceDescriptor = TUsbDeviceDescriptor*;

// The own driver's control request: the input of kIoctlVendorRequest, followed by the data of a
// host-to-device request. wLength counts the data that follow (0 for a read).
struct TDriverControlRequest {
    uint8_t bRequest;
    uint8_t bReserved;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};
#pragma pack(pop)
static_assert(sizeof(TUsbDeviceDescriptor) == 18);
static_assert(sizeof(TDriverControlRequest) == 8);

// The own driver's I/O control codes: device type 0x22, buffered, any access.
constexpr uint32_t DriverIoctlCode(uint32_t function) {
    return (0x22u << 16) | (function << 2);
}
inline constexpr uint32_t kDriverFunctionVendorRequest = 0x800;
inline constexpr uint32_t kDriverFunctionGetVersion = 0x881;
inline constexpr uint32_t kDriverFunctionGetDeviceDescriptor = 0x882;
inline constexpr uint32_t kDriverFunctionGetLogSize = 0x885;
inline constexpr uint32_t kDriverFunctionGetLog = 0x886;
inline constexpr uint32_t kDriverFunctionClearLog = 0x887;
inline constexpr uint32_t kDriverFunctionEnableLog = 0x888;
inline constexpr uint32_t kDriverFunctionDisableLog = 0x889;
static_assert(DriverIoctlCode(kDriverFunctionVendorRequest) == 0x222000);
static_assert(DriverIoctlCode(kDriverFunctionDisableLog) == 0x222224);

// Driver versions that bring features.
inline constexpr uint16_t kDriverVersionEarly = 256;         // a driver that reports none
inline constexpr uint16_t kDriverVersionDescriptor = 0x207;  // reads the device descriptor
inline constexpr uint16_t kDriverVersionLog = 0x216;         // keeps a log above this version

// Records of the own driver's read stream: a type byte, a 32-bit little-endian payload length,
// the payload.
inline constexpr uint8_t kDriverRecordData = 0x44;
inline constexpr uint8_t kDriverRecordEvent = 0x88;
inline constexpr size_t kDriverRecordHeaderSize = 5;

// Walks one block of the read stream from its start, calling record for every data or event
// record. An unknown type, a header cut short or a payload running past the block ends the walk;
// the rest of the block is dropped. Returns the number of bytes walked.
size_t WalkDriverReadStream(
    std::span<const uint8_t> block,
    const std::function<void(uint8_t type, std::span<const uint8_t> payload)>& record);

// Builds the own driver's control request followed by its data.
std::vector<uint8_t> BuildDriverControlRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                               std::span<const uint8_t> data);

// Cuts the next packet out of a receive FIFO holding USB_PACKET_HEADER packets. While sync is set
// (no packet taken since the link opened), a first header with a negative Status empties the FIFO.
// False while no complete packet is there.
bool CutUsbPacket(TFifo& fifo, bool& sync, TVeltoDevicePhyFifoPacketHeader& header,
                  std::vector<uint8_t>& data);

class TCustomUsbDevice;
using TUsbDataNotify =
    std::function<void(TCustomUsbDevice* Sender, const uint8_t* Buffer, uint32_t Size, uint8_t PipeId)>;
using TUsbEventNotify = std::function<void(TCustomUsbDevice* Sender, const uint8_t* Buffer, uint32_t Size)>;

class TCustomUsbDevice : public TUsbDevice {
  public:
    static constexpr uint32_t kControlTimeoutMs = 10000;

    TCustomUsbDevice(QObject* AOwner, std::string APath, usb::TUsbOs& os = usb::SystemUsbOs(),
                     TWinUsbApi& winUsb = SystemWinUsb());
    ~TCustomUsbDevice() override;

    bool Open() override;
    void Close() override;

    bool VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
    bool VendorRequestWrite(const void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, uint32_t ATimeout = 0);
    bool VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                           uint32_t& WasRead);
    // Succeeds only when exactly ASize bytes were read.
    bool VendorRequestRead(void* Buffer, uint32_t ASize, uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
    bool VendorRequest(TVendorRequest& vr);
    bool DeviceControl(const void* BufferOut, void* BufferIn, uint32_t OutBufferSize, uint32_t InBufferSize,
                       uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
    bool DeviceControl(uint8_t bRequest, uint16_t wValue, uint16_t wIndex);
    bool IoControl(uint32_t Code);
    bool IoControl(uint32_t Code, const void* InBuffer, uint32_t InBufSize);
    bool GetDriverVersion(uint16_t* Version);
    bool GetDeviceDescriptor(PUsbDeviceDescriptor DeviceDescriptor);
    void Log(const std::string& s);
    bool GetLogSize(uint32_t& size);
    bool GetLog(void* Buffer, uint32_t BufferSize, uint32_t& LogSize);
    bool ClearLog();
    bool EnableLog();
    bool DisableLog();
    bool WritePipe(uint8_t PipeId, const void* Buf, uint16_t Size);
    bool SamePath(const std::string& APath) const;

    uint16_t DriverVersion() const { return fDriverVersion; }
    const std::string& DriverVersionStr() const { return fDriverVersionStr; }
    const TUsbDeviceDescriptor& DeviceDescriptor() const { return fDeviceDescriptor; }
    bool DeviceDescriptorValid() const { return fDeviceDescriptorValid; }
    bool LogAvailable() const { return fLogAvailable; }
    bool IsWinUsb() const { return fIsWinUsb; }
    WINUSB_INTERFACE_HANDLE WinUsbHandle() const { return hWinUsb; }
    uint16_t idProduct() const { return fProductId; }
    uint16_t idVendor() const { return fVendorId; }
    size_t WinUsbReaderCount() const { return fWinUsbReaders.size(); }
    const std::vector<std::unique_ptr<TWinUsbBulkPipeReader>>& WinUsbReaders() const {
        return fWinUsbReaders;
    }

    bool Logging() const { return fLogging; }
    void SetLogging(bool value) { fLogging = value; }
    std::vector<std::string>* LogStrings() const { return fLog; }
    void SetLogStrings(std::vector<std::string>* value) { fLog = value; }
    std::function<void(TCustomUsbDevice* Sender)> OnLog;
    bool EnableLogAfterOpen() const { return fEnableLogAfterOpen; }
    void SetEnableLogAfterOpen(bool value) { fEnableLogAfterOpen = value; }
    TUsbDataNotify OnData;
    TUsbEventNotify OnEvent;

  protected:
    virtual void DoData(const uint8_t* Buffer, uint32_t Size, uint8_t PipeId);
    virtual void DoEvent(const uint8_t* Buffer, uint32_t Size);
    virtual void PipeData(TWinUsbBulkPipeReader* Sender, uint8_t PipeId, std::vector<uint8_t> Buffer);
    virtual void PipeEvent(TWinUsbBulkPipeReader* Sender, uint8_t PipeId, std::vector<uint8_t> Buffer);
    void ProcessReadData(std::vector<uint8_t> Data, uint8_t Tag) override;
    void SetDefaults() override;

  private:
    void CreatePipeReaders();
    bool WinUsbReady() const { return fIsWinUsb && hWinUsb != nullptr; }
    // One request of the own driver; out may be null.
    bool DriverIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                         uint32_t* returned, uint32_t timeoutMs = 0);
    bool ControlTransfer(uint8_t requestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                         void* buffer, uint32_t size, uint32_t* transferred);

    TWinUsbApi& fApi;
    std::vector<std::string>* fLog = nullptr;  // not owned
    bool fLogging = false;
    bool fIsWinUsb = false;
    WINUSB_INTERFACE_HANDLE hWinUsb = nullptr;
    std::vector<std::unique_ptr<TWinUsbBulkPipeReader>> fWinUsbReaders;
    uint16_t fDriverVersion = 0;
    std::string fDriverVersionStr;
    TUsbDeviceDescriptor fDeviceDescriptor{};
    uint16_t fProductId = 0;
    uint16_t fVendorId = 0;
    bool fDeviceDescriptorValid = false;
    bool fLogAvailable = false;
    bool fEnableLogAfterOpen = false;
    bool fClosing = false;
};

// The transport over USB. A request is a synchronous control transfer: the answer comes back
// with the call, no pending-request slot is involved. Everything the device sends arrives as
// USB_PACKET_HEADER packets.
class TVeltoUsbPhyDevice : public TVeltoCustomPhyDevice {
  public:
    static constexpr int32_t kInFifoSize = 65792;

    TVeltoUsbPhyDevice(QObject* AOwner, const std::string& APath, usb::TUsbOs& os = usb::SystemUsbOs(),
                       TWinUsbApi& winUsb = SystemWinUsb());
    ~TVeltoUsbPhyDevice() override;

    TCustomUsbDevice& Usb() { return *fUsb; }

    bool Open() override;
    void Close() override;
    TVeltoStatus VendorRequest(TVendorRequest& request) override;
    TVeltoStatus VendorRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint32_t timeout) override;
    TVeltoStatus VendorRequestWrite(const void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                    uint16_t wIndex, uint32_t timeout) override;
    TVeltoStatus VendorRequestRead(void* buffer, uint32_t size, uint8_t bRequest, uint16_t wValue,
                                   uint16_t wIndex, uint32_t timeout) override;
    bool GetNextPacketFromFifo(TVeltoDevicePhyFifoPacketHeader& header, std::vector<uint8_t>& data) override;
    std::string HardwareAddress() const override;

  protected:
    virtual void UsbData(TCustomUsbDevice* Sender, const uint8_t* Buffer, uint32_t Size, uint8_t PipeId);

  private:
    bool fSync = false;
    TCustomUsbDevice* fUsb;  // owned (Qt child)
};

}  // namespace quorvalix
