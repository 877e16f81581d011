#pragma once

// The spectator board's web server: the page, JSON snapshots and a live WebSocket feed of the
// range's lanes and results, read-only. It is fed only by its owner's calls (SetLane, RemoveLane,
// SetResults) and never by what a browser sends. It lives on, and is called only from, the thread
// that created it; a slow viewer is dropped (it resyncs when it comes back) so that it never
// holds up that thread or other viewers.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "board/board_state.h"

class QHttpServerRequest;
class QTcpSocket;
class QWebSocket;

namespace quorvalix::board {

struct TBoardSettings {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;                   // 0: any free port (Url() names the one taken)
    int maxClients = 200;               // live viewers at once; one more is refused
    qint64 maxQueuedBytes = 4 << 20;    // a viewer with more than this not yet sent is dropped
    qint64 maxRequestBytes = 16 << 10;  // a request (line, headers, any body) larger is refused (413)
    TBoardRingLimits ring;              // changes kept for viewers that come back
};

// "ADDR:PORT" as the front ends' --board option takes it: an IPv4 address, an IPv6 address in
// brackets ("[::1]:8080") or "localhost", and a port 0..65535. false with a one-line error.
bool ParseBoardAddress(const QString& text, TBoardSettings& settings, QString& error);

class TBoardServer : public QObject {
    Q_OBJECT

  public:
    explicit TBoardServer(TBoardSettings settings, QObject* parent = nullptr);
    ~TBoardServer() override;

    // Starts listening on the settings' address and port; false with a one-line error.
    bool Listen(QString& error);
    // The address to open in a browser. For an address of every interface (0.0.0.0) it names
    // this machine's first address on a network, which the caller prints.
    QUrl Url() const;
    quint16 Port() const;

    // The engine's objects (the board's data contract). A lane object replaces the whole lane of
    // its number; results replace the results. Fields outside the contract are never served.
    void SetLane(const nlohmann::json& lane);
    void RemoveLane(int lane);
    void SetResults(const nlohmann::json& results);

    int ViewerCount() const { return static_cast<int>(fViewers.size()); }
    // The number of the last change, and the id of this server run (both in the snapshot).
    quint64 Sequence() const { return fState.Sequence(); }
    QString Run() const { return QString::fromStdString(fState.Run()); }

  private:
    class THttp;
    class TListener;
    friend class THttp;

    // Qt's HTTP layer hands every parsed request here; false lets it upgrade nothing further.
    bool HandleRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    void AcceptViewers();
    void Publish(const std::optional<std::string>& message);
    bool Send(QWebSocket* viewer, const QString& message);
    void Drop(QWebSocket* viewer, const QString& why);
    void Forget(QWebSocket* viewer);

    TBoardSettings fSettings;
    TBoardState fState;
    std::string fFaces;  // the face geometry, made once
    std::unique_ptr<THttp> fHttp;
    TListener* fListener = nullptr;     // owned by fHttp once bound
    std::vector<QWebSocket*> fViewers;  // children of this server
};

}  // namespace quorvalix::board
