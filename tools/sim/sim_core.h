#pragma once

// pirox-sim: target peers for tests and demonstrations. Every target of the process has its own
// state (TSimTarget) and its own links (sim_link.cpp), which cut requests out of the datagram and
// stream links, ask the dispatcher for an answer, apply the fault options and write one JSON line
// per request. Request handlers, options and standard-input commands live in tables that every
// source file of the simulator extends with static registrations (sim_at32.cpp: the controller
// family; sim_pirox.cpp: the target's own requests; shooter.cpp, sim_link.cpp: shots and outages).
// Everything runs on the main thread.

#include <QCommandLineParser>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/velto_devices_at32.h"
#include "devices/vendor_request.h"
#include "tools/sim/pirox_state.h"

namespace quorvalix::sim {

enum class TSimLinkKind { Udp, Tcp };

struct TSimTarget;
class TSimServer;
class TSimShooter;

struct TSimRequest {
    VENDOR_REQUEST header{};
    std::vector<uint8_t> data;  // the data of a host-to-device request
    TSimLinkKind link = TSimLinkKind::Tcp;
    int connection = 0;            // stream connection number (0 for datagrams)
    TSimTarget* target = nullptr;  // the target the request reached (set by the link layer)
};

struct TSimAnswer {
    int8_t status = 0;
    std::vector<uint8_t> data;
    bool noAnswer = false;    // the target stays silent
    bool closeAfter = false;  // close the stream link after the answer (a rebooting target)
    std::string note;         // added to the request's log line
    static TSimAnswer Status(int8_t status) { return TSimAnswer{status, {}, false, false, {}}; }
    template <class T>
    static TSimAnswer Record(const T& record) {
        TSimAnswer a;
        a.data.resize(sizeof(T));
        std::memcpy(a.data.data(), &record, sizeof(T));
        return a;
    }
};

// One target's state: what the controller family's requests read and write, and the target's
// own state (pirox). Each target of the process has one, at a fixed address for its lifetime.
struct TSimTarget {
    int index = 0;         // its place among the process's targets, from 0
    bool faulted = false;  // the fault options (--fault-target) apply to it
    TSerialNum serial{};
    TDeviceKey deviceKey{};
    uint16_t idVendor = 0x1224;
    uint16_t idProduct = 0xF000;
    uint16_t versionFW = 6;
    uint16_t versionHW = 1;
    TProtocolVersion protocol{1, 0};
    uint32_t createDate = 45000;
    uint16_t randomMac = 0;
    MAC_ADDRESS mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    bool locked = false;
    platform::FILETIME time{};
    TVeltoNetDeviceNetworkConfig network{};
    uint16_t udpPort = 0;
    uint16_t tcpPort = 0;
    bool clientConnected = false;
    TIPAddress clientIp = 0;
    uint16_t clientPort = 0;

    // Access levels: the keys shared with the host, the granted level and the open challenges.
    std::vector<TVeltoAccessLevelKey> accessKeys;
    uint8_t accessLevel = kDefaultAccessLevel;
    std::map<uint8_t, uint32_t> challenges;  // level -> challenge sent

    // Update: the firmware key, the image being received and the outcome.
    std::optional<TGOSTKey> firmwareKey;
    std::optional<TGOSTTable> firmwareTable;
    bool otaActive = false;
    // Called once the target has accepted an image and restarts into it (versionFW is the new
    // version then), so that what the simulator announces elsewhere follows.
    std::function<void(const TSimTarget&)> onRestart;
    std::vector<uint8_t> otaImage;
    uint32_t otaBlocks = 0;
    TVeltoAT32OtaResult otaResult{OTA_STATUS_IDLE, OTA_RESULT_NOT_SET};
    // From firmware 4 on, refuse to begin an update without access level 96 or better.
    bool beginNeedsAccess = false;
    // What a target that accepted an image comes back with after its restart.
    enum class TRestart {
        Updated,        // the new version, outcome "success"
        FailedOutcome,  // the old version, outcome "verification error"
        OldVersion,     // the old version, outcome not set
    };
    TRestart restart = TRestart::Updated;

    TPiroxState pirox;

    // The objects that run the target (owned by main; set while they exist).
    TSimServer* server = nullptr;
    TSimShooter* shooter = nullptr;
};

// Called after every request and standard-input command the target took: its relay or lamps may
// have changed, so its shooter and its planned outage look again (shooter.cpp).
void TargetChanged(TSimTarget& target);

// One request handler: the answer to a request (the link layer fixes framing and faults).
using TSimHandler = std::function<TSimAnswer(const TSimRequest&)>;

struct TSimHandlerEntry {
    uint8_t bRequest = 0;
    int wIndex = -1;  // -1: any wIndex
    const char* name = "";
    TSimHandler handler;
};

// Adds a handler to the dispatcher's table (from a static object of any simulator file).
struct TSimHandlerRegistration {
    TSimHandlerRegistration(uint8_t bRequest, int wIndex, const char* name, TSimHandler handler);
};

// The handler for a request: an entry with its exact wIndex first, then one for any wIndex.
const TSimHandlerEntry* FindHandler(uint8_t bRequest, uint16_t wIndex);

// Options of a simulator file: added to the parser before parsing, then applied to each target in
// turn (the hook decides from target.index and target.faulted which options concern it).
using TSimOptionApply =
    std::function<bool(const QCommandLineParser&, TSimTarget& target, std::string& error)>;
struct TSimOptionRegistration {
    TSimOptionRegistration(std::function<void(QCommandLineParser&)> add, TSimOptionApply apply);
};
void AddRegisteredOptions(QCommandLineParser& parser);
bool ApplyRegisteredOptions(const QCommandLineParser& parser, TSimTarget& target, std::string& error);

// A command on standard input for one target (its first word and the rest): true when the file
// that registered it took the command.
using TSimCommand = std::function<bool(TSimTarget& target, const std::string& command,
                                       const std::vector<std::string>& words)>;
struct TSimCommandRegistration {
    explicit TSimCommandRegistration(TSimCommand command);
};
// Gives one command to the files in turn; false when none takes it.
bool RunRegisteredCommand(TSimTarget& target, const std::string& command,
                          const std::vector<std::string>& words);

// Pushes an unsolicited packet (data or event) to every open link of the target that has heard
// from a host; false when no link took it (none open, or the target is in an outage).
bool PushPacket(TSimTarget& target, uint8_t packetType, uint8_t attribute, std::span<const uint8_t> data);
// Closes every stream link of the target and forgets its datagram host, as a target dropping its
// links does.
void DropLinks(TSimTarget& target);

class TJsonLog;
// The log that LogLine writes to (standard output until one is set).
void SetLog(TJsonLog* log);
// One JSON line in the simulator's log.
void LogLine(const std::string& jsonText);
// One JSON line about a target: the line with the target's index added as "target".
void LogLine(const TSimTarget& target, nlohmann::json line);

}  // namespace quorvalix::sim
