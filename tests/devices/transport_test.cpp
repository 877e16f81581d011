// The device base and both network transports against an in-process peer: framing, answer
// matching, time-outs, the busy slot, link loss during a wait, packet cutting and its faults.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include "devices/access_keys.h"
#include "tests/common/cli_process.h"
#include "tests/common/watchdog.h"
#include "tests/devices/device_test_support.h"

namespace quorvalix::test {
namespace {

class TransportTest : public ::testing::TestWithParam<TLink> {
  protected:
    void SetUp() override {
        peer = std::make_unique<TFakePeer>(GetParam());
        device = ConnectDevice(&owner, GetParam(), peer->Port());
        ASSERT_TRUE(device->Connected());
        peer->requests.clear();
        peer->datagrams.clear();
        peer->stream.clear();
    }
    void TearDown() override {
        delete device;
        Pump(1);
    }
    TLink link() const { return GetParam(); }
    // The peer answers the next request with these chunks.
    void AnswerWith(std::function<std::vector<Bytes>(const TPeerRequest&)> f) {
        peer->responder = std::move(f);
    }

    QObject owner;
    std::unique_ptr<TFakePeer> peer;
    TTestDevice* device = nullptr;
};

TEST_P(TransportTest, RequestsTravelInTheLinkFraming) {
    uint8_t buffer[8];
    EXPECT_EQ(device->VendorRequestRead(buffer, 8, 64, 0, 0), 8);
    const Bytes data{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(device->VendorRequestWrite(data.data(), 6, 90, 7, 9), VR_OK);
    if (link() == TLink::Tcp) {
        const Bytes expected{0xC0, 0x40, 0, 0, 0, 0, 8, 0, 0x00, 0x5A, 7, 0, 9, 0, 6, 0, 1, 2, 3, 4, 5, 6};
        EXPECT_EQ(peer->stream, expected);
    } else {
        ASSERT_EQ(peer->datagrams.size(), 2u);
        const Bytes read{0, 0, 0, 0, 0x40, 0, 0, 0, 8, 0, 0xC0, 0x40, 0, 0, 0, 0, 8, 0};
        EXPECT_EQ(peer->datagrams[0], read);
        const Bytes write{0, 0, 0, 0, 0x40, 0, 0, 0, 14, 0, 0x00, 0x5A, 7, 0, 9, 0, 6, 0, 1, 2, 3, 4, 5, 6};
        EXPECT_EQ(peer->datagrams[1], write);
    }
    // A plain request has no data and bmRequestType 0x40.
    EXPECT_EQ(device->VendorRequest(0x5B, 1, 2), VR_OK);
    EXPECT_EQ(peer->requests.back().header.bmRequestType, 0x40);
    EXPECT_EQ(peer->requests.back().header.wLength, 0);
}

TEST_P(TransportTest, NoAnswerTimesOutAndTheLateAnswerIsDropped) {
    std::vector<TPeerRequest> held;
    AnswerWith([&](const TPeerRequest& r) {
        held.push_back(r);
        return std::vector<Bytes>{};
    });
    uint8_t b[4] = {9, 9, 9, 9};
    EXPECT_EQ(device->VendorRequestRead(b, 4, 0x44, 0, 0, 60), VR_TIMEOUT);
    EXPECT_FALSE(device->Phy()->IsRequestPending());
    // The late answer arrives with no request pending: it has no lasting effect.
    peer->Send(peer->Answer(held[0], 0, Bytes{1, 2, 3, 4}));
    Pump(30);
    peer->responder = [&](const TPeerRequest& r) { return std::vector<Bytes>{peer->Answer(r, 0, Bytes{})}; };
    EXPECT_EQ(device->VendorRequest(0x5B, 0, 0), VR_OK);
    EXPECT_EQ(b[0], 9);
}

TEST_P(TransportTest, ZeroTimeoutPumpsOnceAndTimesOut) {
    AnswerWith([](const TPeerRequest&) { return std::vector<Bytes>{}; });
    EXPECT_EQ(device->VendorRequest(0x5B, 0, 0, 0), VR_TIMEOUT);
}

TEST_P(TransportTest, AnswerForAnotherRequestCodeIsDroppedAndTheWaitGoesOn) {
    AnswerWith([&](const TPeerRequest& r) {
        VENDOR_REQUEST other = r.header;
        other.bRequest = 0x41;
        return std::vector<Bytes>{AnswerBytes(link(), other, 0, Bytes{7, 7, 7, 7}),
                                  peer->Answer(r, 0, Bytes{5, 0, 2, 0})};
    });
    uint16_t hw = 0, fw = 0;
    EXPECT_EQ(device->GetVersion(hw, fw), VR_OK);
    EXPECT_EQ(fw, 5);
    EXPECT_EQ(hw, 2);
}

TEST_P(TransportTest, LateAnswerWithTheSameCodeIsTakenForThePendingRequest) {
    // Answers are matched by request code only.
    std::vector<TPeerRequest> held;
    AnswerWith([&](const TPeerRequest& r) {
        held.push_back(r);
        return std::vector<Bytes>{};
    });
    uint8_t b[4];
    EXPECT_EQ(device->VendorRequestRead(b, 4, 0x44, 0, 0, 40), VR_TIMEOUT);
    // The stale answer is sent just after the next request of the same code has gone out.
    AnswerWith([&](const TPeerRequest&) {
        return std::vector<Bytes>{peer->Answer(held[0], 0, Bytes{1, 0, 1, 0})};
    });
    EXPECT_EQ(device->VendorRequestRead(b, 4, 0x44, 0, 0), 4);
    EXPECT_EQ(b[0], 1);
}

TEST_P(TransportTest, SecondRequestDuringAWaitIsBusyAndTheFirstIsUnaffected) {
    TVeltoStatus inner = 0;
    std::vector<TPeerRequest> held;
    AnswerWith([&](const TPeerRequest& r) {
        held.push_back(r);
        return std::vector<Bytes>{};
    });
    QTimer::singleShot(10, [&] {
        inner = device->Ping();
        peer->Send(peer->Answer(held.at(0), 0, Bytes{}));
    });
    EXPECT_EQ(device->Reboot(), VR_OK);
    EXPECT_EQ(inner, VR_BUSY);
    EXPECT_EQ(held.size(), 1u);  // the busy request sent nothing
}

TEST_P(TransportTest, NegativeDeviceStatusPassesThroughAndCopiesNothing) {
    AnswerWith([&](const TPeerRequest& r) {
        return std::vector<Bytes>{peer->Answer(r, -5, Bytes{1, 2, 3})};
    });
    uint8_t b[4] = {0, 0, 0, 0};
    EXPECT_EQ(device->VendorRequestRead(b, 4, 0x44, 0, 0), -5);
    EXPECT_EQ(b[0], 0);
}

TEST_P(TransportTest, WrongAnswerLengthsFollowTheLinkRule) {
    struct Case {
        Bytes answer;
        TVeltoStatus tcp, udp;
    };
    const Case cases[] = {
        {{1, 2, 3}, 3, VR_FAILED},
        {{1, 2, 3, 4, 5, 6, 7, 8}, VR_BUFFER_TOO_SMALL, VR_FAILED},
        {{}, 0, VR_FAILED},
        {{1, 2, 3, 4}, 4, 4},
    };
    for (const Case& c : cases) {
        AnswerWith([&](const TPeerRequest& r) { return std::vector<Bytes>{peer->Answer(r, 0, c.answer)}; });
        uint8_t b[4] = {0, 0, 0, 0};
        TVeltoStatus status = device->VendorRequestRead(b, 4, 0x44, 0, 0);
        EXPECT_EQ(status, link() == TLink::Tcp ? c.tcp : c.udp) << c.answer.size() << " bytes";
        if (status > 0) EXPECT_EQ(b[0], 1);
        if (status < 0) EXPECT_EQ(b[0], 0);
    }
    // The operations that read a fixed-size record turn a wrong length into a failure, leave
    // their cache alone and send nothing further (a short challenge gets no response).
    const auto keys = LoadAccessKeysFile(PrivateDataFile("access-test-keys.json").toStdString());
    ASSERT_FALSE(keys.error.has_value());
    device->LoadAccessLevelKeys(keys.keys);
    struct OperationCase {
        const char* name;
        Bytes answer;
        std::function<TVeltoStatus(TTestDevice&)> call;
        TVeltoStatus tcp, udp;
    };
    const OperationCase operations[] = {
        {"long lock state",
         {1, 1},
         [](TTestDevice& d) { return d.GetLocked(nullptr); },
         VR_BUFFER_TOO_SMALL,
         VR_FAILED},
        {"short version",
         {1, 1},
         [](TTestDevice& d) {
             uint16_t hw = 0, fw = 0;
             return d.GetVersion(hw, fw);
         },
         VR_FAILED,
         VR_FAILED},
        {"short challenge",
         {0x12, 0x34},
         [](TTestDevice& d) { return d.SetAccessLevel(96); },
         VR_FAILED,
         VR_FAILED},
        {"empty challenge", {}, [](TTestDevice& d) { return d.SetAccessLevel(96); }, VR_FAILED, VR_FAILED},
    };
    for (const OperationCase& c : operations) {
        SCOPED_TRACE(c.name);
        AnswerWith([&](const TPeerRequest& r) { return std::vector<Bytes>{peer->Answer(r, 0, c.answer)}; });
        peer->requests.clear();
        EXPECT_EQ(c.call(*device), link() == TLink::Tcp ? c.tcp : c.udp);
        Pump(20);
        EXPECT_EQ(peer->requests.size(), 1u);
        EXPECT_FALSE(device->Locked());
        EXPECT_EQ(device->AccessLevel(), 240);
        EXPECT_EQ(device->FirmwareVersion(), 0);
    }
}

TEST_P(TransportTest, AnswerSplitAcrossReadsOrDatagramsIsHandledWhenComplete) {
    AnswerWith([&](const TPeerRequest& r) {
        Bytes whole = peer->Answer(r, 0, Bytes{5, 0, 2, 0});
        const size_t h = link() == TLink::Tcp ? 8 : 10;
        std::vector<Bytes> parts;
        if (link() == TLink::Tcp) {
            // 3 header bytes, 5 header bytes plus 2 data bytes, the rest; each arrives separately.
            parts = {Bytes(whole.begin(), whole.begin() + 3), Bytes(whole.begin() + 3, whole.begin() + 10),
                     Bytes(whole.begin() + 10, whole.end())};
        } else {
            parts = {Bytes(whole.begin(), whole.begin() + long(h)),
                     Bytes(whole.begin() + long(h), whole.end())};
        }
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            peer->Send(parts[i]);
            Pump(15);  // delivered on its own
        }
        return std::vector<Bytes>{parts.back()};
    });
    uint16_t hw = 0, fw = 0;
    EXPECT_EQ(device->GetVersion(hw, fw), VR_OK);
    EXPECT_EQ(fw, 5);
    EXPECT_EQ(hw, 2);
}

TEST_P(TransportTest, PacketsSharingOneReadAreAllHandled) {
    AnswerWith([&](const TPeerRequest& r) {
        Bytes chunk = AnswerBytes(link(), r.header, 0, Bytes{0xAA, 0xBB}, PACKET_TYPE_DATA, 7);
        Bytes event = AnswerBytes(link(), r.header, 0, Bytes{}, PACKET_TYPE_EVENT, 8);
        Bytes answer = peer->Answer(r, 0, Bytes{});
        chunk.insert(chunk.end(), event.begin(), event.end());
        chunk.insert(chunk.end(), answer.begin(), answer.end());
        return std::vector<Bytes>{chunk};
    });
    EXPECT_EQ(device->Reboot(), VR_OK);
    ASSERT_EQ(device->packets.size(), 2u);
    EXPECT_FALSE(device->packets[0].event);
    EXPECT_EQ(device->packets[0].data, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(device->packets[0].packetIndex, 7);
    EXPECT_EQ(device->packets[0].attribute, 0x5B);
    EXPECT_TRUE(device->packets[1].event);
    EXPECT_TRUE(device->packets[1].dataWasNull);  // no data bytes: null data
}

TEST_P(TransportTest, UnknownPacketTypeEmptiesTheFifo) {
    for (uint8_t type : {uint8_t(0x55), uint8_t(0x00)}) {
        device->packets.clear();
        AnswerWith([&](const TPeerRequest& r) {
            Bytes all = AnswerBytes(link(), r.header, 0, Bytes{1}, PACKET_TYPE_DATA);  // handled
            Bytes bad = AnswerBytes(link(), r.header, 0, Bytes{}, type);
            Bytes answer = peer->Answer(r, 0, Bytes{});  // discarded with the bad packet
            all.insert(all.end(), bad.begin(), bad.end());
            all.insert(all.end(), answer.begin(), answer.end());
            return std::vector<Bytes>{all};
        });
        device->SetRequestTimeout(80);  // only for the request whose answer is lost
        EXPECT_EQ(device->Reboot(), VR_TIMEOUT) << int(type);
        device->SetRequestTimeout(kDefaultRequestTimeout);
        EXPECT_EQ(device->packets.size(), 1u) << int(type);
        EXPECT_EQ(device->Phy()->InFifo().Count(), 0);
        // Types 0x30 and 0x40 are only dropped; the stream goes on.
        AnswerWith([&](const TPeerRequest& r) {
            Bytes all = AnswerBytes(link(), r.header, 0, Bytes{1, 2}, 0x30);
            Bytes req = AnswerBytes(link(), r.header, 0, Bytes{}, PACKET_TYPE_REQUEST);
            Bytes answer = peer->Answer(r, 0, Bytes{});
            all.insert(all.end(), req.begin(), req.end());
            all.insert(all.end(), answer.begin(), answer.end());
            return std::vector<Bytes>{all};
        });
        EXPECT_EQ(device->Reboot(), VR_OK);
    }
}

// Every packet fed into the receive FIFO one byte at a time and cut after each byte: each packet
// is handled exactly when its last byte arrives, never earlier and never later.
TEST_P(TransportTest, PacketsAreCutExactlyWhenTheirLastByteArrives) {
    VENDOR_REQUEST r{};
    r.bRequest = 0x5B;
    const std::vector<Bytes> packets{
        AnswerBytes(link(), r, 0, Bytes{0xA1, 0xA2, 0xA3}, PACKET_TYPE_DATA, 1),
        AnswerBytes(link(), r, 0, Bytes{}, PACKET_TYPE_EVENT, 2),
        AnswerBytes(link(), r, 0, Bytes{0xB1}, PACKET_TYPE_DATA, 3),
    };
    TFifo& fifo = device->Phy()->InFifo();
    for (size_t p = 0; p < packets.size(); ++p) {
        for (size_t i = 0; i < packets[p].size(); ++i) {
            fifo.Write(&packets[p][i], 1);
            device->ProcessInFifo();
            const bool last = i + 1 == packets[p].size();
            ASSERT_EQ(device->packets.size(), last ? p + 1 : p) << "packet " << p << ", byte " << i;
        }
        EXPECT_EQ(fifo.Count(), 0);
    }
    EXPECT_EQ(device->packets[0].data, (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_TRUE(device->packets[1].event);
    EXPECT_EQ(device->packets[2].data, Bytes{0xB1});
}

// Each way the link can end while a request waits (the time-out is 10 s) fails the request at
// once. The bound on the elapsed time is far from the time-out and far above any scheduling delay.
struct TLinkEndCase {
    const char* name;
    bool streamOnly;  // the datagram link has no peer connection to lose
    std::function<void(TTestDevice*& device, TFakePeer& peer)> end;
    bool deviceRemains;
};

const TLinkEndCase kLinkEnds[] = {
    {.name = "Disconnect",
     .streamOnly = false,
     .end = [](TTestDevice*& device, TFakePeer&) { device->Disconnect(); },
     .deviceRemains = true},
    {.name = "Close of the transport",
     .streamOnly = false,
     .end = [](TTestDevice*& device, TFakePeer&) { device->Phy()->Close(); },
     .deviceRemains = true},
    {.name = "peer gone",
     .streamOnly = true,
     .end = [](TTestDevice*&, TFakePeer& peer) { peer.CloseClient(); },
     .deviceRemains = true},
    {.name = "owner destroys the device",
     .streamOnly = false,
     .end =
         [](TTestDevice*& device, TFakePeer&) {
             delete device;
             device = nullptr;
         },
     .deviceRemains = false},
};

TEST_P(TransportTest, EveryWayTheLinkEndsFailsTheWaitingRequestAtOnce) {
    const auto answering = peer->responder;
    for (const TLinkEndCase& c : kLinkEnds) {
        if (c.streamOnly && link() != TLink::Tcp) continue;
        SCOPED_TRACE(c.name);
        if (device == nullptr || !device->Connected()) {
            delete device;
            peer->responder = answering;  // the startup requests of the new link are answered
            device = ConnectDevice(&owner, link(), peer->Port());
            ASSERT_TRUE(device->Connected());
        }
        AnswerWith([](const TPeerRequest&) { return std::vector<Bytes>{}; });
        const int disconnectsBefore = device->disconnects;
        QPointer<TVeltoCustomPhyDevice> phy = device->Phy();
        QTimer ender;  // stopped with this pass, should the request end on its own
        ender.setSingleShot(true);
        QObject::connect(&ender, &QTimer::timeout, [&] { c.end(device, *peer); });
        ender.start(100);
        QElapsedTimer clock;
        clock.start();
        const TVeltoStatus status = phy->VendorRequest(0x5B, 0, 0, 10000);
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(status, VR_FAILED);
        EXPECT_GE(elapsed, 90);  // the request really waited until the link ended
        EXPECT_LT(elapsed, 1500);
        if (c.deviceRemains && device->Phy() == nullptr) {
            EXPECT_FALSE(device->Connected());
            EXPECT_EQ(device->disconnects, disconnectsBefore + 1);
            EXPECT_EQ(device->Ping(), VR_NO_PHY);
        }
        if (!c.deviceRemains) {
            // The transport outlived the device only until its call returned.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(phy.isNull());
        }
        if (device != nullptr && device->Phy() != nullptr) device->Disconnect();
    }
}

TEST_P(TransportTest, DisconnectTwiceRaisesOneEvent) {
    device->Disconnect();
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ(device->Phy(), nullptr);
    EXPECT_EQ(device->disconnects, 1);
    device->Disconnect();
    EXPECT_EQ(device->disconnects, 1);
    EXPECT_EQ(device->Ping(), VR_NO_PHY);
    EXPECT_EQ(device->ConnectionType(), TVeltoDeviceConnectionType::ConnectionTypeNone);
    EXPECT_FALSE(device->ConnectingInProcess());
}

INSTANTIATE_TEST_SUITE_P(Links, TransportTest, ::testing::Values(TLink::Tcp, TLink::Udp), TLinkParamName());

// ---- Link-specific behaviour ---------------------------------------------------------------------

TEST(TcpTransport, PeerClosingDuringAWaitEndsItWithFailureAndFreesTheTransport) {
    QObject owner;
    TFakePeer peer(TLink::Tcp);
    TTestDevice* device = ConnectDevice(&owner, TLink::Tcp, peer.Port());
    ASSERT_TRUE(device->Connected());
    peer.responder = [&](const TPeerRequest&) {
        peer.CloseClient();
        return std::vector<Bytes>{};
    };
    bool connectedWhenTold = true;
    device->OnDisconnect = [&](QObject*) { connectedWhenTold = device->Connected(); };
    EXPECT_EQ(device->Reboot(), VR_FAILED);
    EXPECT_FALSE(device->Connected());
    EXPECT_FALSE(connectedWhenTold);
    EXPECT_EQ(device->Phy(), nullptr);
    EXPECT_EQ(device->Ping(), VR_NO_PHY);
    Pump(5);  // the transport's deferred deletion runs here
}

TEST(TcpTransport, DisconnectWhileConnectingRaisesDisconnect) {
    QObject owner;
    TFakePeer peer(TLink::Tcp);
    TTestDevice* device = ConnectDevice(&owner, TLink::Tcp, peer.Port(), false);
    EXPECT_TRUE(device->ConnectingInProcess());
    device->Disconnect();
    EXPECT_EQ(device->disconnects, 1);
    EXPECT_EQ(device->connectTimeouts, 0);
    Pump(30);
    EXPECT_EQ(device->connects, 0);
}

TEST(TcpTransport, RefusedConnectReportsConnectTimeout) {
    QObject owner;
    uint16_t port;
    {
        TFakePeer closed(TLink::Tcp);
        port = closed.Port();
    }
    TTestDevice* device = ConnectDevice(&owner, TLink::Tcp, port);
    EXPECT_EQ(device->connectTimeouts, 1);
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ(device->Phy(), nullptr);
}

TEST(TcpTransport, OwnerHandlerExceptionsAreSwallowed) {
    QObject owner;
    TFakePeer peer(TLink::Tcp);
    auto* device = CreateChildDevice<TTestDevice>(&owner);
    device->OnConnect = [](QObject*) { throw std::runtime_error("owner failed"); };
    device->OnDisconnect = [](QObject*) { throw std::runtime_error("owner failed"); };
    device->ConnectTo(new TVeltoTcpPhyDevice(device, Loopback(), peer.Port()));
    device->Open();
    EXPECT_TRUE(WaitFor([&] { return device->Connected(); }));
    EXPECT_NO_THROW(device->Disconnect());
    EXPECT_FALSE(device->Connected());
}

// Only datagrams from the device's own address and port are taken: a sender that differs in
// either is ignored.
TEST(UdpTransport, DatagramsFromAnyOtherSenderAreIgnored) {
    QObject owner;
    TFakePeer peer(TLink::Udp);
    TTestDevice* device = ConnectDevice(&owner, TLink::Udp, peer.Port());
    ASSERT_EQ(device->Ping(), VR_OK);  // the peer now knows where the device listens
    struct SenderCase {
        const char* name;
        QHostAddress address;
        quint16 port;  // 0: any free port
    };
    const SenderCase senders[] = {
        {"other port", QHostAddress::LocalHost, 0},
        {"other address", QHostAddress(QStringLiteral("127.0.0.2")), peer.Port()},
    };
    VENDOR_REQUEST r{};
    for (const SenderCase& c : senders) {
        SCOPED_TRACE(c.name);
        device->packets.clear();
        const uint32_t before = device->Phy()->TotalReceived();
        peer.SendFrom(c.address, c.port, AnswerBytes(TLink::Udp, r, 0, Bytes{1, 2, 3}, PACKET_TYPE_DATA));
        // The peer's own datagram is queued behind the stranger's: once it is in, the stranger's
        // has been seen too.
        peer.Send(AnswerBytes(TLink::Udp, r, 0, Bytes{4, 5}, PACKET_TYPE_DATA));
        ASSERT_TRUE(WaitFor([&] { return !device->packets.empty(); }));
        Pump(20);
        ASSERT_EQ(device->packets.size(), 1u);
        EXPECT_EQ(device->packets[0].data, (Bytes{4, 5}));
        EXPECT_EQ(device->Phy()->TotalReceived(), before + 12);
    }
}

TEST(UdpTransport, OpenRaisesConnectBeforeReturningAndHardwareAddressIsDotted) {
    QObject owner;
    auto* device = CreateChildDevice<TTestDevice>(&owner);
    device->Watch();
    auto* phy = new TVeltoUdpPhyDevice(device, HostToNet32(0x0A000007), 80);
    EXPECT_EQ(phy->HardwareAddress(), "10.0.0.7:80");
    phy->Close();  // never opened: nothing happens
    device->ConnectTo(new TVeltoUdpPhyDevice(device, Loopback(), 9));
    device->SetRequestTimeout(20);
    EXPECT_TRUE(device->Open());
    EXPECT_EQ(device->connects, 1);
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->StartupInfoStatus(), VR_TIMEOUT);  // nobody answers on port 9
    delete phy;
}

// An address that no interface of this machine has (TEST-NET-1): binding to it fails, and a
// bind sends nothing.
constexpr uint32_t kForeignAddress = 0xC0000201;

// The datagram link on a socket that cannot be bound: Open fails without raising anything, and
// the owner's usual answer (Disconnect, then freeing the device) returns at once. A link that
// came up on such a socket would never answer and never report its end.
TEST(UdpTransport, OpenFailsWhenTheSocketCannotBeBound) {
    TWatchdog watchdog("UdpTransport.OpenFailsWhenTheSocketCannotBeBound");
    QObject owner;
    auto* device = CreateChildDevice<TTestDevice>(&owner);
    device->Watch();
    auto* phy = new TVeltoUdpPhyDevice(device, Loopback(), 9, kForeignAddress);
    device->ConnectTo(phy);
    EXPECT_FALSE(device->Open());
    EXPECT_EQ(device->connects, 0);
    EXPECT_FALSE(device->Connected());
    EXPECT_FALSE(device->ConnectingInProcess());
    EXPECT_FALSE(phy->IsOpen());
    EXPECT_EQ(phy->Udp(), nullptr);
    device->Disconnect();
    EXPECT_EQ(device->Phy(), nullptr);
    delete device;
    Pump(20);
}

// The blocking connect of the command line, the update engine and the tools: each way it ends,
// the link events left empty, and a connect over a new transport after an earlier one (that
// link's end belongs to it, not to the new wait).
TEST(ConnectAndWait, EachOutcomeAndAConnectAfterAnEarlierLink) {
    TWatchdog watchdog("ConnectAndWait.EachOutcomeAndAConnectAfterAnEarlierLink");
    using std::chrono::milliseconds;
    QObject owner;
    auto* device = CreateChildDevice<TTestDevice>(&owner);
    TFakePeer peer(TLink::Tcp);
    for (int round = 0; round < 2; ++round) {
        auto* phy = new TVeltoTcpPhyDevice(device, Loopback(), peer.Port());
        EXPECT_EQ(ConnectAndWait(*device, phy, milliseconds(5000)), TConnectWait::Connected) << round;
        EXPECT_TRUE(device->Connected()) << round;
        EXPECT_FALSE(device->OnConnect || device->OnConnectTimeout || device->OnDisconnect) << round;
    }

    // Nobody listens on the port any more: refused at once.
    uint16_t closedPort = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        closedPort = server.serverPort();
    }
    EXPECT_EQ(
        ConnectAndWait(*device, new TVeltoTcpPhyDevice(device, Loopback(), closedPort), milliseconds(5000)),
        TConnectWait::NotConnected);
    EXPECT_FALSE(device->Connected());

    // A transport that cannot start stays bound, so that the caller can ask it why.
    auto* unbindable = new TVeltoUdpPhyDevice(device, Loopback(), 9, kForeignAddress);
    EXPECT_EQ(ConnectAndWait(*device, unbindable, milliseconds(5000)), TConnectWait::OpenFailed);
    EXPECT_EQ(device->Phy(), unbindable);
    EXPECT_FALSE(device->OnConnect || device->OnConnectTimeout || device->OnDisconnect);
    device->Disconnect();
    EXPECT_EQ(device->Phy(), nullptr);
    delete device;
    Pump(20);
}

// The link's receive thread ending by itself (its socket closed under it) is the link's end: the
// owner hears of it once.
TEST(UdpTransport, TheEndOfTheReceiveThreadDisconnectsTheLink) {
    TWatchdog watchdog("UdpTransport.TheEndOfTheReceiveThreadDisconnectsTheLink");
    QObject owner;
    TFakePeer peer(TLink::Udp);
    TTestDevice* device = ConnectDevice(&owner, TLink::Udp, peer.Port());
    ASSERT_TRUE(device->Connected());
    auto* phy = static_cast<TVeltoUdpPhyDevice*>(device->Phy());
    phy->Udp()->Close();
    EXPECT_TRUE(WaitFor([&] { return device->disconnects > 0; }));
    Pump(20);
    EXPECT_EQ(device->disconnects, 1);
    EXPECT_FALSE(device->Connected());
    delete device;
    Pump(20);
}

TEST(DeviceBase, WithoutTransportEveryRequestIsNoPhy) {
    const auto device = CreateDevice<TTestDevice>(nullptr);
    uint8_t b[4];
    EXPECT_EQ(device->Ping(), VR_NO_PHY);
    EXPECT_EQ(device->VendorRequestRead(b, 4, 1, 0, 0), VR_NO_PHY);
    EXPECT_EQ(device->VendorRequestWrite(b, 4, 1, 0, 0), VR_NO_PHY);
    EXPECT_EQ(device->BeginOta(), VR_NO_PHY);
    EXPECT_EQ(device->ConnectionType(), TVeltoDeviceConnectionType::ConnectionTypeNone);
    EXPECT_EQ(device->StartupInfoStatus(), VR_FAILED);
    EXPECT_EQ(device->AccessLevel(), 240);
    EXPECT_FALSE(device->Open());
}

TEST(DeviceBase, StatusNames) {
    EXPECT_EQ(StatusName(VR_TIMEOUT), "VR_TIMEOUT");
    EXPECT_EQ(StatusName(VR_NO_PHY), "VR_NO_PHY");
    EXPECT_EQ(StatusName(-5), "device status -5");
    EXPECT_EQ(StatusName(4), "4 bytes");
}

}  // namespace
}  // namespace quorvalix::test
