#include "net/velto_net_finder.h"

#include <QNetworkInterface>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/call_handler.h"
#include "platform/debug_output.h"
#include "platform/random.h"

namespace quorvalix {

using platform::DebugOutput;

std::vector<TInterfaceInfo> ListInterfaces() {
    std::vector<TInterfaceInfo> list;
    try {
        for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
            const auto flags = nif.flags();
            uint32_t f = 0;
            if (flags.testFlag(QNetworkInterface::IsUp)) f |= TInterfaceInfo::IFF_UP_;
            if (flags.testFlag(QNetworkInterface::CanBroadcast)) f |= TInterfaceInfo::IFF_BROADCAST_;
            if (flags.testFlag(QNetworkInterface::IsLoopBack)) f |= TInterfaceInfo::IFF_LOOPBACK_;
            for (const QNetworkAddressEntry& entry : nif.addressEntries()) {
                if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
                list.push_back({f, entry.ip().toIPv4Address(), entry.netmask().toIPv4Address()});
            }
        }
    } catch (...) {
        DebugOutput("ListInterfaces: exception");
        list.clear();
    }
    return list;
}

TVeltoIpFinder::TVeltoIpFinder() : fContext(std::make_unique<QObject>()), fTimer(new QTimer(fContext.get())) {
    fTimer->setInterval(1000 + platform::Random(1000));
    QObject::connect(fTimer, &QTimer::timeout, fContext.get(), [this] { Tick(); });
}

TVeltoIpFinder::~TVeltoIpFinder() {
    CloseAll();
    fContext.reset();
}

void TVeltoIpFinder::SetScope(std::vector<uint32_t> broadcastAddresses) {
    fScope = std::move(broadcastAddresses);
}

void TVeltoIpFinder::Start(bool immediateStart) {
    if (fTimer->isActive()) return;
    // The flag is the running state; set it first so that answers to the first search count.
    fTimer->start();
    if (immediateStart) Tick();
}

void TVeltoIpFinder::Stop() {
    fTimer->stop();
    CloseAll();
}

void TVeltoIpFinder::CloseAll() {
    // A socket may be freed even from inside its own answer handler (Stop called by OnFound):
    // its hand-over is abandoned and its thread ends at once.
    std::vector<std::unique_ptr<TMyUDPSocket>> sockets = std::move(fSockets);
    fSockets.clear();
    for (auto& socket : sockets) {
        socket->OnRead = nullptr;
        socket->Close();
    }
}

void TVeltoIpFinder::DropSocket(size_t index) {
    std::unique_ptr<TMyUDPSocket> socket = std::move(fSockets[index]);
    fSockets.erase(fSockets.begin() + std::ptrdiff_t(index));
    socket->OnRead = nullptr;
    try {
        socket->Close();
    } catch (...) {
        DebugOutput("Finder: cannot close socket");
    }
}

void TVeltoIpFinder::AddSocket(uint32_t broadcastAddress) {
    for (const auto& socket : fSockets)
        if (socket->Destination().HostAddress() == broadcastAddress) return;  // port not compared
    auto socket = std::make_unique<TMyUDPSocket>("FinderUdp");
    socket->OnRead = [this](TMyUDPSocket&, const uint8_t* data, int32_t len, const TNetEndpoint& from) {
        HandleAnswer(data, len, from);
    };
    try {
        socket->OpenBroadcast(TNetEndpoint::Make(broadcastAddress, Port));
    } catch (const std::exception& e) {
        DebugOutput(std::string("Finder: ") + e.what());
        return;
    }
    fSockets.push_back(std::move(socket));
}

std::vector<uint32_t> TVeltoIpFinder::BroadcastTargets() const {
    if (!fScope.empty()) return fScope;
    std::vector<uint32_t> targets;
    const uint32_t wanted = TInterfaceInfo::IFF_UP_ | TInterfaceInfo::IFF_BROADCAST_;
    for (const TInterfaceInfo& nif : InterfaceSource()) {
        // Loopback reports a broadcast address too: the flags decide, not the address.
        if ((nif.iiFlags & wanted) != wanted || (nif.iiFlags & TInterfaceInfo::IFF_LOOPBACK_)) continue;
        targets.push_back(nif.iiAddress | ~nif.iiNetmask);
    }
    targets.push_back(0xFFFFFFFFu);
    return targets;
}

void TVeltoIpFinder::RefreshSockets() {
    for (const uint32_t address : BroadcastTargets())
        AddSocket(address);
}

void TVeltoIpFinder::Tick() {
    RefreshSockets();
    for (size_t i = 0; i < fSockets.size();) {
        try {
            fSockets[i]->SendTo(std::string(kSearchRequest));
            fSockets[i]->Start();  // only now: the first send gave the socket its local port
            ++i;
        } catch (const std::exception& e) {
            DebugOutput(fSockets[i]->Name() + ": " + e.what());
            DropSocket(i);
        }
    }
}

std::vector<TNetEndpoint> TVeltoIpFinder::Destinations() const {
    std::vector<TNetEndpoint> list;
    for (const auto& socket : fSockets)
        list.push_back(socket->Destination());
    return list;
}

void TVeltoIpFinder::HandleAnswer(const uint8_t* data, int32_t len, const TNetEndpoint& from) {
    if (!Running() || data == nullptr || len < 1) return;
    if (data[0] == '{') {
        if (data[len - 1] != '}' || !OnFoundEx) return;
        // The answer is UTF-8 JSON; it is passed on as its bytes.
        const std::string text(reinterpret_cast<const char*>(data), size_t(len));
        platform::CallHandler("Finder: answer handler", OnFoundEx, *this, text);
        return;
    }
    if (len < kMinBinaryAnswer) return;
    TVeltoUdpDiscoveryAnswer answer;
    std::memset(static_cast<void*>(&answer), 0, sizeof answer);
    std::memcpy(static_cast<void*>(&answer), data, std::min<size_t>(size_t(len), sizeof answer));
    if (answer.Ip == 0) answer.Ip = from.sin_addr;
    platform::CallHandler("Finder: answer handler", OnFound, *this, &answer);
}

bool TVeltoIpFinder::Match(const nlohmann::json& json, uint16_t idVendor, uint16_t idProduct) {
    try {
        if (!json.is_object()) return false;
        const auto vid = json.find("VID");
        const auto pid = json.find("PID");
        if (vid == json.end() || pid == json.end() || !vid->is_number() || !pid->is_number()) return false;
        return *vid == idVendor && *pid == idProduct;
    } catch (...) {
        return false;
    }
}

bool TVeltoIpFinder::GetTcpNetEndpoint(const nlohmann::json& json, TNetEndpoint& ep) {
    try {
        if (!json.is_object()) return false;
        const auto ip = json.find("Ip");
        const auto port = json.find("TcpPort");
        if (ip == json.end() || port == json.end() || !ip->is_string() || !port->is_number_integer())
            return false;
        uint32_t address = 0;
        if (!ParseIPv4(ip->get<std::string>(), address)) return false;
        ep = TNetEndpoint::Make(address, uint16_t(port->get<int64_t>()));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvalix
