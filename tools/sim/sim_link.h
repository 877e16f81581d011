#pragma once

// One target's two links: requests in, answers out, with the fault options applied; and the
// outage, in which the target drops its links and refuses new ones for a while.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <optional>

#include "tools/sim/sim_core.h"

namespace quorvalix::sim {

// Faults injected into the answers of the requests they match.
struct TSimFaults {
    std::optional<uint8_t> code;     // only requests with this code (all when unset)
    std::optional<uint16_t> index;   // and this wIndex
    int skip = 0;                    // the first this many matching requests are served normally
    int count = -1;                  // how many matching requests get the fault (-1: all)
    std::optional<int8_t> status;    // refuse with this status instead of serving the request
    bool drop = false;               // no answer
    int delayMs = 0;                 // answer this much later
    int wrongLength = 0;             // a read is answered with wLength + this many bytes
    std::optional<uint8_t> badType;  // a packet of this type goes ahead of the answer
    int lateDuplicateMs = -1;        // the answer is sent again this much later
    int closeAfterBlocks = 0;        // the stream link closes on receipt of this update block
    int closeLinks = 0;              // ... on this many links only (0: on every link)
    int linksClosed = 0;
};

// Reads the fault options; false (with the reason) for a bad value.
bool ParseFaultOptions(const QCommandLineParser& parser, TSimFaults& faults, std::string& error);

// The links of one target: serves its requests with its state, and sets target.server to itself
// for its lifetime. Port 0 takes a free port; an outage keeps both ports.
class TSimServer : public QObject {
  public:
    TSimServer(TSimTarget& target, const QHostAddress& address, uint16_t udpPort, uint16_t tcpPort,
               TSimFaults faults);
    ~TSimServer() override;
    bool Ok() const { return fOk; }
    uint16_t UdpPort() const { return fUdp.localPort(); }
    uint16_t TcpPort() const { return fTcpPort; }
    // False when no link took the packet (none open, or in an outage).
    bool Push(uint8_t packetType, uint8_t attribute, std::span<const uint8_t> data);
    void DropLinks();

    // Drops the links and refuses new ones (the stream port closed, datagrams unheard) for this
    // long, then listens again on the same ports. A new outage during one extends it.
    void Outage(int ms);
    bool Down() const { return fDown; }
    // An outage that begins this long after the target's relay first starts (RelayStarted).
    void PlanOutage(int afterMs, int forMs);
    // The target's relay runs (first call only counts).
    void RelayStarted();

  private:
    struct TConnection {
        QPointer<QTcpSocket> socket;
        std::vector<uint8_t> buffer;
        int id = 0;
        uint32_t blocks = 0;
    };

    void AcceptConnections();
    void ReadStream(QTcpSocket* socket);
    void ReadDatagrams();
    void Serve(const TSimRequest& request, QPointer<QTcpSocket> socket);
    std::vector<uint8_t> Frame(const TSimRequest& request, uint8_t packetType, int8_t status,
                               std::span<const uint8_t> data);
    void SendTo(TSimLinkKind link, QPointer<QTcpSocket> socket, const std::vector<uint8_t>& bytes);
    bool FaultApplies(const TSimRequest& request);
    void EndOutage();

    TSimTarget& fTarget;
    QHostAddress fAddress;
    QTcpServer fTcp;
    uint16_t fTcpPort = 0;
    QUdpSocket fUdp;
    bool fOk = false;
    TSimFaults fFaults;
    int fFaultsUsed = 0;
    int fFaultsSkipped = 0;
    std::map<QTcpSocket*, TConnection> fConnections;
    int fNextConnection = 1;
    QHostAddress fUdpPeer;
    quint16 fUdpPeerPort = 0;
    uint32_t fPacketIndex = 0;
    bool fDown = false;
    QTimer fOutageEnd;
    std::optional<std::pair<int, int>> fPlannedOutage;  // after, for (ms)
    bool fRelayStarted = false;
};

}  // namespace quorvalix::sim
