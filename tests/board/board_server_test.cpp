// The board's server on loopback: the live feed's snapshot and numbered changes, catching up after
// a gap, the snapshot when that is no longer possible, a viewer that stops reading, the viewer
// limit, and the HTTP answers (only GET, only the page's files and the API, 4xx for the rest).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>

#include "board/board_server.h"
#include "tests/common/event_support.h"

namespace quorvalix::board {
namespace {

using nlohmann::json;
using test::WaitFor;

// A lane with a given fired count and a given number of synthetic "10.4" shots at (i * 0.1, -i *
// 0.1). Changing either makes a new change. The serial lets the tests check that no served body
// contains it.
json Lane(int n, int fired = 0, int shots = 0) {
    json list = json::array();
    for (int i = 0; i < shots; ++i)
        list.push_back(
            {{"x", i * 0.1}, {"y", -i * 0.1}, {"score", "10.4"}, {"sighting", false}, {"miss", false}});
    return {{"lane", n},
            {"serial", "0011223344556677"},
            {"link", "live"},
            {"bib", std::to_string(100 + n)},
            {"name", "Лыжина Ольга"},
            {"fired", fired},
            {"shots", std::move(list)}};
}

// A browser's part: a WebSocket that keeps every message it gets.
class TViewer {
  public:
    // Every text message is parsed as JSON and kept. closed is set on disconnect, and the socket's
    // error text is kept.
    TViewer() {
        QObject::connect(&fSocket, &QWebSocket::textMessageReceived,
                         [this](const QString& m) { messages.push_back(json::parse(m.toStdString())); });
        QObject::connect(&fSocket, &QWebSocket::disconnected, [this] { closed = true; });
        QObject::connect(&fSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { error = fSocket.errorString(); });
    }
    // true once the feed is open; false when the server refused it (error says how).
    bool Open(const QUrl& url) {
        fSocket.open(url);
        // Waits until the socket is connected, closed or in error. The socket's state, not
        // WaitFor's result, decides the return value.
        WaitFor(
            [&] { return fSocket.state() == QAbstractSocket::ConnectedState || closed || !error.isEmpty(); });
        return fSocket.state() == QAbstractSocket::ConnectedState;
    }
    // True once at least n messages have arrived, counting the snapshot.
    bool WaitMessages(size_t n) {
        return WaitFor([&] { return messages.size() >= n; });
    }
    void Close() {
        fSocket.close();
        // Waits for the disconnected signal, so the next step runs after this socket has gone.
        WaitFor([&] { return closed; });
    }
    // Every message must carry seq, the snapshot included.
    std::vector<uint64_t> Seqs() const {
        std::vector<uint64_t> out;
        for (const json& m : messages)
            out.push_back(m["seq"].get<uint64_t>());
        return out;
    }
    QWebSocket& Socket() { return fSocket; }

    std::vector<json> messages;
    bool closed = false;
    QString error;

  private:
    QWebSocket fSocket;
};

class BoardServerTest : public testing::Test {
  protected:
    // ASSERT_TRUE in a void helper only leaves this helper, so callers go on even if Listen
    // failed.
    void Start(TBoardSettings settings = {}) {
        test::App();
        server = std::make_unique<TBoardServer>(settings);
        QString error;
        ASSERT_TRUE(server->Listen(error)) << error.toStdString();
    }
    QUrl Feed(const QString& query = {}) const {
        // Loopback and the port the server actually took. A query is set only when one is given,
        // so Feed() asks for no resume.
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server->Port()));
        if (!query.isEmpty()) url.setQuery(query);
        return url;
    }
    // A resume query with this server's run id, for example "run=<run>&since=12".
    QString Resume(uint64_t since) const {
        return QStringLiteral("run=%1&since=%2").arg(server->Run()).arg(since);
    }
    // Bytes sent as they are, answer read until its body is complete (the server answers with a
    // Content-Length), through this thread's event loop.
    QByteArray Raw(const QByteArray& request) const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->Port());
        QByteArray answer;
        QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        // Without the header end yet, it is finished only if the connection closed. With headers
        // but no Content-Length, it is finished at once. Otherwise it waits until the body is
        // complete: with the blank line at 100 and a length of 20, 124 bytes. Lower-casing makes
        // the header search ignore case, and 16 is the length of "content-length: ".
        WaitFor([&] {
            const qsizetype head = answer.indexOf("\r\n\r\n");
            if (head < 0) return socket.state() == QAbstractSocket::UnconnectedState;
            const qsizetype at = answer.toLower().indexOf("content-length: ");
            if (at < 0) return true;
            const qsizetype length = answer.mid(at + 16, answer.indexOf('\r', at) - at - 16).toLongLong();
            return answer.size() >= head + 4 + length;
        });
        return answer;
    }
    int Status(const QByteArray& answer) const {
        // The three digits after "HTTP/1.1 ". Anything else, including an empty answer, gives 0.
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

    std::unique_ptr<TBoardServer> server;
};

TEST_F(BoardServerTest, SnapshotThenEveryChangeWithTheNextNumber) {
    Start();
    // Lane 2 takes seq 1 and the results take seq 2, so the snapshot shows seq 2. Its lane has no
    // serial.
    server->SetLane(Lane(2));
    server->SetResults({{"events", json::array({{{"event", "AR60"}}})}});
    TViewer viewer;
    ASSERT_TRUE(viewer.Open(Feed()));
    ASSERT_TRUE(viewer.WaitMessages(1));
    const json& snapshot = viewer.messages[0];
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["run"], server->Run().toStdString());
    EXPECT_EQ(snapshot["seq"], 2);
    ASSERT_EQ(snapshot["lanes"].size(), 1u);
    EXPECT_FALSE(snapshot["lanes"][0].contains("serial"));
    EXPECT_EQ(snapshot["results"]["events"][0]["event"], "AR60");

    server->SetLane(Lane(1, 1, 1));
    server->SetLane(Lane(1, 1, 1));  // the same again: no change
    // Lane 1 takes seq 3, the repeat takes no number, the removal takes 4 and the results take 5.
    server->RemoveLane(2);
    server->SetResults({{"events", json::array()}});
    ASSERT_TRUE(viewer.WaitMessages(4));
    EXPECT_EQ(viewer.Seqs(), (std::vector<uint64_t>{2, 3, 4, 5}));
    EXPECT_EQ(viewer.messages[1]["type"], "lane");
    EXPECT_EQ(viewer.messages[1]["lane"]["shots"].size(), 1u);
    EXPECT_EQ(viewer.messages[2], json({{"type", "remove"}, {"seq", 4}, {"lane", 2}}));
    EXPECT_EQ(viewer.messages[3]["type"], "results");
}

TEST_F(BoardServerTest, ViewerThatComesBackGetsWhatItMissed) {
    Start();
    // A range of ten lanes, so that three changes cost less to send than a snapshot.
    for (int i = 11; i <= 20; ++i)
        server->SetLane(Lane(i));
    TViewer first;
    ASSERT_TRUE(first.Open(Feed()));
    server->SetLane(Lane(1));
    server->SetLane(Lane(2));
    ASSERT_TRUE(first.WaitMessages(3));
    const uint64_t seen = first.messages.back()["seq"];
    first.Close();

    // These three take seq 13 to 15 while no viewer is open. Twelve lanes are held by then, so
    // replaying three changes is cheaper than a snapshot.
    server->SetLane(Lane(3));
    server->SetLane(Lane(1, 1, 1));
    server->RemoveLane(2);
    TViewer back;
    // Resuming from 12 replays 13 to 15, and the live change to lane 4 follows as 16.
    ASSERT_TRUE(back.Open(Feed(Resume(seen))));
    server->SetLane(Lane(4));  // the next live change follows the missed ones, with no snapshot between
    ASSERT_TRUE(back.WaitMessages(4));
    EXPECT_EQ(back.Seqs(), (std::vector<uint64_t>{13, 14, 15, 16}));
    EXPECT_EQ(back.messages[2]["type"], "remove");
}

TEST_F(BoardServerTest, ViewerGetsASnapshotWhenItCannotCatchUp) {
    // The ring keeps 2 changes, so after lanes 1 to 5 (seq 1 to 5) only 4 and 5 are held.
    Start({.ring = {.changes = 2}});
    for (int i = 1; i <= 5; ++i)
        server->SetLane(Lane(i));
    struct TCase {
        const char* name;
        QString query;
    };
    // Each query is well formed, so the feed opens. Resume(1) needs 2 to 5, 99 was never reached,
    // another run cannot resume, and no query asks for nothing. Each gets a snapshot showing seq 5
    // with all five lanes.
    const TCase cases[] = {
        {"changes no longer kept", Resume(1)},
        {"a number this run never reached", Resume(99)},
        {"another server run", QStringLiteral("run=0123&since=4")},
        {"no resume point", QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TViewer viewer;
        ASSERT_TRUE(viewer.Open(Feed(c.query)));
        ASSERT_TRUE(viewer.WaitMessages(1));
        EXPECT_EQ(viewer.messages[0]["type"], "snapshot");
        EXPECT_EQ(viewer.messages[0]["seq"], 5);
        EXPECT_EQ(viewer.messages[0]["lanes"].size(), 5u);
    }
}

// A viewer on a plain socket with a tiny receive buffer that sends its upgrade and never reads.
class TStalledViewer {
  public:
    // A plain POSIX socket. The small receive buffer is set before connect, and the upgrade's
    // length leaves out the string's terminating NUL. Connected is true only if the connect and
    // the whole send both succeeded.
    explicit TStalledViewer(quint16 port) {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fConnected = ::connect(fFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const char upgrade[] =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        fConnected = fConnected && ::send(fFd, upgrade, sizeof upgrade - 1, 0) == ssize_t(sizeof upgrade - 1);
    }
    // Closing the descriptor ends the connection.
    ~TStalledViewer() { ::close(fFd); }
    bool Connected() const { return fConnected; }

  private:
    int fFd = -1;
    bool fConnected = false;
};

TEST_F(BoardServerTest, ViewerThatStopsReadingIsDroppedAndOthersGetEverything) {
    // The server queues at most 64 << 10 = 65536 bytes for a viewer.
    Start({.maxQueuedBytes = 64 << 10});
    TViewer reader;
    ASSERT_TRUE(reader.Open(Feed()));
    TStalledViewer stalled(server->Port());
    ASSERT_TRUE(stalled.Connected());
    ASSERT_TRUE(WaitFor([&] { return server->ViewerCount() == 2; }));

    // Lanes of 200 shots (about 16 KB each) until the stalled viewer's queue passes its limit;
    // the kernel's buffers take some megabytes first.
    int sent = 0;
    // fired rises with every call, so each call is a new change. Pump lets the server write
    // between calls, and the loop ends once the stalled viewer is dropped, or after 3000 changes.
    while (server->ViewerCount() == 2 && sent < 3000) {
        server->SetLane(Lane(1, ++sent, 200));
        test::Pump(1);
    }
    EXPECT_EQ(server->ViewerCount(), 1) << "never dropped after " << sent << " changes";
    ASSERT_TRUE(reader.WaitMessages(1 + sent));
    // The snapshot came before any change, so it shows seq 0. With sent at 3, for example, the
    // reader holds 0, 1, 2, 3.
    std::vector<uint64_t> expected(1 + sent);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(reader.Seqs(), expected);
    // The reader still gets the changes after the drop.
    server->SetLane(Lane(2));
    ASSERT_TRUE(reader.WaitMessages(2 + sent));
    EXPECT_EQ(reader.messages.back()["lane"]["lane"], 2);
}

TEST_F(BoardServerTest, ViewerBeyondTheLimitIsRefused) {
    // At most two viewers at a time.
    Start({.maxClients = 2});
    TViewer a, b, c;
    ASSERT_TRUE(a.Open(Feed()));
    ASSERT_TRUE(b.Open(Feed()));
    // The third viewer is refused at the handshake with an error, and it is not counted.
    EXPECT_FALSE(c.Open(Feed()));
    EXPECT_FALSE(c.error.isEmpty());
    EXPECT_EQ(server->ViewerCount(), 2);
    server->SetLane(Lane(1));
    // Each admitted viewer gets its snapshot plus the new change.
    ASSERT_TRUE(a.WaitMessages(2));
    ASSERT_TRUE(b.WaitMessages(2));
    // A place that frees up is taken again.
    a.Close();
    ASSERT_TRUE(WaitFor([&] { return server->ViewerCount() == 1; }));
    TViewer d;
    EXPECT_TRUE(d.Open(Feed()));
}

// These queries are malformed, unlike an unusable resume point, which gets a snapshot. The feed is
// refused before any message and the viewer is not counted.
TEST_F(BoardServerTest, FeedWithABadResumePointIsRefused) {
    Start();
    for (const QString& query : {QStringLiteral("run=ab&since=x"), QStringLiteral("since=3"),
                                 QStringLiteral("run=ab&since=1&x=2")}) {
        SCOPED_TRACE(query.toStdString());
        TViewer viewer;
        EXPECT_FALSE(viewer.Open(Feed(query)));
        EXPECT_TRUE(viewer.messages.empty());
    }
    EXPECT_EQ(server->ViewerCount(), 0);
    // The refusal of the upgrade is an HTTP 400, the same status ParseBoardRequest gives.
    EXPECT_EQ(
        Status(
            Raw("GET /ws?run=ab&since=x HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")),
        400);
}

TEST_F(BoardServerTest, OnlyGetOfThePageAndTheApi) {
    Start();
    server->SetLane(Lane(5));
    QNetworkAccessManager http;
    struct TCase {
        QByteArray method;
        QString path;
        int status;
        QByteArray type = {};
    };
    // /ws without an upgrade gets 426, but with a bad query it gets 400, so the query is checked
    // first. Every method other than GET gets 405 with Allow: GET, including HEAD and OPTIONS.
    const TCase cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/index.html", 200, "text/html; charset=utf-8"},
        {"GET", "/board.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/board.css", 200, "text/css; charset=utf-8"},
        {"GET", "/api/lanes", 200, "application/json"},
        {"GET", "/api/results", 200, "application/json"},
        {"GET", "/api/faces", 200, "application/json"},
        {"GET", "/api/nothing", 404},
        {"GET", "/etc/passwd", 404},
        {"GET", "/board.js.map", 404},
        {"GET", "/ws", 426},
        {"GET", "/ws?since=abc", 400},
        {"POST", "/api/lanes", 405},
        {"PUT", "/", 405},
        {"DELETE", "/api/results", 405},
        {"HEAD", "/", 405},
        {"OPTIONS", "/", 405},
        {"GET", "/?" + QString(3000, 'a'), 414},
    };
    for (const TCase& c : cases) {
        // The path is cut to 40 characters, so the 3000-character case keeps a short trace.
        SCOPED_TRACE((c.method + ' ' + c.path.left(40)).toStdString());
        QNetworkReply* reply = http.sendCustomRequest(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server->Port()).arg(c.path))),
            c.method);
        ASSERT_TRUE(WaitFor([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        const QByteArray body = reply->readAll();
        if (c.status == 200) {
            EXPECT_EQ(reply->rawHeader("Content-Type"), c.type);
            EXPECT_FALSE(body.isEmpty());
            EXPECT_FALSE(body.contains("0011223344556677")) << "a serial number was served";
        }
        if (c.status == 405) EXPECT_EQ(reply->rawHeader("Allow"), "GET");
        // The reply belongs to the manager, so it is freed later by the event loop and not here.
        reply->deleteLater();
    }
    const json lanes =
        json::parse(Raw("GET /api/lanes HTTP/1.1\r\nHost: x\r\n\r\n").split('\n').last().toStdString());
    EXPECT_EQ(lanes["lanes"][0]["lane"], 5);
    EXPECT_EQ(lanes["run"], server->Run().toStdString());
}

TEST_F(BoardServerTest, PathsOutOfThePageAndOversizedRequestsAre4xx) {
    // Requests are limited to 8 << 10 = 8192 bytes.
    Start({.maxRequestBytes = 8 << 10});
    struct TCase {
        const char* name;
        QByteArray request;
        int status;
    };
    // A path spelled like a Qt resource path does not reach the page's files. A 20000-byte header
    // gets 413, and so does a declared body of 100000000 bytes.
    const TCase cases[] = {
        {"climbing out", "GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"climbing out, encoded", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"the resource's own name", "GET /:/board/index.html HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a header too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + QByteArray(20000, 'a') + "\r\n\r\n",
         413},
        {"a body too large",
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(20000, 'b'), 413},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Status(Raw(c.request)), c.status);
    }
    // The server still answers after those.
    EXPECT_EQ(Status(Raw("GET /api/lanes HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
}

TEST(BoardAddress, ParsesTheBoardOption) {
    struct TCase {
        QString text;
        bool ok;
        QString address = {};
        quint16 port = 0;
    };
    const TCase cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"localhost:0", true, "127.0.0.1", 0},
        {"[::1]:8080", true, "::1", 8080},
        {"::1:8080", false},
        {"8080", false},
        {":8080", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:-1", false},
        {"127.0.0.1:+80", false},
        {"board.example:80", false},
        {"300.1.1.1:80", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TBoardSettings settings;
        QString error;
        EXPECT_EQ(ParseBoardAddress(c.text, settings, error), c.ok);
        // Error text is present exactly when the option was refused.
        EXPECT_EQ(error.isEmpty(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(settings.address, QHostAddress(c.address));
        EXPECT_EQ(settings.port, c.port);
    }
}

TEST_F(BoardServerTest, UrlNamesThePortTakenAndListenReportsABusyPort) {
    Start();
    EXPECT_EQ(server->Url(), QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server->Port())));
    TBoardServer second({.port = server->Port()});
    QString error;
    // A second server asking for the port the first holds cannot listen, and its error names that
    // port.
    EXPECT_FALSE(second.Listen(error));
    EXPECT_TRUE(error.contains(QString::number(server->Port()))) << error.toStdString();
}

}  // namespace
}  // namespace quorvalix::board
