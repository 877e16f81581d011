/*
 * Implements the electronic target's logical device and its datagram transport. The transport adds
 * a second socket to the base datagram link. That socket is bound when the transport is built, its
 * reads are dropped, and its thread runs only after a successful bind and open. The device turns
 * each request definition into a vendor request through Command, Write or Read, which refuse a
 * request newer than the firmware without sending it. Setters change their cached fields, and
 * session commands change the lazily created local log, only after the target answers VR_OK.
 * Pushed data and event packets are dispatched by attribute to handlers through CallHandler.
 */
#include "devices/velto_devices_pirox.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "devices/access_keys.h"
#include "platform/call_handler.h"
#include "platform/debug_output.h"

namespace quorvalix {

namespace rq = pirox_requests;

// ---- TVeltoPiroxUdpPhyDevice -------------------------------------------------------------------

TVeltoPiroxUdpPhyDevice::TVeltoPiroxUdpPhyDevice(QObject* owner, TIPAddress address, uint16_t port,
                                                 uint32_t localAddress)
    : TVeltoUdpPhyDevice(owner, address, port, localAddress),
      fSessionUdp(std::make_unique<TMyUDPSocket>("UdpSessionUdp")) {
    // The handler captures this, so the destructor clears it before the socket is freed.
    fSessionUdp->OnRead = [this](TMyUDPSocket& sender, const uint8_t* data, int32_t len,
                                 const TNetEndpoint& from) { SessionUdpRead(sender, data, len, from); };
    // Port 0 lets the system pick a free port, and a return of 0 means the bind succeeded. On
    // failure fSessionUdpPort stays 0, which Open reads as a socket that gets no receive thread.
    if (fSessionUdp->Bind(0, localAddress) == 0) fSessionUdpPort = fSessionUdp->LocalPort();
}

TVeltoPiroxUdpPhyDevice::~TVeltoPiroxUdpPhyDevice() {
    // Being destroyed: nobody is to hear of the close any more.
    OnDisconnect = nullptr;
    // OnDisconnect was cleared just above, so this close raises nothing. The session socket's
    // handler is cleared only after Close, then the socket is freed.
    Close();
    fSessionUdp->OnRead = nullptr;
    fSessionUdp.reset();
}

bool TVeltoPiroxUdpPhyDevice::Open() {
    // The base link opens first, and the session thread starts only if it did. The Started() check
    // keeps a repeated Open from starting the session socket a second time.
    const bool opened = TVeltoUdpPhyDevice::Open();
    // An unbound session socket can receive nothing: no thread for it.
    if (opened && fSessionUdpPort != 0 && !fSessionUdp->Started()) fSessionUdp->Start();
    return opened;
}

void TVeltoPiroxUdpPhyDevice::Close() {
    // A closed link returns at once, so the destructor's Close after an explicit Close does
    // nothing. The session socket is closed before the base socket.
    if (!fOpen) return;
    fSessionUdp->Close();
    TVeltoUdpPhyDevice::Close();
}

void TVeltoPiroxUdpPhyDevice::SessionUdpRead(TMyUDPSocket&, const uint8_t*, int32_t, const TNetEndpoint&) {
    // Nothing tells the target this port; whatever arrives here is dropped.
}

// ---- TVeltoPiroxDevice -------------------------------------------------------------------------

TVeltoPiroxDevice::TVeltoPiroxDevice(QObject* owner)
    : TVeltoAT32CommonDevice(owner), fSessionUuid(platform::CreateGuid()), fSessionTime(Now()) {}

TVeltoPiroxDevice::~TVeltoPiroxDevice() = default;

FILETIME TVeltoPiroxDevice::Now() {
    // The local wall-clock digits stored as if they were UTC, as the target's log keeps them.
    return platform::LocalFileTimeNow();
}

void TVeltoPiroxDevice::InitDefaults() {
    TVeltoAT32CommonDevice::InitDefaults();
    // The target's access-level keys are the user's secret: they come from the key file, never
    // from the program.
    const TAccessKeysLoad load = LoadAccessKeys();
    if (load.error) platform::DebugOutput("TVeltoPiroxDevice: access keys not loaded: " + *load.error);
    // The keys are handed on even when the load reported an error; in that case whatever load.keys
    // holds is installed.
    LoadAccessLevelKeys(load.keys);
    OnRawData = nullptr;
    OnShot = nullptr;
    fSerialNum.Clear();
    fStarted = false;
    fSendResultEnabled = true;
    fSendRawDataEnabled = false;
    OnDisconnectEvent = nullptr;
    // This device's startup reset leaves the access level alone, so a new device has the lowest
    // value until a level is granted, and keeps a granted level across reconnections.
    fAccessLevel = 0;
    // A new log: its identity now, its memory block when it is first used.
    fSessionUuid = platform::CreateGuid();
    fSessionTime = Now();
    // The old log is dropped here; the next Session() call builds a new one from the identity set
    // just above.
    fSession.reset();
}

TPiroxSession& TVeltoPiroxDevice::Session() {
    // The identity comes from construction or the last InitDefaults, not from the target;
    // ReadSession and StartNewSession replace it later.
    if (!fSession)
        fSession = std::make_unique<TPiroxSession>(kPiroxSessionMemorySize, fSessionUuid, fSessionTime);
    return *fSession;
}

void TVeltoPiroxDevice::ClearStartupInfo() {
    // Replaces the inherited reset on purpose: versions, access level and the identity read by
    // the base survive it.
    fSerialNum.Clear();
    fStarted = false;
    // A log not made yet is inactive already.
    if (fSession) fSession->SetActive(false);
    fSessionUnreadable = false;
    fSendResultEnabled = true;
    fSendRawDataEnabled = false;
    fSemaphoreGreen = false;
    fSemaphoreRed = false;
}

TVeltoStatus TVeltoPiroxDevice::LoadStartupInfo() {
    // The steps run in this order, and GetSaveShotsToSession creates the local log through
    // Session() when its read succeeds. The statuses of steps that are not link failures are
    // discarded, so the result is either VR_OK or the first link failure.
    const std::array<std::function<TVeltoStatus()>, 6> steps{
        [this] { return TVeltoAT32CommonDevice::LoadStartupInfo(); },
        [this] { return GetLane(nullptr); },
        [this] { return GetLightBrightness(nullptr); },
        [this] { return GetSemaphores(); },
        [this] { return GetSaveShotsToSession(nullptr); },
        [this] { return ReadSession(); },
    };
    // A device failure of one step (old firmware, a refused read) does not stop the others; a
    // failure of the link does.
    for (const auto& step : steps)
        if (TVeltoStatus status = step(); IsLinkFailure(status)) return status;
    return VR_OK;
}

// ---- Connecting ------------------------------------------------------------------------------

bool TVeltoPiroxDevice::ConnectToUdp(TIPAddress address, uint16_t port) {
    ConnectTo(new TVeltoPiroxUdpPhyDevice(this, address, port));  // owned by this device
    // A failed Open is followed by Disconnect before false is returned, so a caller can try again
    // with another address.
    if (Open()) return true;
    Disconnect();
    return false;
}

bool TVeltoPiroxDevice::ConnectToTcp(TIPAddress address, uint16_t port) {
    // Apart from the transport type this matches ConnectToUdp. The stream transport's own Open
    // only starts the connect, and its outcome comes later as OnConnect or OnConnectTimeout.
    ConnectTo(new TVeltoTcpPhyDevice(this, address, port));  // owned by this device
    if (Open()) return true;
    Disconnect();
    return false;
}

std::string TVeltoPiroxDevice::HardwareAddress() const {
    // Gives an empty string while no transport is bound.
    return fPhy ? fPhy->HardwareAddress() : std::string();
}

// ---- Request helpers -------------------------------------------------------------------------

TVeltoStatus TVeltoPiroxDevice::Command(const TPiroxRequestDef& r) {
    if (!Supported(r)) return VR_NOT_SUPPORTED;
    // A bare request with no data stage; the firmware gate above applies before anything is sent.
    return VendorRequest(r.bRequest, r.wValue, r.wIndex);
}

TVeltoStatus TVeltoPiroxDevice::Write(const TPiroxRequestDef& r, const void* data, uint32_t size) {
    if (!Supported(r)) return VR_NOT_SUPPORTED;
    return VendorRequestWrite(data, size, r.bRequest, r.wValue, r.wIndex);
}

template <class T>
TVeltoStatus TVeltoPiroxDevice::Read(const TPiroxRequestDef& r, T& out) {
    if (!Supported(r)) return VR_NOT_SUPPORTED;
    // The answer is read into a zeroed temporary, so `out` changes only on an exact-size answer.
    // For example, a uint16_t read answered with 1 byte gives status 1, which is not 2, so the
    // result is VR_FAILED and `out` keeps its value.
    T answer{};
    const TVeltoStatus status = VendorRequestRead(&answer, sizeof(T), r.bRequest, r.wValue, r.wIndex);
    if (status < 0) return status;
    // A short or empty answer is a failure, never a success with stale data.
    if (status != TVeltoStatus(sizeof(T))) return VR_FAILED;
    out = answer;
    return VR_OK;
}

// ---- Time ------------------------------------------------------------------------------------

TVeltoStatus TVeltoPiroxDevice::GetTime(platform::TDateTime* pTime) {
    FILETIME ft;
    // Calls the base FILETIME overload. pTime may be null when only the status is wanted.
    const TVeltoStatus status = GetTime(ft);
    if (status == VR_OK && pTime) *pTime = platform::FileTimeToDateTime(ft);
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetTime(platform::TDateTime time) {
    return SetTime(platform::DateTimeToFileTime(time));
}

// ---- Geometry, light, lane -------------------------------------------------------------------

TVeltoStatus TVeltoPiroxDevice::GetTargetSensors(std::vector<TFPoint>& sensors) {
    // The buffer starts as 16 zeroed points, and the request carries no firmware gate.
    sensors.assign(kPiroxSensorsMax, TFPoint{});
    const TVeltoStatus status =
        VendorRequestRead(sensors.data(), uint32_t(sensors.size() * sizeof(TFPoint)),
                          rq::TargetSensors.bRequest, rq::TargetSensors.wValue, rq::TargetSensors.wIndex);
    if (status < 0) {
        sensors.clear();
        return status;
    }
    // The point count is derived from the byte count, and a trailing partial point is dropped by
    // the integer division. For example, an answer of 3·sizeof(TFPoint)+2 bytes leaves three
    // points. The success result is VR_OK rather than the byte count.
    sensors.resize(std::min<size_t>(size_t(status) / sizeof(TFPoint), kPiroxSensorsMax));
    return VR_OK;
}

TVeltoStatus TVeltoPiroxDevice::GetTargetPlateAngle(float& angle) {
    return Read(rq::TargetPlateAngle, angle);
}

TVeltoStatus TVeltoPiroxDevice::GetTargetSensorsCount(uint16_t& count) {
    return Read(rq::TargetSensorsCount, count);
}

TVeltoStatus TVeltoPiroxDevice::MakeHereIAmSignal() {
    return Command(rq::HereIAm);
}

TVeltoStatus TVeltoPiroxDevice::GetLightBrightness(uint16_t* pLevel) {
    // Reads straight into the cache, which Read overwrites only on an exact-size answer.
    const TVeltoStatus status = Read(rq::LightBrightness, fLightBrightness);
    if (status == VR_OK && pLevel) *pLevel = fLightBrightness;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetLightBrightness(uint16_t level) {
    const TVeltoStatus status = Command(rq::LightBrightness.Value(level));
    if (status == VR_OK) fLightBrightness = level;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::GetLane(uint16_t* pValue) {
    const TVeltoStatus status = Read(rq::Lane, fLane);
    if (status == VR_OK && pValue) *pValue = fLane;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetLane(uint16_t value) {
    const TVeltoStatus status = Command(rq::Lane.Value(value));
    if (status == VR_OK) fLane = value;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::GetSemaphores() {
    // Below firmware 8 both cached lamps are cleared, so they never show a state left from an
    // earlier target.
    if (!Supported(rq::Semaphores)) {
        fSemaphoreGreen = fSemaphoreRed = false;
        return VR_NOT_SUPPORTED;
    }
    std::array<uint8_t, 2> lamps{};
    const TVeltoStatus status = Read(rq::Semaphores, lamps);
    if (status == VR_OK) {
        // Byte 0 of the answer is the green lamp and byte 1 is the red lamp; any nonzero byte
        // means lit.
        fSemaphoreGreen = lamps[0] != 0;
        fSemaphoreRed = lamps[1] != 0;
    }
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetSemaphores(bool red, bool green) {
    // Red sets bit 8 and green sets bit 0. For example, red alone gives 0x0100, green alone
    // 0x0001, and both 0x0101.
    const TVeltoStatus status = Command(rq::Semaphores.Value(uint16_t((red ? 0x100 : 0) | (green ? 1 : 0))));
    if (status == VR_OK) {
        fSemaphoreRed = red;
        fSemaphoreGreen = green;
    }
    return status;
}

// ---- Start, stop, modes, keep-alive ----------------------------------------------------------

TVeltoStatus TVeltoPiroxDevice::Start() {
    const TVeltoStatus status = Command(rq::Start);
    if (status == VR_OK) fStarted = true;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::Stop() {
    const TVeltoStatus status = Command(rq::Stop);
    if (status == VR_OK) fStarted = false;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::ResetWorkingState() {
    // The reset is the Stop request with wValue 0xFFFF. Only after the target accepts it is the
    // local startup state cleared.
    const TVeltoStatus status = Command(rq::ResetWorkingState);
    if (status == VR_OK) ClearStartupInfo();
    return status;
}

TVeltoStatus TVeltoPiroxDevice::GetModes(uint16_t wIndex, uint16_t& wValue) {
    // The mode number travels in wIndex and the mode's value in wValue.
    return Read(rq::Modes.Index(wIndex), wValue);
}

TVeltoStatus TVeltoPiroxDevice::SetModes(uint16_t wIndex, uint16_t wValue) {
    return Command(rq::Modes.Index(wIndex).Value(wValue));
}

TVeltoStatus TVeltoPiroxDevice::GetModeFlag(uint16_t mode, bool& field, bool* pState) {
    uint16_t value = 0;
    const TVeltoStatus status = GetModes(mode, value);
    if (status == VR_OK) {
        // Any nonzero mode value counts as enabled.
        field = value != 0;
        if (pState) *pState = field;
    }
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetModeFlag(uint16_t mode, bool& field, bool enable) {
    const TVeltoStatus status = SetModes(mode, enable ? 1 : 0);
    if (status == VR_OK) field = enable;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::GetSendRawDataEnabled(bool* pState) {
    return GetModeFlag(PIROX_MODE_SEND_RAW_DATA, fSendRawDataEnabled, pState);
}
TVeltoStatus TVeltoPiroxDevice::SetSendRawData(bool enable) {
    return SetModeFlag(PIROX_MODE_SEND_RAW_DATA, fSendRawDataEnabled, enable);
}
TVeltoStatus TVeltoPiroxDevice::GetSendResultEnabled(bool* pState) {
    return GetModeFlag(PIROX_MODE_SEND_RESULT, fSendResultEnabled, pState);
}
TVeltoStatus TVeltoPiroxDevice::SetSendResult(bool enable) {
    return SetModeFlag(PIROX_MODE_SEND_RESULT, fSendResultEnabled, enable);
}

TVeltoStatus TVeltoPiroxDevice::GetLegacyFormat(bool& legacyEnabled) {
    // Firmware before the switch knows only the legacy format.
    if (fVersionFW < kPiroxFirmwareRelays) {
        legacyEnabled = true;
        return VR_OK;
    }
    bool value = false;
    const TVeltoStatus status = GetModeFlag(PIROX_MODE_LEGACY_FORMAT, value, nullptr);
    if (status == VR_OK) legacyEnabled = value;
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetLegacyFormat(bool legacyEnable) {
    // No cached flag exists for this mode, so nothing local changes on success.
    if (fVersionFW < kPiroxFirmwareRelays) return VR_NOT_SUPPORTED;
    return SetModes(PIROX_MODE_LEGACY_FORMAT, legacyEnable ? 1 : 0);
}

TVeltoStatus TVeltoPiroxDevice::RemoveContext() {
    return Command(rq::RemoveContext);
}

TVeltoStatus TVeltoPiroxDevice::GetKeepAlivePeriodMs(uint16_t& period) {
    return Read(rq::KeepAlivePeriod, period);
}

TVeltoStatus TVeltoPiroxDevice::SetKeepAlivePeriodMs(uint16_t period) {
    return Command(rq::KeepAlivePeriod.Value(period));
}

// ---- Session ---------------------------------------------------------------------------------
// Each command is mirrored into the local log only after the target accepted it; the log's own
// outcome (a full log) is not the command's.

TVeltoStatus TVeltoPiroxDevice::GetSessionInfo(TUserPiroxSessionInfo& info) {
    // The info is zeroed first because Read leaves its target untouched on failure, so a failed
    // call hands back no earlier values.
    info = TUserPiroxSessionInfo{};
    return Read(rq::SessionInfo, info);
}

TVeltoStatus TVeltoPiroxDevice::StartNewSession(const GUID& uuid, FILETIME time) {
    const TVeltoStatus status = Write(rq::StartNewSession, &uuid, sizeof uuid);
    // The local log starts with the caller's uuid and time, not with the identity kept in
    // fSessionUuid.
    if (status == VR_OK) Session().StartNew(uuid, time);
    return status;
}

TVeltoStatus TVeltoPiroxDevice::GetSaveShotsToSession(uint8_t* pValue) {
    uint8_t value = 0;
    const TVeltoStatus status = Read(rq::SaveShotsToSession, value);
    if (status == VR_OK) {
        // On success this creates the local log if it does not exist yet, and its active flag
        // follows the target's.
        Session().SetActive(value != 0);
        if (pValue) *pValue = value;
    }
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetSaveShotsToSession(bool value) {
    const TVeltoStatus status = Command(rq::SaveShotsToSession.Value(value ? 1 : 0));
    if (status == VR_OK) Session().SetActive(value);
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetMatch(bool newState) {
    const TVeltoStatus status = Command(rq::SetMatch.Value(newState ? 1 : 0));
    if (status == VR_OK) Session().SetMatch(newState, Now());
    return status;
}

TVeltoStatus TVeltoPiroxDevice::NextPhase() {
    const TVeltoStatus status = Command(rq::NextPhase);
    if (status == VR_OK) Session().NextPhase(Now());
    return status;
}

TVeltoStatus TVeltoPiroxDevice::RelayStart(uint8_t relay) {
    const TVeltoStatus status = Command(rq::RelayStart.Value(relay));
    if (status == VR_OK) Session().RelayStart(Now(), relay);
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetBib(uint16_t bib) {
    const TVeltoStatus status = Command(rq::SetBib.Value(bib));
    if (status == VR_OK) Session().SetBib(Now(), bib);
    return status;
}

TVeltoStatus TVeltoPiroxDevice::RelayStop() {
    const TVeltoStatus status = Command(rq::RelayStop);
    if (status == VR_OK) {
        Session().RelayStop(Now());
        // An accepted relay stop also clears the started flag, the same way an accepted Stop does.
        fStarted = false;
    }
    return status;
}

TVeltoStatus TVeltoPiroxDevice::SetTarget(const std::string& tag, uint32_t distanceMM) {
    // The target receives the record built from the tag and distance, while the local log keeps
    // the tag and distance themselves.
    const TPiroxTargetRecord record = MakeTargetRecord(tag, distanceMM);
    const TVeltoStatus status = Write(rq::SetTarget, &record, sizeof record);
    if (status == VR_OK) Session().SetTarget(tag, distanceMM, Now());
    return status;
}

TVeltoStatus TVeltoPiroxDevice::ReadSessionChunk(uint8_t* buffer, uint32_t size, uint32_t offset) {
    // The byte offset becomes a count of 256-byte units, so an offset that is not a multiple of
    // 256 is truncated. For example, offset 1536 is sent as wValue 6. ReadSession's pieces of 768
    // or 1024 bytes keep every offset exact.
    const TPiroxRequestDef r = rq::SessionChunk.Value(uint16_t(offset / kPiroxSessionOffsetUnit));
    if (!Supported(r)) return VR_NOT_SUPPORTED;
    return VendorRequestRead(buffer, size, r.bRequest, r.wValue, r.wIndex);
}

uint32_t TVeltoPiroxDevice::SessionPieceSize() const {
    // Datagram links use 768-byte pieces so that each answer fits one receive buffer; every other
    // connection type uses 1024.
    return ConnectionType() == TVeltoDeviceConnectionType::ConnectionTypeUdp ? kPiroxSessionPieceUdp
                                                                             : kPiroxSessionPiece;
}

TVeltoStatus TVeltoPiroxDevice::ReadSession(const TSessionProgress& progress) {
    if (!Supported(rq::SessionChunk)) return VR_NOT_SUPPORTED;
    TUserPiroxSessionInfo info;
    const TVeltoStatus infoStatus = GetSessionInfo(info);
    if (infoStatus < 0) return infoStatus;
    // An empty log returns without reading, and it leaves both the local log and SessionUnreadable
    // as they were.
    if (info.Size == 0) return infoStatus;
    // A larger log is none this target could hold. Reading it would let a target that announces
    // megabytes and serves them slowly hold the link (and a connect, which reads the log) for
    // hours: it is not read at all.
    if (info.Size > kPiroxSessionReadableSize) {
        fSessionUnreadable = true;
        platform::DebugOutput("TVeltoPiroxDevice: the target's session log of " + std::to_string(info.Size) +
                              " bytes exceeds the session memory; not read");
        // Past what the offset field can address, it is no log at all.
        return info.Size > kPiroxSessionMaxSize ? VR_FAILED : VR_BUFFER_TOO_SMALL;
    }

    // The buffer is laid out as a session header followed by the item area, and the target's bytes
    // go directly after the header.
    std::vector<uint8_t> buffer(kPiroxHeaderSize + size_t(info.Size));
    TPiroxSessionHeader header;
    std::memcpy(header.id, kPiroxSessionId, sizeof header.id);
    // The header takes the target's uuid and time, so the loaded log keeps the target's identity.
    header.uuid = info.uuid;
    header.Time = info.Time;
    std::memcpy(buffer.data(), &header, sizeof header);

    const uint32_t piece = SessionPieceSize();
    // Worked example for a 2000-byte log over datagrams: pieces of 768, 768 and 464 bytes at
    // offsets 0, 768 and 1536 (wValue 0, 3, 6). Over other links the pieces are 1024 and 976.
    for (uint32_t offset = 0; offset < info.Size;) {
        const uint32_t n = std::min(piece, info.Size - offset);
        const TVeltoStatus status = ReadSessionChunk(buffer.data() + kPiroxHeaderSize + offset, n, offset);
        if (status < 0) return status;
        // A short piece ends the read with VR_FAILED, and the local log is left untouched because
        // LoadBinary has not run yet.
        if (uint32_t(status) != n) return VR_FAILED;
        offset += n;
        // The progress callback is optional and receives the running byte count after each piece.
        if (progress) progress(offset, info.Size);
    }
    // What the target sent is its log, damaged items included: the export shows them marked.
    Session().LoadBinary(buffer);
    fSessionUnreadable = false;
    return VR_OK;
}

// ---- Calibration -----------------------------------------------------------------------------

TVeltoStatus TVeltoPiroxDevice::GetCalibrationPointsCount(uint16_t& count) {
    return Read(rq::CalibrationPointsCount, count);
}

TVeltoStatus TVeltoPiroxDevice::GetCalibrationPoint(uint16_t index, TVeltoPiroxCalibrationPoint& point) {
    return Read(rq::CalibrationPoint.Index(index), point);
}

TVeltoStatus TVeltoPiroxDevice::AddCalibrationPoint(const TVeltoPiroxCalibrationPoint& point) {
    return Write(rq::AddCalibrationPoint, &point, sizeof point);
}

TVeltoStatus TVeltoPiroxDevice::StoreCalibration() {
    return Command(rq::StoreCalibration);
}
TVeltoStatus TVeltoPiroxDevice::ClearCalibration() {
    return Command(rq::ClearCalibration);
}

TVeltoStatus TVeltoPiroxDevice::GetCalibration(TVeltoPiroxCalibration& calibration) {
    uint16_t count = 0;
    if (TVeltoStatus status = GetCalibrationPointsCount(count); status != VR_OK) return status;
    // Every point is read before the calibration is touched, so any failure leaves it as it was. A
    // count of 0 yields an empty calibration.
    std::vector<TVeltoPiroxCalibrationPoint> points(count);
    for (uint16_t i = 0; i < count; ++i)
        if (TVeltoStatus status = GetCalibrationPoint(i, points[i]); status != VR_OK) return status;
    calibration.Clear();
    calibration.SetPoints(points);
    return VR_OK;
}

TVeltoStatus TVeltoPiroxDevice::SetCalibration(const TVeltoPiroxCalibration& calibration) {
    // The target is cleared first, so a failure partway leaves it cleared or partly filled and
    // never stored. On success the result is StoreCalibration's status.
    if (TVeltoStatus status = ClearCalibration(); status != VR_OK) return status;
    for (const auto& point : calibration.Points()) {
        const TVeltoStatus status = AddCalibrationPoint(point);
        // A write answered with data was not plainly accepted either: never store after it.
        if (status != VR_OK) return status < 0 ? status : VR_FAILED;
    }
    return StoreCalibration();
}

// ---- Pushed packets --------------------------------------------------------------------------

void TVeltoPiroxDevice::RaiseData(const TVeltoPiroxDeviceDataEvent& event, const uint8_t* data,
                                  uint32_t size) {
    // Pushed raw data goes through CallHandler, the same way the shot and disconnect handlers are
    // called below.
    platform::CallHandler("TVeltoPiroxDevice: data handler", event, this, data, size);
}

void TVeltoPiroxDevice::HandleShot(const std::optional<TVeltoShotInfo>& shot) {
    // Missing or invalid decoded shots are dropped silently.
    if (!shot || !shot->Valid) return;
    // The shot is added only to a log that already exists and is active. Using fSession rather
    // than Session() avoids creating a log here.
    if (fSession && fSession->Active()) fSession->AddShot(*shot);
    platform::CallHandler("TVeltoPiroxDevice: shot handler", OnShot, this, *shot);
}

void TVeltoPiroxDevice::ProcessDataPacket(const uint8_t* data, uint16_t size, uint16_t, int8_t,
                                          uint8_t attribute) {
    // A null pointer gives an empty span, so the decoders see no bytes. The raw-data handlers
    // still receive the pointer and size unchanged. packetIndex and status are unused, and unknown
    // attributes are ignored.
    const std::span<const uint8_t> bytes(data, data ? size : 0);
    switch (attribute) {
        case PIROX_DATA_RAW:
            RaiseData(OnRawData, data, size);
            break;
        case PIROX_DATA_SHOT_BINARY:
            HandleShot(DecodeBinaryShot(bytes));
            break;
        case PIROX_DATA_RAW_MULTIPLE_CAPTURE:
            RaiseData(OnRawMultipleCaptureData, data, size);
            break;
        case PIROX_DATA_SHOT_JSON:
            // The JSON decoder is handed the current local time along with the bytes.
            HandleShot(DecodeJsonShot(bytes, platform::GetLocalTime()));
            break;
        default:
            break;
    }
}

void TVeltoPiroxDevice::ProcessEventPacket(const uint8_t*, uint16_t, uint16_t, int8_t, uint8_t attribute) {
    // Every event attribute other than the disconnect announcement is ignored.
    if (attribute != PIROX_EVENT_DISCONNECT) return;
    // An exception must not unwind through the socket notification that delivered the packet.
    platform::CallHandler("TVeltoPiroxDevice: disconnect-event handler", OnDisconnectEvent, this);
}

}  // namespace quorvalix
