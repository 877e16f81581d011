#include "tools/sim/sim_link.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/sim/json_log.h"

namespace quorvalix::sim {

// ---- Shared tables -------------------------------------------------------------------------------

namespace {

std::vector<TSimHandlerEntry>& Handlers() {
    static std::vector<TSimHandlerEntry> handlers;
    return handlers;
}

struct TOptionHooks {
    std::function<void(QCommandLineParser&)> add;
    TSimOptionApply apply;
};

std::vector<TOptionHooks>& OptionHooks() {
    static std::vector<TOptionHooks> hooks;
    return hooks;
}

std::vector<TSimCommand>& Commands() {
    static std::vector<TSimCommand> commands;
    return commands;
}

const char* LinkName(TSimLinkKind link) {
    return link == TSimLinkKind::Tcp ? "tcp" : "udp";
}

}  // namespace

TSimHandlerRegistration::TSimHandlerRegistration(uint8_t bRequest, int wIndex, const char* name,
                                                 TSimHandler handler) {
    Handlers().push_back({bRequest, wIndex, name, std::move(handler)});
}

const TSimHandlerEntry* FindHandler(uint8_t bRequest, uint16_t wIndex) {
    const TSimHandlerEntry* any = nullptr;
    for (const auto& entry : Handlers()) {
        if (entry.bRequest != bRequest) continue;
        if (entry.wIndex == int(wIndex)) return &entry;
        if (entry.wIndex < 0 && any == nullptr) any = &entry;
    }
    return any;
}

TSimOptionRegistration::TSimOptionRegistration(std::function<void(QCommandLineParser&)> add,
                                               TSimOptionApply apply) {
    OptionHooks().push_back({std::move(add), std::move(apply)});
}

void AddRegisteredOptions(QCommandLineParser& parser) {
    for (auto& hooks : OptionHooks())
        hooks.add(parser);
}

bool ApplyRegisteredOptions(const QCommandLineParser& parser, TSimTarget& target, std::string& error) {
    for (auto& hooks : OptionHooks())
        if (hooks.apply && !hooks.apply(parser, target, error)) return false;
    return true;
}

TSimCommandRegistration::TSimCommandRegistration(TSimCommand command) {
    Commands().push_back(std::move(command));
}

bool RunRegisteredCommand(TSimTarget& target, const std::string& command,
                          const std::vector<std::string>& words) {
    for (auto& c : Commands())
        if (c(target, command, words)) return true;
    return false;
}

bool PushPacket(TSimTarget& target, uint8_t packetType, uint8_t attribute, std::span<const uint8_t> data) {
    return target.server && target.server->Push(packetType, attribute, data);
}

void DropLinks(TSimTarget& target) {
    if (target.server) target.server->DropLinks();
}

namespace {
TJsonLog*& Log() {
    static TJsonLog* log = nullptr;
    return log;
}
}  // namespace

void SetLog(TJsonLog* log) {
    Log() = log;
}

void LogLine(const std::string& jsonText) {
    if (Log()) {
        Log()->Write(nlohmann::ordered_json::parse(jsonText));
        return;
    }
    std::fwrite(jsonText.data(), 1, jsonText.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void LogLine(const TSimTarget& target, nlohmann::json line) {
    line["target"] = target.index;
    LogLine(line.dump());
}

namespace {

// The fault options are read once (ParseFaultOptions); main hands them to the targets they apply to.
const TSimOptionRegistration kFaultOptions{
    [](QCommandLineParser& p) {
        p.addOptions({
            {"fault-code", "Faults apply only to this request code.", "code"},
            {"fault-index", "Faults apply only to this wIndex.", "n"},
            {"fault-count", "Faults apply to this many matching requests (default all).", "n"},
            {"fault-skip", "Serve the first N matching requests normally, then apply the faults.", "n"},
            {"fault-status",
             "Refuse matching requests with this status (e.g. -1), leaving the target unchanged.", "status"},
            {"drop", "Do not answer."},
            {"delay", "Answer this many milliseconds late.", "ms"},
            {"wrong-length", "Answer reads with this many bytes more (or fewer).", "n"},
            {"bad-type", "Send a packet of this type (0, or an unknown one) ahead of the answer.", "type"},
            {"late-duplicate", "Send each answer again this many milliseconds later.", "ms"},
            {"close-after-blocks", "Close the stream link when this update block arrives.", "k"},
            {"close-links",
             "Close only this many links at that block, then serve the update (default: every link).", "n"},
        });
    },
    nullptr};

// The outage as an option and as a command: "--outage AT,FOR" (seconds after the relay first
// starts), "outage SECONDS".
bool Seconds(const std::string& text, int& ms) {
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != 0 || !(s >= 0) || s > 86400) return false;
    ms = int(s * 1000 + 0.5);
    return true;
}

const TSimOptionRegistration kOutageOption{
    [](QCommandLineParser& p) {
        p.addOption({"outage",
                     "AT,FOR: AT seconds after its relay first starts, the target drops its links and "
                     "refuses new ones for FOR seconds, while it goes on shooting and saving to its "
                     "session log (targets of --fault-target).",
                     "at,for"});
    },
    [](const QCommandLineParser& p, TSimTarget& target, std::string& error) {
        if (!p.isSet("outage") || !target.faulted) return true;
        const QStringList parts = p.value("outage").split(',');
        int at = 0, length = 0;
        if (parts.size() != 2 || !Seconds(parts[0].toStdString(), at) ||
            !Seconds(parts[1].toStdString(), length)) {
            error = "--outage takes AT,FOR in seconds";
            return false;
        }
        if (target.server) target.server->PlanOutage(at, length);
        return true;
    }};

const TSimCommandRegistration kOutageCommand{
    [](TSimTarget& target, const std::string& command, const std::vector<std::string>& words) {
        if (command != "outage") return false;
        int ms = 0;
        if (words.size() != 1 || !Seconds(words[0], ms) || !target.server) {
            LogLine(target, {{"event", "bad command"}, {"command", command}, {"usage", "outage SECONDS"}});
            return true;
        }
        target.server->Outage(ms);
        return true;
    }};

}  // namespace

bool ParseFaultOptions(const QCommandLineParser& p, TSimFaults& f, std::string& error) {
    auto number = [&](const char* name, int& out) {
        if (!p.isSet(name)) return true;
        bool ok = false;
        out = p.value(name).toInt(&ok, 0);
        if (!ok) error = std::string("bad --") + name;
        return ok;
    };
    int code = -1, index = -1, badType = -1, status = 0;
    if (!number("fault-code", code) || !number("fault-index", index) || !number("fault-count", f.count) ||
        !number("fault-skip", f.skip) || !number("fault-status", status) || !number("delay", f.delayMs) ||
        !number("wrong-length", f.wrongLength) || !number("bad-type", badType) ||
        !number("late-duplicate", f.lateDuplicateMs) || !number("close-after-blocks", f.closeAfterBlocks) ||
        !number("close-links", f.closeLinks))
        return false;
    if (code >= 0) f.code = uint8_t(code);
    if (index >= 0) f.index = uint16_t(index);
    if (badType >= 0) f.badType = uint8_t(badType);
    if (p.isSet("fault-status")) {
        if (status < -128 || status > 127) {
            error = "bad --fault-status";
            return false;
        }
        f.status = int8_t(status);
    }
    f.drop = p.isSet("drop");
    return true;
}

// ---- Server --------------------------------------------------------------------------------------

TSimServer::TSimServer(TSimTarget& target, const QHostAddress& address, uint16_t udpPort, uint16_t tcpPort,
                       TSimFaults faults)
    : fTarget(target), fAddress(address), fFaults(faults) {
    fOk = fUdp.bind(address, udpPort) && fTcp.listen(address, tcpPort);
    fTcpPort = fTcp.serverPort();
    connect(&fTcp, &QTcpServer::newConnection, this, [this] { AcceptConnections(); });
    connect(&fUdp, &QUdpSocket::readyRead, this, [this] { ReadDatagrams(); });
    fOutageEnd.setSingleShot(true);
    connect(&fOutageEnd, &QTimer::timeout, this, [this] { EndOutage(); });
    fTarget.udpPort = UdpPort();
    fTarget.tcpPort = TcpPort();
    fTarget.server = this;
}

TSimServer::~TSimServer() {
    if (fTarget.server == this) fTarget.server = nullptr;
    // An open link reports its end while it is deleted: not into this half-destroyed server (the
    // sockets would otherwise go with fTcp, after the table they erase themselves from).
    for (auto& [socket, c] : fConnections) {
        socket->disconnect(this);
        delete c.socket.data();
    }
    fConnections.clear();
}

void TSimServer::AcceptConnections() {
    while (QTcpSocket* socket = fTcp.nextPendingConnection()) {
        // One write per answer and no delayed coalescing: the host waits for every answer.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        TConnection& c = fConnections[socket];
        c.socket = socket;
        c.id = fNextConnection++;
        fTarget.clientConnected = true;
        fTarget.clientIp = HostToNet32(socket->peerAddress().toIPv4Address());
        fTarget.clientPort = socket->peerPort();
        LogLine(fTarget, {{"event", "connected"}, {"link", "tcp"}, {"conn", c.id}});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadStream(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            auto it = fConnections.find(socket);
            if (it != fConnections.end()) {
                LogLine(fTarget, {{"event", "disconnected"}, {"link", "tcp"}, {"conn", it->second.id}});
                fConnections.erase(it);
            }
            fTarget.clientConnected = !fConnections.empty();
            socket->deleteLater();
        });
    }
}

void TSimServer::ReadStream(QTcpSocket* socket) {
    auto it = fConnections.find(socket);
    if (it == fConnections.end()) return;
    QByteArray bytes = socket->readAll();
    if (fDown) return;  // a link on its way down serves nothing more
    it->second.buffer.insert(it->second.buffer.end(), bytes.begin(), bytes.end());
    for (;;) {
        it = fConnections.find(socket);
        if (it == fConnections.end()) return;
        std::vector<uint8_t>& buffer = it->second.buffer;
        if (buffer.size() < sizeof(VENDOR_REQUEST)) return;
        TSimRequest request;
        std::memcpy(&request.header, buffer.data(), sizeof request.header);
        const size_t need = sizeof request.header + (request.header.IsOutput() ? request.header.wLength : 0);
        if (buffer.size() < need) return;
        request.data.assign(buffer.begin() + sizeof request.header, buffer.begin() + long(need));
        buffer.erase(buffer.begin(), buffer.begin() + long(need));
        request.link = TSimLinkKind::Tcp;
        request.connection = it->second.id;
        const bool isBlock = request.header.bRequest == AT32_REQUEST_SERVICE &&
                             request.header.wIndex == AT32_SERVICE_WRITE_OTA;
        if (isBlock && fFaults.closeAfterBlocks > 0 &&
            (fFaults.closeLinks == 0 || fFaults.linksClosed < fFaults.closeLinks) &&
            ++it->second.blocks >= uint32_t(fFaults.closeAfterBlocks)) {
            ++fFaults.linksClosed;
            LogLine(fTarget, {{"link", "tcp"},
                              {"conn", request.connection},
                              {"bRequest", request.header.bRequest},
                              {"wIndex", request.header.wIndex},
                              {"fault", "close-after-blocks"}});
            socket->abort();
            return;
        }
        Serve(request, socket);
    }
}

void TSimServer::ReadDatagrams() {
    while (fUdp.hasPendingDatagrams()) {
        QNetworkDatagram datagram = fUdp.receiveDatagram();
        if (fDown) continue;  // a target in an outage hears nothing
        QByteArray bytes = datagram.data();
        UDP_PACKET_HEADER udp;
        if (size_t(bytes.size()) < sizeof udp + sizeof(VENDOR_REQUEST)) {
            LogLine(fTarget, {{"link", "udp"}, {"error", "short datagram"}, {"size", bytes.size()}});
            continue;
        }
        std::memcpy(&udp, bytes.data(), sizeof udp);
        if (udp.bPacketType != PACKET_TYPE_REQUEST || udp.Size() > size_t(bytes.size()) ||
            udp.wPacketSize < sizeof(VENDOR_REQUEST)) {
            LogLine(fTarget, {{"link", "udp"}, {"error", "malformed request datagram"}});
            continue;
        }
        TSimRequest request;
        std::memcpy(&request.header, bytes.data() + sizeof udp, sizeof request.header);
        request.data.assign(bytes.begin() + sizeof udp + sizeof request.header,
                            bytes.begin() + long(udp.Size()));
        if (request.header.IsOutput() && request.data.size() != request.header.wLength) {
            LogLine(fTarget, {{"link", "udp"}, {"error", "data length differs from wLength"}});
            continue;
        }
        request.link = TSimLinkKind::Udp;
        fUdpPeer = datagram.senderAddress();
        fUdpPeerPort = quint16(datagram.senderPort());
        Serve(request, nullptr);
    }
}

bool TSimServer::FaultApplies(const TSimRequest& request) {
    if (fFaults.code && *fFaults.code != request.header.bRequest) return false;
    if (fFaults.index && *fFaults.index != request.header.wIndex) return false;
    if (fFaultsSkipped < fFaults.skip) {
        ++fFaultsSkipped;
        return false;
    }
    if (fFaults.count >= 0 && fFaultsUsed >= fFaults.count) return false;
    ++fFaultsUsed;
    return true;
}

std::vector<uint8_t> TSimServer::Frame(const TSimRequest& request, uint8_t packetType, int8_t status,
                                       std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    const uint32_t index = fPacketIndex++;
    if (request.link == TSimLinkKind::Tcp) {
        TCP_PACKET_HEADER h;
        h.wPacketIndex = uint16_t(index);
        h.bPacketType = packetType;
        h.Status = status;
        h.bmRequestType = request.header.bmRequestType;
        h.bRequest = request.header.bRequest;
        h.wLength = uint16_t(data.size());
        out.resize(sizeof h);
        std::memcpy(out.data(), &h, sizeof h);
    } else {
        UDP_PACKET_HEADER h;
        h.dwPacketIndex = index;
        h.bPacketType = packetType;
        h.bAttribute = request.header.bRequest;
        h.Status = status;
        h.wPacketSize = uint16_t(data.size());
        out.resize(sizeof h);
        std::memcpy(out.data(), &h, sizeof h);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void TSimServer::SendTo(TSimLinkKind link, QPointer<QTcpSocket> socket, const std::vector<uint8_t>& bytes) {
    if (link == TSimLinkKind::Tcp) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    } else if (fUdpPeerPort != 0) {
        fUdp.writeDatagram(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()), fUdpPeer,
                           fUdpPeerPort);
    }
}

void TSimServer::Serve(const TSimRequest& incoming, QPointer<QTcpSocket> socket) {
    TSimRequest request = incoming;
    request.target = &fTarget;
    const VENDOR_REQUEST& h = request.header;
    const TSimHandlerEntry* entry = FindHandler(h.bRequest, h.wIndex);
    const bool faulted = FaultApplies(request);
    // A refused request leaves the target's state alone; one nobody handles is not supported.
    TSimAnswer answer = faulted && fFaults.status ? TSimAnswer::Status(*fFaults.status)
                        : entry                   ? entry->handler(request)
                                                  : TSimAnswer::Status(int8_t(VR_NOT_SUPPORTED));

    nlohmann::json line{{"link", LinkName(request.link)},
                        {"bmRequestType", h.bmRequestType},
                        {"bRequest", h.bRequest},
                        {"wValue", h.wValue},
                        {"wIndex", h.wIndex},
                        {"wLength", h.wLength},
                        {"name", entry ? entry->name : "unknown"},
                        {"target", fTarget.index},
                        {"serial", fTarget.serial.ToHex()}};
    if (request.link == TSimLinkKind::Tcp) line["conn"] = request.connection;
    if (!answer.note.empty()) line["note"] = answer.note;

    std::vector<std::string> faults;
    int delay = 0;
    bool drop = answer.noAnswer;
    std::vector<uint8_t> before;
    int duplicateMs = -1;
    if (faulted) {
        if (fFaults.status) faults.push_back("status");
        if (fFaults.drop) {
            drop = true;
            faults.push_back("drop");
        }
        if (fFaults.delayMs > 0) {
            delay = fFaults.delayMs;
            faults.push_back("delay");
        }
        if (fFaults.wrongLength != 0 && h.IsInput()) {
            long size = std::max(0L, long(answer.data.size()) + fFaults.wrongLength);
            answer.data.resize(size_t(size), 0xEE);
            faults.push_back("wrong-length");
        }
        if (fFaults.badType) {
            before = Frame(request, *fFaults.badType, 0, {});
            faults.push_back("bad-type");
        }
        if (fFaults.lateDuplicateMs >= 0) {
            duplicateMs = fFaults.lateDuplicateMs;
            faults.push_back("late-duplicate");
        }
    }
    line["status"] = answer.status;
    line["answered"] = drop ? -1 : int(answer.data.size());
    if (!faults.empty()) line["faults"] = faults;
    LogLine(line.dump());
    TargetChanged(fTarget);
    if (drop) return;

    // The bad packet and the answer go out together, as one write or one datagram.
    std::vector<uint8_t> bytes = std::move(before);
    std::vector<uint8_t> framed = Frame(request, PACKET_TYPE_ANSWER, answer.status, answer.data);
    bytes.insert(bytes.end(), framed.begin(), framed.end());
    const TSimLinkKind link = request.link;
    const bool closeAfter = answer.closeAfter && link == TSimLinkKind::Tcp;
    auto send = [this, link, socket, bytes, closeAfter] {
        SendTo(link, socket, bytes);
        if (closeAfter && socket) {
            socket->flush();
            socket->disconnectFromHost();
        }
    };
    if (delay > 0)
        QTimer::singleShot(delay, this, send);
    else
        send();
    if (duplicateMs >= 0) {
        QTimer::singleShot(delay + duplicateMs, this,
                           [this, link, socket, framed] { SendTo(link, socket, framed); });
    }
}

bool TSimServer::Push(uint8_t packetType, uint8_t attribute, std::span<const uint8_t> data) {
    if (fDown) return false;
    bool pushed = false;
    TSimRequest fake;
    fake.header.bRequest = attribute;
    fake.link = TSimLinkKind::Udp;
    if (fUdpPeerPort != 0) {
        SendTo(TSimLinkKind::Udp, nullptr, Frame(fake, packetType, 0, data));
        pushed = true;
    }
    fake.link = TSimLinkKind::Tcp;
    for (auto& [socket, c] : fConnections) {
        if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState) continue;
        SendTo(TSimLinkKind::Tcp, c.socket, Frame(fake, packetType, 0, data));
        pushed = true;
    }
    return pushed;
}

void TSimServer::DropLinks() {
    // Closing may remove a connection from the table at once: close from a copy.
    std::vector<QPointer<QTcpSocket>> sockets;
    for (auto& [socket, c] : fConnections)
        sockets.push_back(c.socket);
    for (auto& socket : sockets) {
        if (!socket) continue;
        socket->flush();
        socket->disconnectFromHost();
    }
    fUdpPeerPort = 0;
}

// ---- Outage --------------------------------------------------------------------------------------

void TSimServer::Outage(int ms) {
    if (!fDown) {
        LogLine(fTarget, {{"event", "outage-start"}, {"ms", ms}, {"tcp", fTcpPort}, {"udp", UdpPort()}});
        fDown = true;
        // A closed listening socket: a connect is refused at once, as by a target that is off.
        // Closed before the links drop, so that a host that sees its link go finds it closed.
        fTcp.close();
        DropLinks();
    } else {
        LogLine(fTarget, {{"event", "outage-extended"}, {"ms", ms}});
    }
    fOutageEnd.start(ms);
}

void TSimServer::EndOutage() {
    // The same port again; it may be taken meanwhile by another program: then try again shortly.
    if (!fTcp.listen(fAddress, fTcpPort)) {
        LogLine(fTarget, {{"event", "outage-relisten-failed"},
                          {"tcp", fTcpPort},
                          {"error", fTcp.errorString().toStdString()}});
        fOutageEnd.start(500);
        return;
    }
    fDown = false;
    LogLine(fTarget, {{"event", "outage-end"}, {"tcp", fTcpPort}, {"udp", UdpPort()}});
}

void TSimServer::PlanOutage(int afterMs, int forMs) {
    fPlannedOutage = std::pair{afterMs, forMs};
}

void TSimServer::RelayStarted() {
    if (fRelayStarted) return;
    fRelayStarted = true;
    if (!fPlannedOutage) return;
    const auto [after, length] = *fPlannedOutage;
    QTimer::singleShot(after, this, [this, length = length] { Outage(length); });
}

}  // namespace quorvalix::sim
