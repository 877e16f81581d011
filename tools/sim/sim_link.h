#pragma once

// The simulator's two links: requests in, answers out, with the fault options applied.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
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

class TSimServer : public QObject {
  public:
    // Listens with the faults given on the command line.
    TSimServer(const QHostAddress& address, uint16_t udpPort, uint16_t tcpPort);
    bool Ok() const { return fOk; }
    uint16_t UdpPort() const { return fUdp.localPort(); }
    uint16_t TcpPort() const { return fTcp.serverPort(); }
    void Push(uint8_t packetType, uint8_t attribute, std::span<const uint8_t> data);
    void DropLinks();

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

    QTcpServer fTcp;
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
};

TSimServer*& Server();
TSimFaults& Faults();

}  // namespace quorvalix::sim
