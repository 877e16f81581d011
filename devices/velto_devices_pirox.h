#pragma once

// The electronic target: its logical device with lane, brightness, blink, semaphores, modes,
// geometry, keep-alive, session commands mirrored into a local session log, calibration, pushed
// shots and raw data; and its datagram transport with the extra session socket.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mylib_math.h"
#include "devices/pirox_calibration.h"
#include "devices/pirox_session.h"
#include "devices/velto_devices_at32.h"
#include "devices/velto_devices_net.h"
#include "devices/velto_shot_info.h"
#include "platform/guid.h"
#include "platform/win_time.h"

namespace quorvalix {

// ---- Requests of the target --------------------------------------------------------------------
// One request of the target: its code, the fixed parameter, and the lowest firmware version that
// knows it (0: every version). A gated operation on older firmware returns VR_NOT_SUPPORTED
// without sending anything.
struct TPiroxRequestDef {
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t minFirmware = 0;
    constexpr TPiroxRequestDef Value(uint16_t v) const { return {bRequest, v, wIndex, minFirmware}; }
    constexpr TPiroxRequestDef Index(uint16_t i) const { return {bRequest, wValue, i, minFirmware}; }
};

inline constexpr uint8_t PIROX_REQUEST_CALIBRATION = 0x53;
inline constexpr uint8_t PIROX_REQUEST_GEOMETRY = 0x54;
inline constexpr uint8_t PIROX_REQUEST_HERE_I_AM = 0x5E;
inline constexpr uint8_t PIROX_REQUEST_BRIGHTNESS = 0x60;
inline constexpr uint8_t PIROX_REQUEST_SEMAPHORES = 0x61;
inline constexpr uint8_t PIROX_REQUEST_START = 0x80;
inline constexpr uint8_t PIROX_REQUEST_STOP = 0x81;
inline constexpr uint8_t PIROX_REQUEST_SESSION = 0x83;
inline constexpr uint8_t PIROX_REQUEST_MODES = 0x84;
inline constexpr uint8_t PIROX_REQUEST_LANE = 0x85;
inline constexpr uint8_t PIROX_REQUEST_CONTEXT = 0xB6;

// Firmware versions that brought requests.
inline constexpr uint16_t kPiroxFirmwareSemaphores = 8;
inline constexpr uint16_t kPiroxFirmwareRelays = 17;  // relays, legacy-format switch, session reads

namespace pirox_requests {
inline constexpr TPiroxRequestDef TargetSensors{PIROX_REQUEST_GEOMETRY, 0, 0};
inline constexpr TPiroxRequestDef TargetPlateAngle{PIROX_REQUEST_GEOMETRY, 0, 1};
inline constexpr TPiroxRequestDef TargetSensorsCount{PIROX_REQUEST_GEOMETRY, 0, 2};
inline constexpr TPiroxRequestDef HereIAm{PIROX_REQUEST_HERE_I_AM, 0, 0};
inline constexpr TPiroxRequestDef LightBrightness{PIROX_REQUEST_BRIGHTNESS, 0, 0};
inline constexpr TPiroxRequestDef Semaphores{PIROX_REQUEST_SEMAPHORES, 0, 0, kPiroxFirmwareSemaphores};
inline constexpr TPiroxRequestDef Start{PIROX_REQUEST_START, 0, 0};
inline constexpr TPiroxRequestDef Stop{PIROX_REQUEST_STOP, 0, 0};
inline constexpr TPiroxRequestDef ResetWorkingState{PIROX_REQUEST_STOP, 0xFFFF, 0};
inline constexpr TPiroxRequestDef SessionInfo{PIROX_REQUEST_SESSION, 0, 0};
inline constexpr TPiroxRequestDef StartNewSession{PIROX_REQUEST_SESSION, 0, 1};
inline constexpr TPiroxRequestDef SessionChunk{PIROX_REQUEST_SESSION, 0, 2, kPiroxFirmwareRelays};
inline constexpr TPiroxRequestDef SaveShotsToSession{PIROX_REQUEST_SESSION, 0, 3};
inline constexpr TPiroxRequestDef SetMatch{PIROX_REQUEST_SESSION, 0, 7};
inline constexpr TPiroxRequestDef NextPhase{PIROX_REQUEST_SESSION, 0, 8};
inline constexpr TPiroxRequestDef RelayStart{PIROX_REQUEST_SESSION, 0, 9, kPiroxFirmwareRelays};
inline constexpr TPiroxRequestDef SetBib{PIROX_REQUEST_SESSION, 0, 10};
inline constexpr TPiroxRequestDef RelayStop{PIROX_REQUEST_SESSION, 0, 11, kPiroxFirmwareRelays};
inline constexpr TPiroxRequestDef SetTarget{PIROX_REQUEST_SESSION, 0, 12};
inline constexpr TPiroxRequestDef Modes{PIROX_REQUEST_MODES, 0, 0};
inline constexpr TPiroxRequestDef Lane{PIROX_REQUEST_LANE, 0, 0};
inline constexpr TPiroxRequestDef RemoveContext{PIROX_REQUEST_CONTEXT, 0, 0};
inline constexpr TPiroxRequestDef KeepAlivePeriod{PIROX_REQUEST_CONTEXT, 0, 1};
inline constexpr TPiroxRequestDef CalibrationPointsCount{PIROX_REQUEST_CALIBRATION, 0, 0};
inline constexpr TPiroxRequestDef CalibrationPoint{PIROX_REQUEST_CALIBRATION, 1, 0};
inline constexpr TPiroxRequestDef AddCalibrationPoint{PIROX_REQUEST_CALIBRATION, 2, 0};
inline constexpr TPiroxRequestDef StoreCalibration{PIROX_REQUEST_CALIBRATION, 3, 0};
inline constexpr TPiroxRequestDef ClearCalibration{PIROX_REQUEST_CALIBRATION, 0xFF, 0};
}  // namespace pirox_requests

// Working modes (request 0x84, the mode number in wIndex).
inline constexpr uint16_t PIROX_MODE_SEND_RAW_DATA = 2;
inline constexpr uint16_t PIROX_MODE_SEND_RESULT = 3;
inline constexpr uint16_t PIROX_MODE_LEGACY_FORMAT = 4;

// Attributes of the data packets the target pushes.
inline constexpr uint8_t PIROX_DATA_RAW = 1;
inline constexpr uint8_t PIROX_DATA_SHOT_BINARY = 2;
inline constexpr uint8_t PIROX_DATA_RAW_MULTIPLE_CAPTURE = 3;
inline constexpr uint8_t PIROX_DATA_SHOT_JSON = 5;
// Attribute of the event packet by which the target announces that it drops the link.
inline constexpr uint8_t PIROX_EVENT_DISCONNECT = 0xF0;

inline constexpr uint32_t kPiroxSessionMemorySize = 0x20000;
inline constexpr uint32_t kPiroxSensorsMax = 16;
// Session pieces are addressed in 256-byte units (wValue = offset div 256).
inline constexpr uint32_t kPiroxSessionOffsetUnit = 256;
inline constexpr uint32_t kPiroxSessionPiece = 1024;
// Over the datagram link an answer is one packet of 10 header bytes plus data and must fit the
// 1024-byte receive buffer: pieces there are the largest multiple of 256 that fits.
inline constexpr uint32_t kPiroxSessionPieceUdp = (TMyUDPSocket::kBufferSize - sizeof(UDP_PACKET_HEADER)) /
                                                  kPiroxSessionOffsetUnit * kPiroxSessionOffsetUnit;
static_assert(kPiroxSessionPieceUdp == 768);
// The largest item area whose pieces the 16-bit offset field can address.
inline constexpr uint32_t kPiroxSessionMaxSize = 0x10000 * kPiroxSessionOffsetUnit;
// The largest item area a session read takes: what fits the session memory after its header.
inline constexpr uint32_t kPiroxSessionReadableSize = kPiroxSessionMemorySize - kPiroxHeaderSize;

// The seven access levels of the target (their keys come from the user's key file).
inline constexpr uint8_t kPiroxAccessLevels[7] = {0x00, 0x40, 0x60, 0x80, 0xC0, 0xE0, 0xF0};

// The target's datagram transport: the datagram link plus a session socket bound to a free local
// port, which receives (and drops) while the link is open. A session socket that could not be
// bound (SessionUdpPort 0) runs no receive thread.
class TVeltoPiroxUdpPhyDevice : public TVeltoUdpPhyDevice {
  public:
    // localAddress (host order, 0 = every local address): where both sockets bind.
    TVeltoPiroxUdpPhyDevice(QObject* owner, TIPAddress address, uint16_t port, uint32_t localAddress = 0);
    ~TVeltoPiroxUdpPhyDevice() override;

    bool Open() override;
    void Close() override;

    uint16_t SessionUdpPort() const { return fSessionUdpPort; }
    TMyUDPSocket& SessionUdp() { return *fSessionUdp; }

  private:
    void SessionUdpRead(TMyUDPSocket& sender, const uint8_t* data, int32_t len, const TNetEndpoint& from);

    uint16_t fSessionUdpPort = 0;
    std::unique_ptr<TMyUDPSocket> fSessionUdp;
};

using TVeltoPiroxDeviceDataEvent = std::function<void(QObject* sender, const uint8_t* data, uint32_t size)>;
using TVeltoShotEvent = std::function<void(QObject* sender, const TVeltoShotInfo& shot)>;

// The electronic target. Create it with CreateDevice<TVeltoPiroxDevice>(nullptr) (or
// CreateChildDevice for a Qt parent that frees it).
class TVeltoPiroxDevice : public TVeltoAT32CommonDevice {
  public:
    explicit TVeltoPiroxDevice(QObject* owner);
    ~TVeltoPiroxDevice() override;

    TVeltoPiroxDeviceDataEvent OnRawData;
    TVeltoPiroxDeviceDataEvent OnRawMultipleCaptureData;
    TVeltoShotEvent OnShot;
    TVeltoNotifyEvent OnDisconnectEvent;

    uint16_t LightBrightness() const { return fLightBrightness; }
    uint16_t Lane() const { return fLane; }
    bool Started() const { return fStarted; }
    bool SendResultEnabled() const { return fSendResultEnabled; }
    bool SendRawDataEnabled() const { return fSendRawDataEnabled; }
    bool GreenSemaphore() const { return fSemaphoreGreen; }
    bool RedSemaphore() const { return fSemaphoreRed; }
    // The local session log. Its memory block is made on first use: a device that is listed but
    // never linked costs no session memory (with it, every forged discovery answer would).
    TPiroxSession& Session();
    // The target's log could not be taken by the last session read: the target announced more
    // than the session memory holds (kPiroxSessionMemorySize, the target's own memory too), so
    // nothing of it was read and the local log is not the target's. Cleared by a read that
    // succeeds and at each connect.
    bool SessionUnreadable() const { return fSessionUnreadable; }

    // address in network byte order.
    bool ConnectToUdp(TIPAddress address, uint16_t port);
    bool ConnectToTcp(TIPAddress address, uint16_t port);
    // Binds and opens the USB transport for a device path. Defined beside the transport in usb/
    // (usb/pirox_usb_connect.cpp), so that this layer never includes the USB code; a program
    // that calls it links quorvalix_usb.
    bool ConnectToUsb(const std::string& path);
    std::string HardwareAddress() const;

    std::string ModelDescription() override { return "VELTO Pirox"; }
    bool CanChangeRegions() override { return false; }
    std::string DeveloperName() override { return "PIROX"; }
    std::string ModelType() override { return "PX-230"; }

    using TVeltoAT32CommonDevice::GetTime;
    using TVeltoAT32CommonDevice::SetTime;
    // The target's clock as a day-count date-time, no time-zone conversion.
    TVeltoStatus GetTime(platform::TDateTime* pTime);
    TVeltoStatus SetTime(platform::TDateTime time);

    TVeltoStatus GetTargetSensors(std::vector<TFPoint>& sensors);
    TVeltoStatus GetTargetPlateAngle(float& angle);
    TVeltoStatus GetTargetSensorsCount(uint16_t& count);
    TVeltoStatus MakeHereIAmSignal();
    TVeltoStatus GetLightBrightness(uint16_t* pLevel);
    TVeltoStatus SetLightBrightness(uint16_t level);
    TVeltoStatus GetSemaphores();
    TVeltoStatus SetSemaphores(bool red, bool green);
    TVeltoStatus Start();
    TVeltoStatus Stop();
    TVeltoStatus ResetWorkingState();
    TVeltoStatus GetSessionInfo(TUserPiroxSessionInfo& info);
    TVeltoStatus StartNewSession(const GUID& uuid, FILETIME time);
    TVeltoStatus GetSaveShotsToSession(uint8_t* pValue);
    TVeltoStatus SetSaveShotsToSession(bool value);
    TVeltoStatus SetMatch(bool newState);
    TVeltoStatus NextPhase();
    TVeltoStatus RelayStart(uint8_t relay);
    TVeltoStatus SetBib(uint16_t bib);
    TVeltoStatus RelayStop();
    TVeltoStatus SetTarget(const std::string& tag, uint32_t distanceMM);
    TVeltoStatus GetModes(uint16_t wIndex, uint16_t& wValue);
    TVeltoStatus SetModes(uint16_t wIndex, uint16_t wValue);
    TVeltoStatus GetSendRawDataEnabled(bool* pState);
    TVeltoStatus SetSendRawData(bool enable);
    TVeltoStatus GetSendResultEnabled(bool* pState);
    TVeltoStatus SetSendResult(bool enable);
    TVeltoStatus GetLegacyFormat(bool& legacyEnabled);
    TVeltoStatus SetLegacyFormat(bool legacyEnable);
    TVeltoStatus GetLane(uint16_t* pValue);
    TVeltoStatus SetLane(uint16_t value);
    TVeltoStatus RemoveContext();
    TVeltoStatus GetKeepAlivePeriodMs(uint16_t& period);
    TVeltoStatus SetKeepAlivePeriodMs(uint16_t period);
    TVeltoStatus Subscribe() { return VR_NOT_SUPPORTED; }
    TVeltoStatus Unsubscribe() { return VR_NOT_SUPPORTED; }

    // Replaces the local session log with the target's log, read in pieces. The local log changes
    // only once the whole log was read; it then holds every byte read, items with a wrong
    // checksum included (the session's BadChecksumCount tells them). A log larger than the
    // session memory is not read at all (a hostile target could announce megabytes and serve
    // them slowly): VR_BUFFER_TOO_SMALL, or VR_FAILED past what the offset field can address,
    // and SessionUnreadable() tells it.
    // Progress of a session read: bytes read so far and the log's size, after each piece.
    using TSessionProgress = std::function<void(uint32_t done, uint32_t total)>;
    TVeltoStatus ReadSession(const TSessionProgress& progress = {});
    // Size of the pieces ReadSession asks for over the bound transport.
    uint32_t SessionPieceSize() const;

    // Calibration.
    TVeltoStatus GetCalibrationPointsCount(uint16_t& count);
    TVeltoStatus GetCalibrationPoint(uint16_t index, TVeltoPiroxCalibrationPoint& point);
    TVeltoStatus AddCalibrationPoint(const TVeltoPiroxCalibrationPoint& point);
    TVeltoStatus StoreCalibration();
    TVeltoStatus ClearCalibration();
    TVeltoStatus GetCalibration(TVeltoPiroxCalibration& calibration);
    TVeltoStatus SetCalibration(const TVeltoPiroxCalibration& calibration);

  protected:
    void ClearStartupInfo() override;
    TVeltoStatus LoadStartupInfo() override;
    void ProcessDataPacket(const uint8_t* data, uint16_t size, uint16_t packetIndex, int8_t status,
                           uint8_t attribute) override;
    void ProcessEventPacket(const uint8_t* data, uint16_t size, uint16_t packetIndex, int8_t status,
                            uint8_t attribute) override;
    void InitDefaults() override;

  private:
    TVeltoStatus ReadSessionChunk(uint8_t* buffer, uint32_t size, uint32_t offset);
    bool Supported(const TPiroxRequestDef& r) const { return fVersionFW >= r.minFirmware; }
    TVeltoStatus Command(const TPiroxRequestDef& r);
    TVeltoStatus Write(const TPiroxRequestDef& r, const void* data, uint32_t size);
    // A read of exactly sizeof(T) bytes: 0 and `out` filled; a negative status unchanged; any
    // other count VR_FAILED with `out` untouched.
    template <class T>
    TVeltoStatus Read(const TPiroxRequestDef& r, T& out);
    TVeltoStatus GetModeFlag(uint16_t mode, bool& field, bool* pState);
    TVeltoStatus SetModeFlag(uint16_t mode, bool& field, bool enable);
    void HandleShot(const std::optional<TVeltoShotInfo>& shot);
    void RaiseData(const TVeltoPiroxDeviceDataEvent& event, const uint8_t* data, uint32_t size);
    static FILETIME Now();

    uint16_t fLightBrightness = 0;
    bool fStarted = false;
    uint16_t fLane = 0;
    bool fSendResultEnabled = true;
    bool fSendRawDataEnabled = false;
    bool fSemaphoreGreen = false;
    bool fSemaphoreRed = false;
    // The local log's identity from the device's creation, and the log once it is first used.
    GUID fSessionUuid{};
    FILETIME fSessionTime{};
    std::unique_ptr<TPiroxSession> fSession;
    bool fSessionUnreadable = false;
};

}  // namespace quorvalix
