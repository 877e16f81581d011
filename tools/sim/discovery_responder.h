#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tools/sim/json_log.h"
#include "tools/sim/target_model.h"

namespace quorvalix::sim {

struct TDiscoveryOptions {
    QHostAddress bindAddress = QHostAddress::AnyIPv4;
    // Where the discovery socket listens, when not at bindAddress (e.g. 127.255.255.255: only
    // searches sent to the loopback broadcast address reach it, while the links stay on 127.0.0.1).
    std::optional<QHostAddress> discoveryBind;
    uint16_t port = kDiscoveryPort;
    bool binary = false;                  // answer with the 34-byte record instead of JSON
    int spreadMs = 0;                     // spread the targets' answers evenly over this time
    std::optional<uint32_t> announcedIp;  // "Ip" in the answers; default: the local address facing the sender
};

// Answers the search request for every target, by unicast to the sender only, and logs every
// datagram it receives.
class TDiscoveryResponder : public QObject {
    Q_OBJECT
  public:
    TDiscoveryResponder(std::vector<TTargetModel>& targets, TJsonLog& log, TDiscoveryOptions options);
    // Binds the socket; false (with the reason in errorText) when that fails.
    bool Open(QString& errorText);
    uint16_t LocalPort() const { return fSocket.localPort(); }
    // Brings a target's answer up to date just before it is sent (what changed since the start).
    void SetLive(std::function<void(size_t index, TTargetModel& model)> live) { fLive = std::move(live); }

  private:
    void ReadPending();
    void Answer(const QHostAddress& to, uint16_t port, uint32_t announced);
    uint32_t AddressFacing(const QHostAddress& peer) const;

    std::vector<TTargetModel>& fTargets;
    TJsonLog& fLog;
    TDiscoveryOptions fOptions;
    QUdpSocket fSocket;
    std::function<void(size_t, TTargetModel&)> fLive;
};

}  // namespace quorvalix::sim
