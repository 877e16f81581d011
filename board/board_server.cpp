// The board's HTTP and WebSocket server on Qt HttpServer.

#include "board/board_server.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>

#include "board/board_faces.h"
#include "board/board_request.h"
#include "platform/debug_output.h"

namespace quorvalix::board {
namespace {

// A viewer sends nothing the board reads; frames beyond this are a protocol error.
constexpr quint64 kMaxViewerFrameBytes = 1024;
// WebSocket close code "try again later" (RFC 6455 registry), for a board at its viewer limit.
constexpr int kCloseTryAgainLater = 1013;

// Board messages go to the platform's debug output as UTF-8.
void Debug(const QString& line) {
    platform::DebugOutput(line.toStdString());
}

// Formats the peer as "address:port" for log lines.
QString Peer(const QTcpSocket* socket) {
    return socket->peerAddress().toString() + ':' + QString::number(socket->peerPort());
}

QString Peer(const QWebSocket* viewer) {
    return viewer->peerAddress().toString() + ':' + QString::number(viewer->peerPort());
}

// A random 64-bit value in lower-case hex without leading zeros: 1 to 16 digits, which IsRunId
// accepts.
std::string NewRunId() {
    return QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
}

// Covers the statuses the board writes; anything else is labelled "Error".
QByteArray ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 426:
            return "Upgrade Required";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Headers every answer carries: nothing is cached, nothing is sniffed, and the page loads only
// its own files.
void WriteAnswer(QHttpServerResponder&& responder, int status, const QByteArray& contentType,
                 const QByteArray& body, bool page) {
    // The numeric status is cast straight to Qt's enum, so any code given is written as is.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader("Content-Type", contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    // A 405 answer names the one method the board takes.
    if (status == 405) responder.writeHeader("Allow", "GET");
    // The content security policy is sent only with the page files, not with the JSON or error
    // answers.
    if (page)
        responder.writeHeader(
            "Content-Security-Policy",
            "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
    responder.writeBody(body);
}

}  // namespace

// Qt's HTTP layer, handing every parsed request to the board.
class TBoardServer::THttp : public QAbstractHttpServer {
  public:
    explicit THttp(TBoardServer& owner) : fOwner(owner) {}
    using QAbstractHttpServer::makeResponder;

    // A refused WebSocket upgrade is answered in handleRequest, which must then return false so
    // that Qt does not upgrade it anyway; Qt calls missingHandler for it next, which stays quiet.
    QTcpSocket* answeredUpgrade = nullptr;

  protected:
    // Every parsed request goes to the board; the return value tells Qt whether it was handled.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        return fOwner.HandleRequest(request, socket);
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // The marker is cleared whichever socket arrives, so it silences only the call that
        // follows a refused upgrade on that same socket.
        if (std::exchange(answeredUpgrade, nullptr) == socket) return;
        WriteAnswer(makeResponder(request, socket), 404, "text/plain; charset=utf-8", "no such page\n",
                    false);
    }

  private:
    TBoardServer& fOwner;
};

// The listening socket. Each connection's read buffer is limited, and a request that grows past
// the limit before Qt has parsed it is answered 413 and closed, so no request can hold more
// memory than that (Qt itself would buffer any size of head or body).
class TBoardServer::TListener : public QTcpServer {
  public:
    explicit TListener(qint64 maxRequestBytes) : fMax(maxRequestBytes) {}

    // A complete request was parsed: the next one starts counting from zero.
    static void RequestDone(QTcpSocket* socket) { socket->setProperty(kCount, qint64(0)); }

  protected:
    // Wraps each accepted descriptor and counts the bytes of the current request in a property on
    // the socket. RequestDone resets that count after each parsed request.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            Debug("Board: connection not taken: " + socket->errorString());
            delete socket;
            return;
        }
        // The read buffer holds at most one byte more than the limit.
        socket->setReadBufferSize(fMax + 1);  // one byte more shows that the limit was passed
        // Connected before Qt's own reader, so it sees each chunk before Qt parses it.
        connect(socket, &QIODevice::readyRead, socket, [socket, max = fMax] {
            // Adds the unread bytes of this chunk to the running count. With a limit of 8192,
            // chunks of 5000 and 4000 bytes reach 9000 and are refused.
            const qint64 seen = socket->property(kCount).toLongLong() + socket->bytesAvailable();
            socket->setProperty(kCount, seen);
            if (seen <= max) return;
            Debug("Board: " + Peer(socket) + ": request over " + QString::number(max) + " bytes refused");
            // Dropping every readyRead handler, Qt's reader included, keeps Qt from parsing what
            // arrived.
            disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
            const QByteArray body = "request too large\n";
            // Written raw, because no parsed request exists to build a responder from;
            // "Connection: close" matches the disconnect that follows.
            socket->write(
                "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Connection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        // A peer closing its end is normal and is not logged.
        connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                Debug("Board: connection " + Peer(socket) + ": " + socket->errorString());
        });
        // Hands the socket to Qt's HTTP layer, whose reader connects after the counter above.
        addPendingConnection(socket);
    }

  private:
    static constexpr const char* kCount = "quorvalixBoardRequestBytes";
    qint64 fMax;
};

// Splits at the last colon, so a bracketed IPv6 host keeps its own colons: "[::1]:8080" gives host
// ::1 and port 8080. An unbracketed "::1:8080" is refused. "localhost" maps to the IPv4 loopback.
// Settings change only on success.
bool ParseBoardAddress(const QString& text, TBoardSettings& settings, QString& error) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0) {
        error = QStringLiteral("--board wants ADDR:PORT (for example 127.0.0.1:8080), not \"%1\"").arg(text);
        return false;
    }
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host) ||
             (address.protocol() == QAbstractSocket::IPv6Protocol && !text.startsWith('['))) {
        error =
            QStringLiteral("--board: \"%1\" is not an IP address (IPv6 in brackets: [::1]:8080)").arg(host);
        return false;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // The digit check on the first character refuses a sign or a leading blank that toUInt might
    // accept.
    if (!ok || port > 65535 || portText.isEmpty() || !portText.front().isDigit()) {
        error = QStringLiteral("--board: \"%1\" is not a port number 0-65535").arg(portText);
        return false;
    }
    settings.address = address;
    settings.port = static_cast<quint16>(port);
    return true;
}

// The face document is built once here and later served as is. The HTTP layer exists from now on,
// but nothing listens until Listen.
TBoardServer::TBoardServer(TBoardSettings settings, QObject* parent)
    : QObject(parent),
      fSettings(std::move(settings)),
      fState(NewRunId(), fSettings.ring),
      fFaces(BoardFacesDocument()),
      fHttp(std::make_unique<THttp>(*this)) {
    connect(fHttp.get(), &QAbstractHttpServer::newWebSocketConnection, this, &TBoardServer::AcceptViewers);
}

// Each viewer is cut off from this object before it is aborted, so its disconnected signal cannot
// reach Forget while the list is torn down. The HTTP layer goes last, together with the listener
// it owns.
TBoardServer::~TBoardServer() {
    for (QWebSocket* viewer : std::exchange(fViewers, {})) {
        disconnect(viewer, nullptr, this, nullptr);
        viewer->abort();
        delete viewer;
    }
    fHttp.reset();
}

// A server listens at most once; a second call fails without changing anything.
bool TBoardServer::Listen(QString& error) {
    if (fListener) {
        error = QStringLiteral("the board already listens");
        return false;
    }
    auto listener = std::make_unique<TListener>(fSettings.maxRequestBytes);
    // After a restart every viewer comes back at about the same time; with Qt's default backlog
    // of 50 the kernel drops the rest of those connects, and each then waits out a SYN retry.
    listener->setListenBacklogSize(std::max(50, fSettings.maxClients));
    if (!listener->listen(fSettings.address, fSettings.port)) {
        error = QStringLiteral("board: cannot listen on %1:%2: %3")
                    .arg(fSettings.address.toString())
                    .arg(fSettings.port)
                    .arg(listener->errorString());
        return false;
    }
    // The raw pointer stays for Port. Ownership passes to the HTTP layer on bind, which is why the
    // unique_ptr lets go first.
    fListener = listener.release();
    fHttp->bind(fListener);  // takes it as a child
    return true;
}

// 0 before Listen. After Listen it is the actual port, which matters when port 0 was asked for.
quint16 TBoardServer::Port() const {
    return fListener ? fListener->serverPort() : 0;
}

// A wildcard address is shown as the first non-loopback, non-link-local IPv4 address, or as
// localhost if there is none.
QUrl TBoardServer::Url() const {
    QHostAddress host = fSettings.address;
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6) {
        host = QHostAddress(QHostAddress::LocalHost);
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLinkLocal()) {
                host = a;
                break;
            }
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host.toString());
    url.setPort(Port());
    url.setPath(QStringLiteral("/"));
    return url;
}

bool TBoardServer::HandleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A complete request reached Qt, so the size counter starts again for the next one on this
    // connection.
    TListener::RequestDone(socket);
    const QUrl url = request.url();
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    TBoardRequest r = ParseBoardRequest(request.method() == QHttpServerRequest::Method::Get,
                                        std::string_view(path.constData(), path.size()),
                                        std::string_view(query.constData(), query.size()));
    // The Upgrade header is compared without regard to case.
    const bool upgrade = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (r.Ok() && r.route == EBoardRoute::Feed) {
        if (!upgrade) {
            r.status = 426;
            r.error = "the live feed is a WebSocket";
        } else if (ViewerCount() >= fSettings.maxClients) {
            r.status = 503;
            r.error = "the board has its maximum of " + std::to_string(fSettings.maxClients) + " viewers";
        } else {
            return true;  // Qt upgrades it; AcceptViewers takes the viewer
        }
    }
    if (!r.Ok()) {
        // The logged path is cut to 200 bytes.
        Debug("Board: " + Peer(socket) + ": " + QString::number(r.status) + ' ' +
              QString::fromLatin1(path.left(200)) + ": " + QString::fromStdString(r.error));
        WriteAnswer(fHttp->makeResponder(request, socket), r.status, "text/plain; charset=utf-8",
                    QByteArray::number(r.status) + ' ' + ReasonPhrase(r.status) + ": " +
                        QByteArray::fromStdString(r.error) + '\n',
                    false);
        // An ordinary request counts as handled. A refused upgrade returns false and marks the
        // socket, so Qt neither upgrades it nor answers it a second time.
        if (!upgrade) return true;
        fHttp->answeredUpgrade = socket;
        return false;
    }
    const auto json = [](const std::string& s) { return QByteArray::fromStdString(s); };
    switch (r.route) {
        case EBoardRoute::Lanes:
            WriteAnswer(fHttp->makeResponder(request, socket), 200, "application/json",
                        json(fState.LanesDocument()), false);
            break;
        case EBoardRoute::Results:
            WriteAnswer(fHttp->makeResponder(request, socket), 200, "application/json",
                        json(fState.ResultsDocument()), false);
            break;
        case EBoardRoute::Faces:
            WriteAnswer(fHttp->makeResponder(request, socket), 200, "application/json", json(fFaces), false);
            break;
        // Page routes are read from the resources on each request; a missing resource is logged
        // and answered with a 404.
        default: {
            const TBoardFile file = BoardFile(r.route);
            QFile resource(QString::fromLatin1(file.resource.data(), file.resource.size()));
            if (!resource.open(QIODevice::ReadOnly)) {
                Debug("Board: page file missing: " + resource.fileName());
                WriteAnswer(fHttp->makeResponder(request, socket), 404, "text/plain; charset=utf-8",
                            "no such page\n", false);
                break;
            }
            WriteAnswer(fHttp->makeResponder(request, socket), 200,
                        QByteArray(file.contentType.data(), file.contentType.size()), resource.readAll(),
                        true);
        }
    }
    return true;
}

// Takes every pending upgraded socket. Each one gets this server as its parent, a 1 KiB incoming
// limit and its handlers, then passes the limit check again. A viewer that gave a resume point
// receives the changes it missed; any other viewer receives a whole snapshot.
void TBoardServer::AcceptViewers() {
    while (fHttp->hasPendingWebSocketConnections()) {
        QWebSocket* viewer = fHttp->nextPendingWebSocketConnection().release();
        if (!viewer) break;
        viewer->setParent(this);
        viewer->setMaxAllowedIncomingFrameSize(kMaxViewerFrameBytes);
        viewer->setMaxAllowedIncomingMessageSize(kMaxViewerFrameBytes);
        connect(viewer, &QWebSocket::disconnected, this, [this, viewer] { Forget(viewer); });
        connect(viewer, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [viewer](QAbstractSocket::SocketError e) {
                    if (e != QAbstractSocket::RemoteHostClosedError)
                        Debug("Board: viewer " + Peer(viewer) + ": " + viewer->errorString());
                });
        // Upgrades that passed the limit check together may exceed it here.
        if (ViewerCount() >= fSettings.maxClients) {
            Debug("Board: viewer " + Peer(viewer) + " refused: the board has its maximum of viewers");
            // A refused viewer never enters the list; when it disconnects, Forget finds nothing to
            // remove and only deletes it.
            viewer->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseTryAgainLater),
                          QStringLiteral("the board has its maximum of viewers"));
            continue;
        }
        fViewers.push_back(viewer);
        const QUrl url = viewer->requestUrl();
        const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
        const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
        // Parsed again from the URL the upgrade carried, with get set, to recover the resume
        // point.
        const TBoardRequest r = ParseBoardRequest(true, std::string_view(path.constData(), path.size()),
                                                  std::string_view(query.constData(), query.size()));
        std::optional<std::vector<const std::string*>> missed;
        // When the state gives no list of missed changes, the viewer gets a full snapshot instead.
        if (r.Ok() && r.resume) missed = fState.ChangesSince(r.resume->run, r.resume->since);
        bool sent = true;
        if (missed) {
            for (const std::string* change : *missed)
                if (!(sent = Send(viewer, QString::fromStdString(*change)))) break;
        } else {
            sent = Send(viewer, QString::fromStdString(fState.Snapshot()));
        }
        if (!sent) Drop(viewer, QStringLiteral("catching up exceeded its send queue"));
    }
}

void TBoardServer::SetLane(const nlohmann::json& lane) {
    // The state returns the message to broadcast, or nothing when no viewer needs to hear of it.
    Publish(fState.SetLane(lane));
}

void TBoardServer::RemoveLane(int lane) {
    Publish(fState.RemoveLane(lane));
}

void TBoardServer::SetResults(const nlohmann::json& results) {
    Publish(fState.SetResults(results));
}

// Viewers that refuse a message are collected first and dropped after the loop, because Drop
// erases from the list being walked.
void TBoardServer::Publish(const std::optional<std::string>& message) {
    if (!message || fViewers.empty()) return;
    const QString text = QString::fromStdString(*message);
    std::vector<QWebSocket*> slow;
    for (QWebSocket* viewer : fViewers)
        if (!Send(viewer, text)) slow.push_back(viewer);
    for (QWebSocket* viewer : slow)
        Drop(viewer, QStringLiteral("does not read (%1 bytes waiting)").arg(viewer->bytesToWrite()));
}

// The viewer's queue is its socket's send buffer; past the limit the viewer is dropped rather
// than the buffer grown, and it catches up by resuming when it comes back.
bool TBoardServer::Send(QWebSocket* viewer, const QString& message) {
    // The check happens before sending, so one message may take a queue past the limit, and the
    // next one is then refused.
    if (viewer->bytesToWrite() > fSettings.maxQueuedBytes) return false;
    viewer->sendTextMessage(message);
    return true;
}

void TBoardServer::Drop(QWebSocket* viewer, const QString& why) {
    Debug("Board: viewer " + Peer(viewer) + " dropped: " + why);
    // Disconnecting first keeps the disconnected signal that abort raises from calling Forget a
    // second time.
    disconnect(viewer, nullptr, this, nullptr);
    Forget(viewer);
    viewer->abort();
}

void TBoardServer::Forget(QWebSocket* viewer) {
    const auto it = std::find(fViewers.begin(), fViewers.end(), viewer);
    if (it != fViewers.end()) fViewers.erase(it);
    // deleteLater, because Forget can run inside the viewer's own disconnected signal.
    viewer->deleteLater();
}

}  // namespace quorvalix::board
