#include "tools/sim/discovery_responder.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <cstring>

namespace quorvalix::sim {

TDiscoveryResponder::TDiscoveryResponder(std::vector<TTargetModel>& targets, TJsonLog& log,
                                         TDiscoveryOptions options)
    : fTargets(targets), fLog(log), fOptions(std::move(options)) {
    connect(&fSocket, &QUdpSocket::readyRead, this, &TDiscoveryResponder::ReadPending);
}

bool TDiscoveryResponder::Open(QString& errorText) {
    // Shared, so that several simulators (or a simulator and a test) can listen on one port.
    if (!fSocket.bind(fOptions.discoveryBind.value_or(fOptions.bindAddress), fOptions.port,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        errorText = fSocket.errorString();
        return false;
    }
    return true;
}

uint32_t TDiscoveryResponder::AddressFacing(const QHostAddress& peer) const {
    if (fOptions.announcedIp) return *fOptions.announcedIp;
    // The local address on the sender's subnet, as a real target announces its own address.
    const uint32_t p = peer.toIPv4Address();
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : nif.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            const uint32_t mask = e.netmask().toIPv4Address();
            if ((e.ip().toIPv4Address() & mask) == (p & mask)) return e.ip().toIPv4Address();
        }
    return fOptions.bindAddress.toIPv4Address();
}

void TDiscoveryResponder::ReadPending() {
    while (fSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = fSocket.receiveDatagram(65536);
        const QByteArray data = datagram.data();
        const QHostAddress from = datagram.senderAddress();
        const uint16_t fromPort = uint16_t(datagram.senderPort());
        const bool isSearch = data == QByteArray(kSearchRequest);
        // Only a real unicast sender gets an answer: never a broadcast or multicast address.
        bool ipv4 = false;
        const uint32_t fromHost = from.toIPv4Address(&ipv4);
        const bool answerable = ipv4 && fromPort != 0 && fromHost != 0xFFFFFFFFu && !from.isMulticast() &&
                                !from.isBroadcast() && fromHost != 0;
        nlohmann::ordered_json line = {
            {"event", "datagram"},
            {"from", from.toString().toStdString() + ":" + std::to_string(fromPort)},
            {"to", datagram.destinationAddress().toString().toStdString()},
            {"size", data.size()},
            {"kind", isSearch ? "search" : "other"},
        };
        if (!isSearch) line["head"] = QString::fromLatin1(data.left(32).toHex()).toStdString();
        line["answers"] = isSearch && answerable ? fTargets.size() : 0;
        fLog.Write(line);
        if (isSearch && answerable) Answer(from, fromPort, AddressFacing(from));
    }
}

void TDiscoveryResponder::Answer(const QHostAddress& to, uint16_t port, uint32_t announced) {
    const size_t count = fTargets.size();
    for (size_t i = 0; i < count; ++i) {
        auto send = [this, to, port, announced, i] {
            if (i >= fTargets.size()) return;
            TTargetModel target = fTargets[i];
            if (fLive) fLive(i, target);
            if (fOptions.binary) {
                const TVeltoUdpDiscoveryAnswer record = target.DiscoveryRecord(announced);
                fSocket.writeDatagram(reinterpret_cast<const char*>(&record), qint64(sizeof record), to,
                                      port);
            } else {
                const std::string text = target.DiscoveryJson(announced);
                fSocket.writeDatagram(text.data(), qint64(text.size()), to, port);
            }
        };
        if (fOptions.spreadMs <= 0)
            send();
        else
            QTimer::singleShot(int(int64_t(fOptions.spreadMs) * int64_t(i) / int64_t(count)), this, send);
    }
}

}  // namespace quorvalix::sim
