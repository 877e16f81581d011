#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/velto_net_sockets.h"
#include "tests/common/event_support.h"
#include "tests/common/watchdog.h"

namespace quorvalix {
namespace {

using test::App;
using test::Pump;
using test::WaitFor;

constexpr uint32_t kLoopback = 0x7F000001;

struct Received {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<TNetEndpoint> senders;
    bool onOwnerThread = true;
};

// A receiving socket on 127.0.0.1 with its thread started, and a plain sender.
class UdpPair : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        receiver = std::make_unique<TMyUDPSocket>("TestUdp");
        ASSERT_EQ(receiver->Bind(0, kLoopback), 0);
        ASSERT_NE(receiver->LocalPort(), 0);
        receiver->OnRead = [this](TMyUDPSocket&, const uint8_t* data, int32_t len, const TNetEndpoint& from) {
            got.onOwnerThread = got.onOwnerThread && QThread::currentThread() == App().thread();
            got.datagrams.emplace_back(data, data + len);
            got.senders.push_back(from);
        };
        receiver->Start();
        ASSERT_EQ(sender.Bind(0, kLoopback), 0);
    }
    void Send(const std::vector<uint8_t>& bytes) {
        sender.SendTo(TNetEndpoint::Make(kLoopback, receiver->LocalPort()), bytes.data(),
                      int32_t(bytes.size()));
    }
    // Waits until the receive thread has queued `count` hand-overs in all, without serving them.
    bool WaitQueued(int32_t count) {
        for (int i = 0; i < 5000 && receiver->HandOvers() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return receiver->HandOvers() >= count;
    }

    std::unique_ptr<TMyUDPSocket> receiver;
    TMyUDPSocket sender{"TestSender"};
    Received got;
};

TEST_F(UdpPair, DeliversDatagramsWholeInOrderOnTheOwningThread) {
    std::vector<uint8_t> full(1024);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t(i * 7);
    Send({1, 2, 3});
    Send(full);
    ASSERT_TRUE(WaitFor([&] { return got.datagrams.size() == 2; }));
    EXPECT_EQ(got.datagrams[0], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(got.datagrams[1], full);
    EXPECT_TRUE(got.onOwnerThread);
    EXPECT_EQ(got.senders[0].HostAddress(), kLoopback);
    EXPECT_EQ(got.senders[0].HostPort(), sender.LocalPort());
}

TEST_F(UdpPair, OversizedEmptyAndFailingDatagramsDoNotStopReading) {
    int calls = 0;
    receiver->OnRead = [&](TMyUDPSocket&, const uint8_t* data, int32_t len, const TNetEndpoint&) {
        ++calls;
        got.datagrams.emplace_back(data, data + len);
        if (calls == 1) throw std::runtime_error("handler failure");
    };
    Send({0xAA});                            // handler throws
    Send(std::vector<uint8_t>(1500, 0x55));  // larger than the buffer: dropped
    Send({});                                // empty: ignored
    Send({0xBB});
    ASSERT_TRUE(WaitFor([&] { return got.datagrams.size() == 2; }));
    EXPECT_EQ(got.datagrams[0], std::vector<uint8_t>{0xAA});
    EXPECT_EQ(got.datagrams[1], std::vector<uint8_t>{0xBB});
    EXPECT_FALSE(receiver->Finished());
}

TEST_F(UdpPair, TextIsSentAsItsBytesWithoutTerminator) {
    sender.SendTo(TNetEndpoint::Make(kLoopback, receiver->LocalPort()), std::string("Мишень"));
    ASSERT_TRUE(WaitFor([&] { return got.datagrams.size() == 1; }));
    const std::string text = "Мишень";
    EXPECT_EQ(got.datagrams[0], std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(UdpPair, CloseEndsABlockedReceivePromptlyAndReportsTheEnd) {
    bool terminated = false;
    receiver->OnTerminate = [&](TMyUDPSocket&) { terminated = true; };
    receiver->Close();
    ASSERT_TRUE(WaitFor([&] { return terminated; }));
    EXPECT_TRUE(receiver->Finished());
    // A closed socket sends nothing and raises nothing.
    EXPECT_NO_THROW(receiver->SendTo(TNetEndpoint::Make(kLoopback, sender.LocalPort()), std::string("x")));
}

TEST_F(UdpPair, DestroyWhileADatagramIsBeingHandedOverNeitherDeadlocksNorDelivers) {
    Send({42});
    ASSERT_TRUE(WaitQueued(1));  // the thread now waits for the owning thread
    receiver.reset();            // must return although nobody serves the hand-over
    Pump(50);                    // the abandoned hand-over must not run on the freed socket
    EXPECT_TRUE(got.datagrams.empty());
}

TEST_F(UdpPair, CloseWhileADatagramIsBeingHandedOverThenDestroy) {
    Send({42});
    ASSERT_TRUE(WaitQueued(1));
    receiver->OnRead = nullptr;  // as the finder does before closing
    receiver->Close();
    Pump(50);  // serves the hand-over (to nobody); the thread then sees the close
    EXPECT_TRUE(WaitFor([&] { return receiver->Finished(); }));
    receiver.reset();
    EXPECT_TRUE(got.datagrams.empty());
}

TEST_F(UdpPair, HandlerMayDestroyItsOwnSocket) {
    receiver->OnRead = [&](TMyUDPSocket&, const uint8_t* data, int32_t len, const TNetEndpoint&) {
        got.datagrams.emplace_back(data, data + len);
        receiver.reset();
    };
    Send({7});
    ASSERT_TRUE(WaitFor([&] { return !receiver; }));
    Pump(20);
    EXPECT_EQ(got.datagrams.size(), 1u);
}

// An address that no interface of this machine has (TEST-NET-1): binding to it fails, and a
// bind sends nothing.
constexpr uint32_t kForeignAddress = 0xC0000201;

// A receive thread started on a socket whose bind failed: it must end at once and say so, and
// neither Close nor the destructor may wait for it for ever.
struct TUnboundCase {
    const char* name;
    bool close = false;        // the owner closes the socket first
    bool serveEvents = false;  // the owner runs its event loop before destroying the socket
};

class UnboundSocket : public ::testing::TestWithParam<TUnboundCase> {};

TEST_P(UnboundSocket, ReceiveThreadEndsAtOnceAndDestructionNeverBlocks) {
    const TUnboundCase& c = GetParam();
    App();
    test::TWatchdog watchdog(std::string("UnboundSocket/") + c.name);
    int terminated = 0;
    {
        TMyUDPSocket socket("Unbound");
        ASSERT_EQ(socket.Bind(0, kForeignAddress), -1);
        EXPECT_EQ(socket.LocalPort(), 0);
        socket.OnTerminate = [&](TMyUDPSocket&) { ++terminated; };
        socket.Start();
        if (c.close) socket.Close();
        if (c.serveEvents) {
            EXPECT_TRUE(WaitFor([&] { return terminated > 0; }));
            EXPECT_TRUE(socket.Finished());
        }
    }
    Pump(20);
    // Once: from the thread's end when the owner ran its loop; never from a destroyed socket.
    EXPECT_EQ(terminated, c.serveEvents ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnboundSocket,
    ::testing::Values(TUnboundCase{.name = "EndIsReported", .serveEvents = true},
                      TUnboundCase{.name = "ClosedEndIsReported", .close = true, .serveEvents = true},
                      TUnboundCase{.name = "DestroyedAtOnce"},
                      TUnboundCase{.name = "ClosedThenDestroyed", .close = true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UdpSocket, OpenErrorsEscapeAndBindReportsFailure) {
    App();
    TMyUDPSocket a("A");
    ASSERT_EQ(a.Bind(0, kLoopback), 0);
    TMyUDPSocket b("B");
    EXPECT_EQ(b.Bind(a.LocalPort(), kLoopback), -1);              // port taken
    EXPECT_THROW(a.OpenBroadcast(uint16_t(5002)), ESocketError);  // already open
    TMyUDPSocket unopened("C");
    EXPECT_NO_THROW(unopened.SendTo(std::string("nothing")));
}

// ---------------------------------------------------------------------------------------------

class TcpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this] { serverGot += peer->readAll(); });
        });
        client = std::make_unique<TMyTCPClient>();
        client->Address = "127.0.0.1";
        client->Port = server.serverPort();
        client->OnConnect = [this](TMyTCPClient& c) {
            ++connects;
            stateAtConnect = c.State();
        };
        client->OnDisconnect = [this](TMyTCPClient&) { ++disconnects; };
        client->OnRead = [this](TMyTCPClient&, const uint8_t* d, int32_t n) {
            clientGot.append((const char*)d, n);
        };
    }

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray serverGot, clientGot;
    std::unique_ptr<TMyTCPClient> client;
    int connects = 0, disconnects = 0;
    TTcpSocketState stateAtConnect = SOCKET_STATE_DISCONNECTED;
};

TEST_F(TcpClient, ConnectWriteReadAndPeerClose) {
    client->BeginConnect();
    EXPECT_EQ(client->State(), SOCKET_STATE_CONNECTING);
    const char early[] = "early";
    client->Write(early, 5);  // held in the FIFO until connected
    ASSERT_TRUE(WaitFor([&] { return connects == 1 && peer; }));
    EXPECT_EQ(stateAtConnect, SOCKET_STATE_CONNECTED);
    EXPECT_EQ(client->Socket().socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    const char late[] = "+late";
    client->Write(late, 5);
    ASSERT_TRUE(WaitFor([&] { return serverGot.size() == 10; }));
    EXPECT_EQ(serverGot, QByteArray("early+late"));

    QByteArray big(5000, 'x');
    peer->write(big);
    ASSERT_TRUE(WaitFor([&] { return clientGot.size() == big.size(); }));

    peer->close();
    ASSERT_TRUE(WaitFor([&] { return disconnects == 1; }));
    EXPECT_EQ(client->State(), SOCKET_STATE_DISCONNECTED);
}

TEST_F(TcpClient, WriteLargerThanTheFifoStoresNothing) {
    std::vector<uint8_t> data(40000, 1);
    EXPECT_EQ(client->Write(data.data(), int32_t(data.size())), 0);
    EXPECT_EQ(client->TxFifo().Count(), 0);
}

TEST_F(TcpClient, DisconnectWithoutNotifyWhileConnectingNeverNotifies) {
    client->BeginConnect();
    client->Disconnect(true);
    EXPECT_EQ(client->State(), SOCKET_STATE_DISCONNECTED);
    Pump(100);
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(connects, 0);
    client->Disconnect(false);  // disconnected: nothing happens
    EXPECT_EQ(client->State(), SOCKET_STATE_DISCONNECTED);
}

TEST_F(TcpClient, QueuedNotificationsDoNotRunAfterDestruction) {
    client->BeginConnect();
    ASSERT_TRUE(WaitFor([&] { return connects == 1; }));
    client->Disconnect(false);  // queues OnDisconnect
    client.reset();             // the transport frees its client right after closing it
    Pump(100);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(TcpClient, RefusedConnectRaisesConnectTimeoutAndStaysConnecting) {
    const quint16 port = server.serverPort();
    server.close();
    client->Port = port;
    int timeouts = 0;
    client->OnConnectTimeout = [&](TMyTCPClient&) { ++timeouts; };
    client->BeginConnect();
    ASSERT_TRUE(WaitFor([&] { return timeouts == 1; }));
    EXPECT_EQ(client->State(), SOCKET_STATE_CONNECTING);
    EXPECT_EQ(connects, 0);
}

}  // namespace
}  // namespace quorvalix
