// The spectator board under load, printed as figures: 200 WebSocket viewers on loopback (on a
// thread of their own) while 40 lanes change once a second each (one SetLane every 25 ms, lanes
// of 30 to 60 shots). Prints the time from SetLane to the message at every viewer (median, p99,
// slowest), the server thread's CPU per change and per delivered message; then the same with one
// more viewer that stops reading, for the others' p99. About 15 s in all.
// Usage: bench_board_bench [--viewers N] [--seconds S]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_support.h"
#include "board/board_server.h"

namespace quorvalix {
namespace {

using bench::Now;
using nlohmann::json;

constexpr int kLanes = 40;
constexpr int kTickMs = 1000 / kLanes;  // each lane once a second

struct TArrival {
    uint64_t seq;
    double at;
};

// The viewers, created and read on their own thread; what they got is read after it ends.
class TViewerPool : public QObject {
  public:
    void Open(const QUrl& url, int count) {
        for (int i = 0; i < count; ++i) {
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            const size_t index = fArrivals.size();
            fArrivals.emplace_back();
            connect(socket, &QWebSocket::connected, this, [this] { ++connected; });
            connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& m) {
                const double at = Now();
                // Changes begin {"type":"lane","seq":N — the snapshot is not timed.
                static const QString kSeq = QStringLiteral("\"seq\":");
                if (!m.startsWith(QLatin1String("{\"type\":\"lane\""))) return;
                const qsizetype from = m.indexOf(kSeq) + kSeq.size();
                qsizetype to = from;
                while (to < m.size() && m[to].isDigit())
                    ++to;
                fArrivals[index].push_back({QStringView(m).mid(from, to - from).toULongLong(), at});
            });
            socket->open(url);
        }
    }
    std::atomic<int> connected{0};
    std::vector<std::vector<TArrival>> fArrivals;
};

// A viewer with a small receive buffer that sends its upgrade and never reads.
int StalledViewer(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return fd;
    const char upgrade[] =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    (void)!::send(fd, upgrade, sizeof upgrade - 1, 0);
    return fd;
}

json Lane(int lane, int fired) {
    json shots = json::array();
    for (int i = 0; i < fired; ++i)
        shots.push_back({{"x", (i % 7) * 0.9 - 3},
                         {"y", (i % 5) * 1.1 - 2},
                         {"score", "10.3"},
                         {"sighting", false},
                         {"miss", false}});
    return {{"lane", lane},
            {"link", "live"},
            {"bib", std::to_string(100 + lane)},
            {"name", "Иванова Анна"},
            {"club", "Динамо"},
            {"event", "AR60"},
            {"face", "AR10"},
            {"decimal", true},
            {"matchShots", 60},
            {"fired", fired},
            {"total", std::to_string(fired * 10) + ".3"},
            {"innerTens", fired / 3},
            {"rank", lane},
            {"lastShot", shots.empty() ? json(nullptr) : shots.back()},
            {"shots", std::move(shots)}};
}

struct TPhase {
    size_t changes = 0;
    double serverCpu = 0;
    double wall = 0;
};

// Feeds one SetLane every 25 ms for the given time, noting when each change was made.
TPhase Feed(board::TBoardServer& server, std::vector<double>& madeAt, int& tick, double seconds) {
    TPhase phase;
    const uint64_t seq0 = server.Sequence();
    const double cpu0 = platform::ThreadCpuSeconds();
    const double start = Now();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const int lane = tick % kLanes + 1;
        const int fired = std::min(60, 30 + tick / kLanes);
        ++tick;
        const json object = Lane(lane, fired);  // the engine's object exists before the event
        const double at = Now();
        server.SetLane(object);
        if (madeAt.size() <= server.Sequence()) madeAt.resize(server.Sequence() + 1);
        madeAt[server.Sequence()] = at;
    });
    timer.start(kTickMs);
    bench::WaitUntil([&] { return Now() - start >= seconds; }, int(seconds * 1000) + 1000);
    timer.stop();
    phase.serverCpu = platform::ThreadCpuSeconds() - cpu0;
    phase.wall = Now() - start;
    phase.changes = server.Sequence() - seq0;
    return phase;
}

struct TLatency {
    size_t count = 0, missing = 0;
    double p50 = 0, p99 = 0, max = 0;
};

TLatency Latencies(const std::vector<std::vector<TArrival>>& arrivals, const std::vector<double>& madeAt,
                   uint64_t from, uint64_t to) {
    std::vector<double> ms;
    TLatency out;
    for (const auto& viewer : arrivals) {
        size_t got = 0;
        for (const TArrival& a : viewer)
            if (a.seq > from && a.seq <= to) {
                ms.push_back((a.at - madeAt[a.seq]) * 1000);
                ++got;
            }
        out.missing += (to - from) - got;
    }
    if (ms.empty()) return out;
    std::sort(ms.begin(), ms.end());
    out.count = ms.size();
    out.p50 = ms[ms.size() / 2];
    out.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    out.max = ms.back();
    return out;
}

}  // namespace
}  // namespace quorvalix

int main(int argc, char** argv) {
    using namespace quorvalix;
    QCoreApplication app(argc, argv);
    int viewers = 200;
    double seconds = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--viewers") viewers = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--seconds") seconds = std::max(1.0, std::atof(argv[i + 1]));
    }

    // One place more than the viewers, for the one that stops reading.
    board::TBoardServer server({.maxClients = viewers + 1});
    QString error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (int lane = 1; lane <= kLanes; ++lane)
        server.SetLane(Lane(lane, 29));

    QThread viewerThread;
    TViewerPool pool;
    pool.moveToThread(&viewerThread);
    viewerThread.start();
    const QUrl feed(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.Port()));
    QMetaObject::invokeMethod(&pool, [&] { pool.Open(feed, viewers); });
    const double connectStart = Now();
    // The viewers count their connects on their own thread, which wakes nothing here: a tick
    // makes this thread look again.
    QTimer look;
    look.start(5);
    if (!bench::WaitUntil([&] { return pool.connected == viewers && server.ViewerCount() == viewers; },
                          30000)) {
        std::fprintf(stderr, "only %d of %d viewers connected\n", server.ViewerCount(), viewers);
        return 1;
    }
    look.stop();
    std::printf("%d viewers connected and got their snapshot in %.2f s\n", viewers, Now() - connectStart);
    const double viewerCpu0 = platform::ProcessCpuSeconds();

    std::vector<double> madeAt;
    int tick = 0;
    const uint64_t start1 = server.Sequence();
    const TPhase one = Feed(server, madeAt, tick, seconds);
    const uint64_t end1 = server.Sequence();

    const int stalled = StalledViewer(server.Port());
    bench::WaitUntil([&] { return server.ViewerCount() == viewers + 1; }, 5000);
    const TPhase two = Feed(server, madeAt, tick, seconds * 0.75);
    const uint64_t end2 = server.Sequence();
    const bool dropped = server.ViewerCount() == viewers;
    // Let the last changes arrive before the viewers' thread stops.
    bench::WaitUntil([] { return false; }, 500);
    const double processCpu = platform::ProcessCpuSeconds() - viewerCpu0;
    viewerThread.quit();
    viewerThread.wait();
    ::close(stalled);

    const TLatency a = Latencies(pool.fArrivals, madeAt, start1, end1);
    const TLatency b = Latencies(pool.fArrivals, madeAt, end1, end2);
    const auto line = [&](const char* what, const TPhase& p, const TLatency& l) {
        std::printf(
            "%s: %zu changes to %d viewers in %.1f s: SetLane to message p50 %.1f ms, p99 %.1f ms, slowest "
            "%.1f ms "
            "(%zu messages, %zu missing); server thread CPU %.0f us per change, %.2f us per delivered "
            "message, "
            "%.0f%% of one core\n",
            what, p.changes, viewers, p.wall, l.p50, l.p99, l.max, l.count, l.missing,
            1e6 * p.serverCpu / p.changes, 1e6 * p.serverCpu / (p.changes * double(viewers)),
            100 * p.serverCpu / p.wall);
    };
    line("all viewers reading", one, a);
    line("one more viewer not reading", two, b);
    std::printf(
        "the viewer that stopped reading was %s; goal: p99 under 150 ms, and unchanged by that viewer\n",
        dropped ? "dropped" : "still queued (under its limit)");
    std::printf("whole process (server and viewers) CPU over both phases: %.1f s\n", processCpu);
    return 0;
}
