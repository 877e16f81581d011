#pragma once

// Raw access to a USB device opened by its device path as a file, with an optional read thread
// that reads the device continuously and hands each block to the device object on the thread
// that owns it.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "usb/mylib_threads.h"
#include "usb/usb_os.h"

namespace quorvalix {

// A device path with its interface class; the library itself never fills one.
class TUsbDeviceInfo {
  public:
    const platform::GUID& GUID() const { return fGuid; }
    void SetGUID(const platform::GUID& value) { fGuid = value; }
    const std::string& Path() const { return fPath; }
    void SetPath(std::string value) { fPath = std::move(value); }
    uint16_t Index() const { return fIndex; }

  private:
    platform::GUID fGuid{};
    std::string fPath;
    uint16_t fIndex = 0;
};

class TUsbDevice;

// Reads the device continuously, one block of fBufferSize bytes at a time.
class TUsbReadThread : public CThread {
  public:
    TUsbReadThread(TUsbDevice* Device, uint32_t SingleBufferSize);
    ~TUsbReadThread() override;

    // Wakes the worker through its stop event and waits for it.
    void Stop() override;
    uint32_t LastError() const { return fLastError.load(); }

  protected:
    uint32_t Execute() override;

  private:
    void Deliver(uint32_t length);

    TUsbDevice* fDevice;  // not owned
    // Taken on the owning thread when the reader is made: Close marks the device closed while
    // the reader may still be starting, so the reader never reads the device's handle field.
    const usb::TDeviceHandle fHandle;
    std::vector<uint8_t> fBuffer;
    uint32_t fBufferSize;
    usb::TUsbEvent hStop;
    std::atomic<uint32_t> fLastError{0};
    uint32_t wasRead = 0;
};

class TUsbDevice : public QObject {
  public:
    static constexpr uint32_t kDefaultBufferSize = 10240;
    static constexpr int kOpenAttempts = 3;  // on access denied
    static constexpr uint32_t kOpenRetryMs = 100;

    TUsbDevice(QObject* AOwner, std::string APath, usb::TUsbOs& os = usb::SystemUsbOs());
    TUsbDevice(QObject* AOwner, const TUsbDeviceInfo& ADeviceInfo, usb::TUsbOs& os = usb::SystemUsbOs());
    ~TUsbDevice() override;

    // Opens the device path; false when already open or when opening failed (LastError).
    virtual bool Open();
    virtual void Close();
    bool Opened() const { return hDev != usb::kInvalidHandle; }
    // One synchronous read of up to the buffer size, handed to ProcessReadData. False (LastError
    // set) when the read failed, at once when the device is not open.
    bool Poll();
    void StartReaderThread();

    uint32_t Error() const { return fLastError; }
    uint32_t LastError() const { return fLastError; }
    bool PollReads() const { return fPollReads; }
    void SetPollReads(bool value) { fPollReads = value; }
    const std::string& DevicePath() const { return fDevicePath; }
    bool SynchronizeThread() const { return fSynchronizeThread; }
    void SetSynchronizeThread(bool value) { fSynchronizeThread = value; }
    usb::TDeviceHandle Handle() const { return hDev; }
    TUsbReadThread* ReadThread() const { return fThread.get(); }
    usb::TUsbOs& Os() const { return fOs; }

  protected:
    friend class TUsbReadThread;

    // Receives every block read from the device; the block is the handler's.
    virtual void ProcessReadData(std::vector<uint8_t> Data, uint8_t Tag);
    virtual void SetDefaults();
    virtual void Shutdown();

    std::string fDevicePath;
    uint32_t fLastError = 0;
    bool fOverlapped = true;
    std::unique_ptr<TUsbReadThread> fThread;
    bool fSynchronizeThread = true;
    usb::TDeviceHandle hDev = usb::kInvalidHandle;
    bool fPollReads = true;
    uint32_t fBufferSize = kDefaultBufferSize;
    std::string fThreadName;
    bool fStartThreadAfterOpen = true;

  private:
    usb::TUsbOs& fOs;
};

}  // namespace quorvalix
