#pragma once

// Shared pieces of the device tests: the application object, an event wait, a concrete device of
// the controller family that records its unsolicited packets, and an in-process peer that speaks
// the stream or the datagram framing on loopback, for faults that need precise timing.

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "devices/velto_devices_at32.h"
#include "devices/velto_devices_net.h"
#include "tests/common/event_support.h"

namespace quorvalix::test {

using Bytes = std::vector<uint8_t>;

struct TPacketSeen {
    bool event = false;
    Bytes data;
    bool dataWasNull = false;
    uint16_t packetIndex = 0;
    int8_t status = 0;
    uint8_t attribute = 0;
};

// A concrete device of the controller family.
class TTestDevice : public TVeltoAT32CommonDevice {
  public:
    using TVeltoAT32CommonDevice::TVeltoAT32CommonDevice;
    std::string ModelDescription() override { return "test device"; }
    bool CanChangeRegions() override { return false; }
    std::string DeveloperName() override { return "test"; }
    std::string ModelType() override { return "test"; }

    std::vector<TPacketSeen> packets;
    std::function<void(const TPacketSeen&)> onPacket;
    int connects = 0, disconnects = 0, connectTimeouts = 0;

    void Watch() {
        OnConnect = [this](QObject*) { ++connects; };
        OnDisconnect = [this](QObject*) { ++disconnects; };
        OnConnectTimeout = [this](QObject*) { ++connectTimeouts; };
    }

    using TVeltoCustomDevice::ProcessInFifo;

  protected:
    void ProcessDataPacket(const uint8_t* data, uint16_t size, uint16_t index, int8_t status,
                           uint8_t attribute) override {
        Record(false, data, size, index, status, attribute);
    }
    void ProcessEventPacket(const uint8_t* data, uint16_t size, uint16_t index, int8_t status,
                            uint8_t attribute) override {
        Record(true, data, size, index, status, attribute);
    }

  private:
    void Record(bool event, const uint8_t* data, uint16_t size, uint16_t index, int8_t status,
                uint8_t attribute) {
        TPacketSeen seen{event, Bytes(data, data + size), data == nullptr, index, status, attribute};
        packets.push_back(seen);
        if (onPacket) onPacket(seen);
    }
};

inline TIPAddress Loopback() {
    return HostToNet32(0x7F000001);
}

// One request as the peer received it.
struct TPeerRequest {
    VENDOR_REQUEST header;
    Bytes data;
};

enum class TLink { Tcp, Udp };

// Test names and messages read "Tcp" and "Udp".
inline const char* LinkName(TLink link) {
    return link == TLink::Tcp ? "Tcp" : "Udp";
}
inline void PrintTo(TLink link, std::ostream* out) {
    *out << LinkName(link);
}
struct TLinkParamName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return LinkName(info.param);
    }
};

// Answer packet bytes of a link.
inline Bytes AnswerBytes(TLink link, const VENDOR_REQUEST& request, int8_t status,
                         std::span<const uint8_t> data, uint8_t packetType = PACKET_TYPE_ANSWER,
                         uint16_t packetIndex = 0) {
    Bytes out;
    if (link == TLink::Tcp) {
        TCP_PACKET_HEADER h;
        h.wPacketIndex = packetIndex;
        h.bPacketType = packetType;
        h.Status = status;
        h.bmRequestType = request.bmRequestType;
        h.bRequest = request.bRequest;
        h.wLength = uint16_t(data.size());
        out.resize(sizeof h);
        std::memcpy(out.data(), &h, sizeof h);
    } else {
        UDP_PACKET_HEADER h;
        h.dwPacketIndex = packetIndex;
        h.bPacketType = packetType;
        h.bAttribute = request.bRequest;
        h.Status = status;
        h.wPacketSize = uint16_t(data.size());
        out.resize(sizeof h);
        std::memcpy(out.data(), &h, sizeof h);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// An in-process peer on 127.0.0.1. The responder returns the chunks to send for a request: one
// write (stream) or one datagram each; none for no answer.
class TFakePeer {
  public:
    using TResponder = std::function<std::vector<Bytes>(const TPeerRequest&)>;

    explicit TFakePeer(TLink link) : fLink(link) {
        App();
        // By default every request succeeds and a read gets exactly the asked number of zero bytes.
        responder = [this](const TPeerRequest& r) {
            Bytes data(r.header.IsInput() ? r.header.wLength : 0, 0);
            return std::vector<Bytes>{Answer(r, 0, data)};
        };
        if (link == TLink::Tcp) {
            fServer = std::make_unique<QTcpServer>();
            fServer->listen(QHostAddress::LocalHost, 0);
            QObject::connect(fServer.get(), &QTcpServer::newConnection, fServer.get(), [this] {
                while (QTcpSocket* s = fServer->nextPendingConnection()) {
                    fClient = s;
                    ++accepted;
                    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                        QByteArray b = s->readAll();
                        fStream.insert(fStream.end(), b.begin(), b.end());
                        ParseStream();
                    });
                }
            });
        } else {
            fUdp = std::make_unique<QUdpSocket>();
            fUdp->bind(QHostAddress::LocalHost, 0);
            QObject::connect(fUdp.get(), &QUdpSocket::readyRead, fUdp.get(), [this] {
                while (fUdp->hasPendingDatagrams()) {
                    QNetworkDatagram d = fUdp->receiveDatagram();
                    fSender = d.senderAddress();
                    fSenderPort = quint16(d.senderPort());
                    QByteArray b = d.data();
                    datagrams.emplace_back(b.begin(), b.end());
                    if (size_t(b.size()) < sizeof(UDP_PACKET_HEADER) + sizeof(VENDOR_REQUEST)) continue;
                    TPeerRequest r;
                    std::memcpy(&r.header, b.data() + sizeof(UDP_PACKET_HEADER), sizeof r.header);
                    r.data.assign(b.begin() + sizeof(UDP_PACKET_HEADER) + sizeof(VENDOR_REQUEST), b.end());
                    Handle(r);
                }
            });
        }
    }

    uint16_t Port() const { return fLink == TLink::Tcp ? fServer->serverPort() : fUdp->localPort(); }

    // Sends bytes to the connected client / the last sender.
    void Send(const Bytes& bytes) {
        if (fLink == TLink::Tcp) {
            if (fClient) {
                fClient->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
                fClient->flush();
            }
        } else {
            fUdp->writeDatagram(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()), fSender,
                                fSenderPort);
        }
    }
    // Sends a datagram to the device from another local address or port (0: any free port), so
    // that only the sender differs from the peer's own datagrams.
    void SendFrom(const QHostAddress& address, quint16 port, const Bytes& bytes) {
        QUdpSocket other;
        other.bind(address, port);
        other.writeDatagram(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()), fSender,
                            fSenderPort);
    }
    void CloseClient() {
        if (fClient) fClient->disconnectFromHost();
    }
    Bytes Answer(const TPeerRequest& r, int8_t status, std::span<const uint8_t> data,
                 uint8_t packetType = PACKET_TYPE_ANSWER) const {
        return AnswerBytes(fLink, r.header, status, data, packetType);
    }

    TResponder responder;
    std::vector<TPeerRequest> requests;
    std::vector<Bytes> datagrams;  // raw datagrams received (datagram link)
    Bytes stream;                  // raw bytes received (stream link)
    int accepted = 0;

  private:
    void ParseStream() {
        for (;;) {
            if (fStream.size() < sizeof(VENDOR_REQUEST)) return;
            TPeerRequest r;
            std::memcpy(&r.header, fStream.data(), sizeof r.header);
            size_t need = sizeof r.header + (r.header.IsOutput() ? r.header.wLength : 0);
            if (fStream.size() < need) return;
            r.data.assign(fStream.begin() + sizeof r.header, fStream.begin() + long(need));
            stream.insert(stream.end(), fStream.begin(), fStream.begin() + long(need));
            fStream.erase(fStream.begin(), fStream.begin() + long(need));
            Handle(r);
        }
    }
    void Handle(const TPeerRequest& r) {
        requests.push_back(r);
        if (!responder) return;
        for (const Bytes& chunk : responder(r))
            Send(chunk);
    }

    TLink fLink;
    std::unique_ptr<QTcpServer> fServer;
    QTcpSocket* fClient = nullptr;  // child of the server
    Bytes fStream;
    std::unique_ptr<QUdpSocket> fUdp;
    QHostAddress fSender;
    quint16 fSenderPort = 0;
};

// A device connected to a peer over the given link; startup information off unless asked.
inline TTestDevice* ConnectDevice(QObject* owner, TLink link, uint16_t port, bool expectConnect = true) {
    auto* device = CreateChildDevice<TTestDevice>(owner);
    device->Watch();
    if (link == TLink::Tcp)
        device->ConnectTo(new TVeltoTcpPhyDevice(device, Loopback(), port));
    else
        device->ConnectTo(new TVeltoUdpPhyDevice(device, Loopback(), port));
    device->Open();
    if (expectConnect) WaitFor([&] { return device->connects > 0 || device->connectTimeouts > 0; });
    return device;
}

}  // namespace quorvalix::test
