#pragma once

// Discovery: the search request broadcast on every IPv4 broadcast domain of the host, and the
// answers handed to the owner, JSON or binary.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/velto_net.h"
#include "net/velto_net_sockets.h"

namespace quorvalix {

// One IPv4 address of a host interface, with the interface's flags.
struct TInterfaceInfo {
    enum : uint32_t { IFF_UP_ = 1, IFF_BROADCAST_ = 2, IFF_LOOPBACK_ = 4 };
    uint32_t iiFlags = 0;
    uint32_t iiAddress = 0;  // host order
    uint32_t iiNetmask = 0;  // host order
};

// The host's interface list from the platform (every IPv4 address of every interface).
std::vector<TInterfaceInfo> ListInterfaces();

class TVeltoIpFinder;
using TVeltoIpFinderEvent = std::function<void(TVeltoIpFinder& sender, PVeltoUdpDiscoveryAnswer answer)>;
using TVeltoIpFinderEventEx = std::function<void(TVeltoIpFinder& sender, const std::string& answer)>;

// Finds the targets on every IPv4 broadcast domain of the host: while running it sends the search
// request every 1 to 2 seconds from one datagram socket per broadcast address and hands every
// answer to its owner on the owning thread. It keeps no list of devices.
class TVeltoIpFinder {
  public:
    TVeltoIpFinder();
    ~TVeltoIpFinder();
    TVeltoIpFinder(const TVeltoIpFinder&) = delete;
    TVeltoIpFinder& operator=(const TVeltoIpFinder&) = delete;

    uint16_t Port = kDiscoveryPort;
    TVeltoIpFinderEvent OnFound;
    TVeltoIpFinderEventEx OnFoundEx;
    // Where the interface list comes from; the platform's by default (replaceable for tests).
    std::function<std::vector<TInterfaceInfo>()> InterfaceSource = ListInterfaces;

    // Limits the search to the given broadcast addresses (host order), replacing the interface
    // list and the limited broadcast. An empty list restores the search on every interface.
    void SetScope(std::vector<uint32_t> broadcastAddresses);
    const std::vector<uint32_t>& Scope() const { return fScope; }

    void Start(bool immediateStart);
    void Stop();
    bool Running() const { return fTimer->isActive(); }
    int Interval() const { return fTimer->interval(); }

    // The search tick (the timer runs it); public so tools can search at their own pace.
    void Tick();
    // The answer handler of every finder socket.
    void HandleAnswer(const uint8_t* data, int32_t len, const TNetEndpoint& from);

    // The broadcast addresses (host order) a tick searches, in order: the scope, or every up,
    // broadcast-capable, non-loopback interface's directed broadcast, then 255.255.255.255.
    // May contain duplicates; a tick makes one socket per address.
    std::vector<uint32_t> BroadcastTargets() const;

    // Destinations of the open sockets, in order of creation.
    std::vector<TNetEndpoint> Destinations() const;

    static bool Match(const nlohmann::json& json, uint16_t idVendor, uint16_t idProduct);
    static bool GetTcpNetEndpoint(const nlohmann::json& json, TNetEndpoint& ep);

  private:
    void RefreshSockets();
    void AddSocket(uint32_t broadcastAddress);
    void DropSocket(size_t index);
    void CloseAll();

    std::unique_ptr<QObject> fContext;  // the timer's owner
    QTimer* fTimer;                     // owned by fContext
    std::vector<std::unique_ptr<TMyUDPSocket>> fSockets;
    std::vector<uint32_t> fScope;
};

}  // namespace quorvalix
