// The electronic target's own requests as pirox-sim answers them: lane, brightness, blink,
// semaphores, start and stop, modes, keep-alive, geometry, calibration, and a session log kept in
// the session item format and served in pieces; plus pushed shots (binary records or JSON
// objects, at a rate or on command), raw data, and the disconnect event before the links drop.
//
// Control commands, one per line on standard input (control.cpp picks the target): "shot [X Y]",
// "shot-json [X Y]", "miss", "miss-json", "raw [N]", "disconnect", and the session commands a range
// operator's console would give the target: "match", "sighting", "phase", "relay N", "relay-stop",
// "target TAG [MM]". Each target keeps its own state (TSimTarget::pirox); a handler serves the
// target its request reached.

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "devices/pirox_calibration.h"
#include "devices/pirox_session.h"
#include "devices/velto_devices_pirox.h"
#include "platform/guid.h"
#include "platform/win_time.h"
#include "tools/sim/sim_core.h"

namespace quorvalix::sim {
namespace {

namespace rq = pirox_requests;

TPiroxState& Sim(const TSimRequest& r) {
    return r.target->pirox;
}

TPiroxSession& SessionLog(const TSimRequest& r) {
    return SessionLog(r.target->pirox);
}

// Every session command the target takes (its own console's too) counts.
void SessionCommandTaken(TSimTarget& t) {
    ++t.pirox.sessionCommands;
}

bool FirmwareAtLeast(const TSimRequest& r, uint16_t version) {
    return r.target->versionFW >= version;
}

TSimAnswer Refused(int8_t status, const std::string& note) {
    TSimAnswer a = TSimAnswer::Status(status);
    a.note = note;
    return a;
}

TSimAnswer TooOld(const TSimRequest& r) {
    return Refused(int8_t(VR_NOT_SUPPORTED), "firmware " + std::to_string(r.target->versionFW) + " lacks it");
}

// A read answered with a record: the host must ask for exactly its size.
template <class T>
TSimAnswer Exact(const TSimRequest& r, const T& record) {
    if (r.header.wLength != sizeof(T))
        return Refused(-1, "read of " + std::to_string(r.header.wLength) + " bytes, expected " +
                               std::to_string(sizeof(T)));
    return TSimAnswer::Record(record);
}

TSimAnswer Noted(const std::string& note) {
    TSimAnswer a;
    a.note = note;
    return a;
}

// A session command's outcome: the log's own status (a full log answers -14).
TSimAnswer LogStatus(const TSimRequest& r, int16_t status, const std::string& note) {
    SessionCommandTaken(*r.target);
    TSimAnswer a = TSimAnswer::Status(int8_t(status));
    a.note = note;
    return a;
}

platform::FILETIME Now() {
    return platform::LocalFileTimeNow();
}

// ---- Light, lane, blink, semaphores, start and stop ----------------------------------------------

const TSimHandlerRegistration kHereIAm{PIROX_REQUEST_HERE_I_AM, -1, "MakeHereIAmSignal",
                                       [](const TSimRequest& r) {
                                           LogLine(*r.target, {{"event", "blink"}});
                                           return Noted("blinking");
                                       }};

const TSimHandlerRegistration kLane{PIROX_REQUEST_LANE, -1, "Lane", [](const TSimRequest& r) {
                                        if (r.header.IsInput()) return Exact(r, Sim(r).lane);
                                        Sim(r).lane = r.header.wValue;
                                        return Noted("lane " + std::to_string(Sim(r).lane));
                                    }};

const TSimHandlerRegistration kBrightness{PIROX_REQUEST_BRIGHTNESS, -1, "LightBrightness",
                                          [](const TSimRequest& r) {
                                              if (r.header.IsInput()) return Exact(r, Sim(r).brightness);
                                              Sim(r).brightness = r.header.wValue;
                                              return Noted("brightness " + std::to_string(Sim(r).brightness));
                                          }};

const TSimHandlerRegistration kSemaphores{
    PIROX_REQUEST_SEMAPHORES, -1, "Semaphores", [](const TSimRequest& r) {
        if (!FirmwareAtLeast(r, kPiroxFirmwareSemaphores)) return TooOld(r);
        if (r.header.IsInput())
            return Exact(r, std::array<uint8_t, 2>{uint8_t(Sim(r).green), uint8_t(Sim(r).red)});
        Sim(r).green = (r.header.wValue & 0xFF) != 0;
        Sim(r).red = (r.header.wValue >> 8) != 0;
        return Noted(std::string("green ") + (Sim(r).green ? "on" : "off") + ", red " +
                     (Sim(r).red ? "on" : "off"));
    }};

const TSimHandlerRegistration kStart{PIROX_REQUEST_START, -1, "Start", [](const TSimRequest& r) {
                                         Sim(r).started = true;
                                         return Noted("started");
                                     }};

const TSimHandlerRegistration kStop{PIROX_REQUEST_STOP, -1, "Stop", [](const TSimRequest& r) {
                                        Sim(r).started = false;
                                        if (r.header.wValue != rq::ResetWorkingState.wValue)
                                            return Noted("stopped");
                                        Sim(r).green = Sim(r).red = false;
                                        Sim(r).modes[PIROX_MODE_SEND_RAW_DATA] = 0;
                                        Sim(r).modes[PIROX_MODE_SEND_RESULT] = 1;
                                        SessionLog(r).SetActive(false);
                                        return Noted("working state reset");
                                    }};

// ---- Modes, keep-alive, geometry -----------------------------------------------------------------

const TSimHandlerRegistration kModes{
    PIROX_REQUEST_MODES, -1, "Modes", [](const TSimRequest& r) {
        const uint16_t mode = r.header.wIndex;
        if (mode == PIROX_MODE_LEGACY_FORMAT && !FirmwareAtLeast(r, kPiroxFirmwareRelays)) return TooOld(r);
        auto it = Sim(r).modes.find(mode);
        if (it == Sim(r).modes.end()) return Refused(-1, "no mode " + std::to_string(mode));
        if (r.header.IsInput()) return Exact(r, it->second);
        it->second = r.header.wValue;
        return Noted("mode " + std::to_string(mode) + " = " + std::to_string(it->second));
    }};

const TSimHandlerRegistration kRemoveContext{PIROX_REQUEST_CONTEXT, 0, "RemoveContext",
                                             [](const TSimRequest&) { return Noted("context removed"); }};

const TSimHandlerRegistration kKeepAlive{
    PIROX_REQUEST_CONTEXT, 1, "KeepAlivePeriod", [](const TSimRequest& r) {
        if (r.header.IsInput()) return Exact(r, Sim(r).keepAliveMs);
        Sim(r).keepAliveMs = r.header.wValue;
        return Noted("keep-alive " + std::to_string(Sim(r).keepAliveMs) + " ms");
    }};

const TSimHandlerRegistration kSensors{PIROX_REQUEST_GEOMETRY, 0, "GetTargetSensors",
                                       [](const TSimRequest& r) {
                                           if (r.header.wLength != kPiroxSensorsMax * sizeof(TFPoint))
                                               return Refused(-1, "sensors are read 128 bytes at once");
                                           TSimAnswer a;
                                           a.data.resize(Sim(r).sensors.size() * sizeof(TFPoint));
                                           std::memcpy(a.data.data(), Sim(r).sensors.data(), a.data.size());
                                           // The datagram link takes only the whole asked length: the unused
                                           // places are zero points.
                                           if (r.link == TSimLinkKind::Udp)
                                               a.data.resize(r.header.wLength, 0);
                                           return a;
                                       }};

const TSimHandlerRegistration kPlateAngle{PIROX_REQUEST_GEOMETRY, 1, "GetTargetPlateAngle",
                                          [](const TSimRequest& r) { return Exact(r, Sim(r).plateAngle); }};

const TSimHandlerRegistration kSensorsCount{
    PIROX_REQUEST_GEOMETRY, 2, "GetTargetSensorsCount",
    [](const TSimRequest& r) { return Exact(r, uint16_t(Sim(r).sensors.size())); }};

// ---- Calibration ---------------------------------------------------------------------------------

const TSimHandlerRegistration kCalibration{
    PIROX_REQUEST_CALIBRATION, -1, "Calibration", [](const TSimRequest& r) {
        auto& points = Sim(r).calibration;
        switch (r.header.wValue) {
            case 0:
                return Exact(r, uint16_t(points.size()));
            case 1:
                if (r.header.wIndex >= points.size())
                    return Refused(-1, "no point " + std::to_string(r.header.wIndex));
                return Exact(r, points[r.header.wIndex]);
            case 2: {
                TVeltoPiroxCalibrationPoint p;
                if (r.data.size() != sizeof p) return Refused(-1, "point of wrong length");
                std::memcpy(&p, r.data.data(), sizeof p);
                points.push_back(p);
                return Noted("point " + std::to_string(points.size()) + ": " + p.InfoStr());
            }
            case 3:
                Sim(r).storedCalibration = points;
                LogLine(*r.target, {{"event", "calibration stored"}, {"points", points.size()}});
                return Noted("stored " + std::to_string(points.size()) + " points");
            case 0xFF:
                points.clear();
                return Noted("cleared");
            default:
                return Refused(int8_t(VR_NOT_SUPPORTED), "unknown calibration operation");
        }
    }};

// ---- Session ---------------------------------------------------------------------------------

uint32_t ReportedLogSize(const TSimRequest& r) {
    return Sim(r).reportedLogSize.value_or(SessionLog(r).BinarySize());
}

const TSimHandlerRegistration kSessionInfo{
    PIROX_REQUEST_SESSION, 0, "GetSessionInfo", [](const TSimRequest& r) {
        return Exact(r,
                     TUserPiroxSessionInfo{SessionLog(r).Uuid(), SessionLog(r).Time(), ReportedLogSize(r)});
    }};

const TSimHandlerRegistration kStartNewSession{
    PIROX_REQUEST_SESSION, 1, "StartNewSession", [](const TSimRequest& r) {
        GUID uuid;
        if (r.data.size() != sizeof uuid) return Refused(-1, "session id of wrong length");
        std::memcpy(&uuid, r.data.data(), sizeof uuid);
        SessionLog(r).StartNew(uuid, Now());
        SessionCommandTaken(*r.target);
        return Noted("new session " + platform::GuidToString(uuid));
    }};

const TSimHandlerRegistration kSessionChunk{
    PIROX_REQUEST_SESSION, 2, "ReadSessionChunk", [](const TSimRequest& r) {
        if (!FirmwareAtLeast(r, kPiroxFirmwareRelays)) return TooOld(r);
        const uint32_t offset = uint32_t(r.header.wValue) * kPiroxSessionOffsetUnit;
        if (offset >= ReportedLogSize(r)) return Refused(-1, "offset beyond the log");
        TSimAnswer a;
        a.data.assign(r.header.wLength, 0xFF);
        const uint32_t stored = SessionLog(r).GetBinaryData(a.data, offset);
        // An announced log longer than the memory goes on as erased memory (0xFF bytes).
        a.data.resize(std::max(stored, std::min<uint32_t>(r.header.wLength, ReportedLogSize(r) - offset)));
        a.note = "piece at " + std::to_string(offset);
        return a;
    }};

const TSimHandlerRegistration kSaveShots{
    PIROX_REQUEST_SESSION, 3, "SaveShotsToSession", [](const TSimRequest& r) {
        if (r.header.IsInput()) return Exact(r, uint8_t(SessionLog(r).Active()));
        SessionLog(r).SetActive(r.header.wValue != 0);
        SessionCommandTaken(*r.target);
        return Noted(std::string("saving shots ") + (SessionLog(r).Active() ? "on" : "off"));
    }};

const TSimHandlerRegistration kSetMatch{PIROX_REQUEST_SESSION, 7, "SetMatch", [](const TSimRequest& r) {
                                            return LogStatus(
                                                r, SessionLog(r).SetMatch(r.header.wValue != 0, Now()),
                                                r.header.wValue ? "match" : "sighting");
                                        }};

const TSimHandlerRegistration kNextPhase{PIROX_REQUEST_SESSION, 8, "NextPhase", [](const TSimRequest& r) {
                                             return LogStatus(
                                                 r, SessionLog(r).NextPhase(Now()),
                                                 "phase " + std::to_string(SessionLog(r).CurrentPhase() + 1));
                                         }};

const TSimHandlerRegistration kRelayStart{
    PIROX_REQUEST_SESSION, 9, "RelayStart", [](const TSimRequest& r) {
        if (!FirmwareAtLeast(r, kPiroxFirmwareRelays)) return TooOld(r);
        return LogStatus(r, SessionLog(r).RelayStart(Now(), uint8_t(r.header.wValue)),
                         "relay " + std::to_string(r.header.wValue));
    }};

const TSimHandlerRegistration kSetBib{PIROX_REQUEST_SESSION, 10, "SetBib", [](const TSimRequest& r) {
                                          return LogStatus(r, SessionLog(r).SetBib(Now(), r.header.wValue),
                                                           "bib " + std::to_string(r.header.wValue));
                                      }};

const TSimHandlerRegistration kRelayStop{PIROX_REQUEST_SESSION, 11, "RelayStop", [](const TSimRequest& r) {
                                             if (!FirmwareAtLeast(r, kPiroxFirmwareRelays)) return TooOld(r);
                                             Sim(r).started = false;
                                             return LogStatus(r, SessionLog(r).RelayStop(Now()),
                                                              "relay stopped");
                                         }};

const TSimHandlerRegistration kSetTarget{
    PIROX_REQUEST_SESSION, 12, "SetTarget", [](const TSimRequest& r) {
        TPiroxTargetRecord rec;
        if (r.data.size() != sizeof rec) return Refused(-1, "target record of wrong length");
        std::memcpy(&rec, r.data.data(), sizeof rec);
        const std::string tag = TargetRecordTag(rec);
        return LogStatus(r, SessionLog(r).SetTarget(tag, rec.DistanceMM, Now()), "target " + tag);
    }};

// ---- Pushed packets ------------------------------------------------------------------------------

// A spread of positions for shots without given coordinates.
std::pair<float, float> NextPosition(uint32_t k) {
    const double angle = k * 2.39996;
    const double radius = (k % 10) * 3.0;
    return {float(radius * std::cos(angle)), float(radius * std::sin(angle))};
}

void PushShot(TSimTarget& t, TShotFormat format, std::optional<std::pair<float, float>> at, bool miss) {
    TPiroxState& sim = t.pirox;
    TPiroxSession& log = SessionLog(sim);
    const uint32_t index = sim.shotIndex++;
    auto [x, y] = at ? *at : NextPosition(index);
    if (miss) x = y = ShotNaN();
    const platform::FILETIME now = Now();
    TVeltoShotInfo shot;
    shot.Valid = true;
    shot.Miss = miss;
    shot.X = x;
    shot.Y = y;
    shot.Time = platform::FileTimeToSystemTime(now).value_or(platform::SYSTEMTIME{});
    std::vector<uint8_t> bytes;
    if (format == TShotFormat::Binary) {
        bytes.resize(kBinaryShotSize);
        const uint16_t index16 = uint16_t(index);
        const uint32_t unixTime = uint32_t(std::time(nullptr));
        std::memcpy(bytes.data(), &index16, 2);
        std::memcpy(bytes.data() + 4, &unixTime, 4);
        std::memcpy(bytes.data() + 8, &x, 4);
        std::memcpy(bytes.data() + 12, &y, 4);
        shot.Time = UnixTimeToSystemTime(unixTime);
    } else {
        // The index a target gives is the shot's place among its kind in the phase, as its log
        // counts: a host that reads the log back finds the same shot.
        nlohmann::ordered_json j{{"Relay", log.CurrentRelay()},
                                 {"Phase", log.CurrentPhase()},
                                 {"Sighting", log.Sighting() ? 1 : 0},
                                 {"Index", log.Sighting() ? log.SightingIndex() : log.MatchIndex()}};
        if (miss) {
            j["Miss"] = 1;
        } else {
            j["X"] = x;
            j["Y"] = y;
        }
        j["Time"] = now.Value();
        const std::string text = j.dump();
        bytes.assign(text.begin(), text.end());
    }
    if (log.Active()) log.AddShot(shot);
    PushPacket(t, PACKET_TYPE_DATA,
               format == TShotFormat::Binary ? PIROX_DATA_SHOT_BINARY : PIROX_DATA_SHOT_JSON, bytes);
    nlohmann::json line{{"event", "shot"},
                        {"format", format == TShotFormat::Binary ? "binary" : "json"},
                        {"index", index},
                        {"miss", miss}};
    if (!miss) {
        line["x"] = x;
        line["y"] = y;
    }
    LogLine(t, line);
}

// The target's own session commands, as its console gives them: they change the log (or only its
// counters when saving is off) and the relay, phase and sighting that JSON shots carry.
bool SessionControl(TSimTarget& t, const std::string& command, const std::vector<std::string>& words) {
    TPiroxSession& log = SessionLog(t.pirox);
    const auto number = [&](size_t i, uint32_t fallback) {
        return i < words.size() ? uint32_t(std::strtoul(words[i].c_str(), nullptr, 10)) : fallback;
    };
    int16_t status = 0;
    if (command == "match")
        status = log.SetMatch(true, Now());
    else if (command == "sighting")
        status = log.SetMatch(false, Now());
    else if (command == "phase")
        status = log.NextPhase(Now());
    else if (command == "relay")
        status = log.RelayStart(Now(), uint8_t(number(0, uint32_t(log.CurrentRelay()) + 1)));
    else if (command == "relay-stop")
        status = log.RelayStop(Now());
    else if (command == "target" && !words.empty())
        status = log.SetTarget(words[0], number(1, 10000), Now());
    else
        return false;
    SessionCommandTaken(t);
    LogLine(t, {{"event", "session"},
                {"command", command},
                {"status", status},
                {"relay", log.CurrentRelay()},
                {"phase", log.CurrentPhase()},
                {"sighting", log.Sighting()}});
    return true;
}

const TSimCommandRegistration kCommands{
    [](TSimTarget& t, const std::string& command, const std::vector<std::string>& words) {
        std::vector<float> numbers;
        for (const std::string& w : words) {
            char* end = nullptr;
            const float v = std::strtof(w.c_str(), &end);
            if (end == w.c_str() || *end != 0) break;
            numbers.push_back(v);
        }
        std::optional<std::pair<float, float>> at;
        if (numbers.size() >= 2) at = std::pair{numbers[0], numbers[1]};
        if (command == "shot" || command == "shot-json") {
            PushShot(t, command == "shot" ? TShotFormat::Binary : TShotFormat::Json, at, false);
        } else if (command == "miss" || command == "miss-json") {
            PushShot(t, command == "miss" ? TShotFormat::Binary : TShotFormat::Json, std::nullopt, true);
        } else if (SessionControl(t, command, words)) {
        } else if (command == "raw") {
            const size_t n = numbers.empty() ? 16 : size_t(std::max(0.f, numbers[0]));
            std::vector<uint8_t> data(std::min<size_t>(n, 1000));
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = uint8_t(i);
            PushPacket(t, PACKET_TYPE_DATA, PIROX_DATA_RAW, data);
            LogLine(t, {{"event", "raw"}, {"bytes", data.size()}});
        } else if (command == "disconnect") {
            // The target announces the drop, then drops its links.
            PushPacket(t, PACKET_TYPE_EVENT, PIROX_EVENT_DISCONNECT, {});
            LogLine(t, {{"event", "disconnect"}});
            DropLinks(t);
        } else {
            return false;
        }
        return true;
    }};

bool UIntOption(const QCommandLineParser& p, const char* name, uint32_t& out, std::string& error) {
    if (!p.isSet(name)) return true;
    bool ok = false;
    out = p.value(name).toUInt(&ok, 0);
    if (!ok) error = std::string("bad --") + name;
    return ok;
}

// Ways a worn memory cell spoils a stored item.
enum class TSpoil {
    Checksum,  // its checksum byte flipped: the item is still walked, marked as worn
    Size,      // its size field zero: no item can be that short, so the walk ends there
};

// Spoils item `n` (from 1) of the log; false when the log has fewer items.
bool SpoilItem(TPiroxSession& log, uint32_t n, TSpoil how) {
    std::vector<uint8_t> bytes(log.Memory().begin(), log.Memory().end());
    size_t pos = kPiroxHeaderSize;
    for (uint32_t i = 1; pos < kPiroxHeaderSize + log.BinarySize(); ++i) {
        const size_t size = bytes[pos + 1] | bytes[pos + 2] << 8;
        if (i == n) {
            if (how == TSpoil::Checksum)
                bytes[pos + size - 1] ^= 0x5A;
            else
                bytes[pos + 1] = bytes[pos + 2] = 0;
            log.LoadBinary(bytes);
            return true;
        }
        pos += size;
    }
    return false;
}

const TSimOptionRegistration kOptions{
    [](QCommandLineParser& p) {
        p.addOption({"brightness", "Light brightness.", "n"});
        p.addOption({"save-shots", "Record session commands and shots in the session log."});
        p.addOption({"session-shots", "Start with a session log holding this many shots.", "n"});
        p.addOption({"session-memory", "Size of the session memory in bytes.", "bytes"});
        p.addOption({"spoil-checksum",
                     "Spoil the checksum byte of this item (from 1) of the prefilled log, "
                     "as a worn memory cell would.",
                     "n"});
        p.addOption({"spoil-size",
                     "Set the size field of this item (from 1) of the prefilled log to zero: an "
                     "impossible item, after which nothing can be read as items.",
                     "n"});
        p.addOption({"announce-session-size",
                     "Announce a session log of this many bytes, whatever the log holds, as a hostile "
                     "target would (with --delay, --fault-code 0x83 --fault-index 2: served slowly); "
                     "pieces past the stored log are erased memory (0xFF bytes).",
                     "bytes"});
        p.addOption({"calibration-points", "Start with this many stored calibration points.", "n"});
        p.addOption({"shot-interval", "Push a shot this often to every open link.", "ms"});
        p.addOption({"shot-format", "Form of the pushed shots: binary or json.", "form", "binary"});
    },
    // Settings go to every target; the spoiled and hostile logs, which are faults, to the targets
    // of --fault-target.
    [](const QCommandLineParser& p, TSimTarget& t, std::string& error) {
        TPiroxState& sim = t.pirox;
        // --lane belongs to the simulator's main options (the discovery answers): the targets
        // count up from it.
        uint32_t lane = sim.lane, brightness = sim.brightness, shots = 0, memory = kPiroxSessionMemorySize;
        uint32_t points = 0, interval = 0, spoil = 0, spoilSize = 0, announced = 0;
        if (!UIntOption(p, "lane", lane, error) || !UIntOption(p, "brightness", brightness, error) ||
            !UIntOption(p, "announce-session-size", announced, error) ||
            !UIntOption(p, "spoil-checksum", spoil, error) ||
            !UIntOption(p, "spoil-size", spoilSize, error) || !UIntOption(p, "session-shots", shots, error) ||
            !UIntOption(p, "session-memory", memory, error) ||
            !UIntOption(p, "calibration-points", points, error) ||
            !UIntOption(p, "shot-interval", interval, error))
            return false;
        const QString format = p.value("shot-format");
        if (format != "binary" && format != "json") {
            error = "bad --shot-format (binary or json)";
            return false;
        }
        sim.lane = uint16_t((lane + uint32_t(t.index)) & 0xFFFF);
        sim.brightness = uint16_t(brightness);
        sim.shotFormat = format == "json" ? TShotFormat::Json : TShotFormat::Binary;
        sim.sessionSetup = {
            .memorySize = memory, .prefilledShots = shots, .saveShots = p.isSet("save-shots")};
        sim.log.reset();
        // A log that starts full is filled now, before the links listen: filling it takes a while
        // (each shot walks the items before it), and inside the first request that reads it the
        // host would time out.
        if (shots > 0) SessionLog(sim);
        if (t.faulted && (spoil > 0 || spoilSize > 0)) {
            TPiroxSession& log = SessionLog(sim);
            if (spoil > 0 && !SpoilItem(log, spoil, TSpoil::Checksum)) {
                error = "--spoil-checksum " + std::to_string(spoil) + ": the log holds fewer items";
                return false;
            }
            if (spoilSize > 0) {
                sim.reportedLogSize = log.BinarySize();
                if (!SpoilItem(log, spoilSize, TSpoil::Size)) {
                    error = "--spoil-size " + std::to_string(spoilSize) + ": the log holds fewer items";
                    return false;
                }
            }
        }
        if (t.faulted && p.isSet("announce-session-size")) sim.reportedLogSize = announced;
        for (uint32_t i = 0; i < points; ++i) {
            TVeltoPiroxCalibrationTimersSet timers;
            for (size_t k = 0; k < timers.size(); ++k)
                timers[k] = uint16_t(1000 + 37 * i + k);
            const auto [x, y] = NextPosition(i + 1);
            sim.calibration.push_back({x, y, timers});
        }
        sim.storedCalibration = sim.calibration;
        if (interval > 0) {
            auto* timer = new QTimer(QCoreApplication::instance());  // lives as long as the program
            QObject::connect(timer, &QTimer::timeout,
                             [&t] { PushShot(t, t.pirox.shotFormat, std::nullopt, false); });
            timer->start(int(interval));
        }
        return true;
    }};

}  // namespace

TPiroxSession& SessionLog(TPiroxState& state) {
    if (state.log) return *state.log;
    const TSessionSetup& setup = state.sessionSetup;
    state.log = std::make_unique<TPiroxSession>(setup.memorySize, platform::CreateGuid(), Now());
    TPiroxSession& log = *state.log;
    // A prefilled log: a relay with sighting and match shots, so every kind of counter moves.
    if (setup.prefilledShots > 0) {
        const uint64_t start = log.Time().Value();
        uint64_t t = start;
        auto tick = [&] { return platform::FILETIME::FromValue(t += 10'000'000); };
        log.AddItemTarget("ISSF_AIR_RIFLE", 10000, tick());
        log.AddItemBib(tick(), 17);
        log.AddItemRelayStart(tick(), 1);
        for (uint32_t i = 0; i < setup.prefilledShots; ++i) {
            if (i == setup.prefilledShots / 2) log.AddItemSetMatch(tick());
            const auto [x, y] = NextPosition(i);
            if (log.AddItemValidShot(x, y, tick()) != 0) break;
        }
        log.AddItemRelayStop(tick());
    }
    log.SetActive(setup.saveShots);
    return log;
}

}  // namespace quorvalix::sim
