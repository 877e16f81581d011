#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/velto_net_finder.h"
#include "tests/common/event_support.h"
#include "tests/common/watchdog.h"

namespace quorvalix {
namespace {

using test::App;
using test::Pump;
using test::WaitFor;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;

TEST(FinderTargets, OneAddressPerBroadcastDomainFromTheInterfaceFlags) {
    App();
    TVeltoIpFinder finder;
    finder.InterfaceSource = [] {
        constexpr uint32_t up = 1, bc = 2, lo = 4;
        return std::vector<TInterfaceInfo>{
            {up | bc, 0xC0A8010A, 0xFFFFFF00},       // 192.168.1.10/24
            {up | bc, 0x0A000005, 0xFF000000},       // 10.0.0.5/8
            {up | bc | lo, 0x7F000001, 0xFF000000},  // loopback
            {bc, 0xAC100001, 0xFFFF0000},            // down
            {up, 0xAC110001, 0xFFFF0000},            // cannot broadcast
            {up | bc, 0x0B000001, 0x00000000},       // directed broadcast is the limited one
        };
    };
    EXPECT_EQ(finder.BroadcastTargets(),
              (std::vector<uint32_t>{0xC0A801FF, 0x0AFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));

    finder.InterfaceSource = [] { return std::vector<TInterfaceInfo>{}; };
    EXPECT_EQ(finder.BroadcastTargets(), std::vector<uint32_t>{0xFFFFFFFF});

    finder.SetScope({kLoopbackBroadcast});
    EXPECT_EQ(finder.BroadcastTargets(), std::vector<uint32_t>{kLoopbackBroadcast});
    finder.SetScope({});
    EXPECT_EQ(finder.BroadcastTargets(), std::vector<uint32_t>{0xFFFFFFFF});
}

TEST(FinderMatch, VendorAndProductMustBeNumbersEqualToTheGivenOnes) {
    using nlohmann::json;
    EXPECT_TRUE(TVeltoIpFinder::Match(json::parse(R"({"VID":4644,"PID":61440})"), 4644, 61440));
    EXPECT_FALSE(TVeltoIpFinder::Match(json::parse(R"({"VID":"4644","PID":61440})"), 4644, 61440));
    EXPECT_FALSE(TVeltoIpFinder::Match(json::parse(R"({"VID":4644})"), 4644, 61440));
    EXPECT_FALSE(TVeltoIpFinder::Match(json::parse(R"([4644,61440])"), 4644, 61440));
    TNetEndpoint ep;
    ASSERT_TRUE(TVeltoIpFinder::GetTcpNetEndpoint(json::parse(R"({"Ip":"10.1.2.3","TcpPort":5001})"), ep));
    EXPECT_EQ(ep.ToString(), "10.1.2.3:5001");
    EXPECT_FALSE(
        TVeltoIpFinder::GetTcpNetEndpoint(json::parse(R"({"Ip":"target.local","TcpPort":5001})"), ep));
    EXPECT_FALSE(TVeltoIpFinder::GetTcpNetEndpoint(json::parse(R"({"Ip":"10.1.2.3"})"), ep));
}

// The answer handler, fed directly.
class FinderAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        finder.SetScope({kLoopbackBroadcast});
        finder.Port = 9;  // discard; nobody listens
        finder.OnFoundEx = [this](TVeltoIpFinder&, const std::string& text) { texts.push_back(text); };
        finder.OnFound = [this](TVeltoIpFinder&, PVeltoUdpDiscoveryAnswer a) { records.push_back(*a); };
        finder.Start(false);
    }
    void Feed(const std::string& bytes, uint32_t fromAddress = 0x0A000063) {
        finder.HandleAnswer(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()),
                            TNetEndpoint::Make(fromAddress, 40000));
    }
    TVeltoIpFinder finder;
    std::vector<std::string> texts;
    std::vector<TVeltoUdpDiscoveryAnswer> records;
};

TEST_F(FinderAnswers, JsonFormNeedsBothBraces) {
    Feed("{}");
    Feed("{\"VID\":1");
    Feed("{\"VID\":1}  ");
    Feed("{\"Ip\":\"1.2.3.4\"}");
    EXPECT_EQ(texts, (std::vector<std::string>{"{}", "{\"Ip\":\"1.2.3.4\"}"}));
    EXPECT_TRUE(records.empty());
}

TEST_F(FinderAnswers, BinaryFormIsCutPaddedAndGetsTheSendersAddress) {
    std::string bytes(40, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i + 1);
    Feed(bytes.substr(0, 28));  // too short
    EXPECT_TRUE(records.empty());

    Feed(bytes.substr(0, 29));
    ASSERT_EQ(records.size(), 1u);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&records[0]);
    EXPECT_EQ(raw[28], 29);
    for (int i = 29; i < 34; ++i)
        EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(records[0].idVendor, 0x0201);
    EXPECT_EQ(+records[0].Ip, 0x16151413u);  // bytes 19..22 as sent, network order kept

    Feed(bytes);  // 40 bytes: cut to 34
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::memcmp(&records[1], bytes.data(), 34), 0);

    std::string zeroIp = bytes.substr(0, 34);
    std::memset(zeroIp.data() + 18, 0, 4);
    Feed(zeroIp, 0xC0A80107);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(+records[2].Ip, HostToNet32(0xC0A80107));
    // Byte 28 is the busy flag, byte 29 the password flag; only bit 0 of each counts.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&records[2])[28], 0x1D);
    EXPECT_TRUE(records[2].IsBusy());
    EXPECT_FALSE(records[2].IsPasswordProtected());  // 0x1E
    std::string idle = zeroIp;
    idle[28] = '\x1E';
    idle[29] = '\x01';
    Feed(idle, 0xC0A80107);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_FALSE(records[3].IsBusy());
    EXPECT_TRUE(records[3].IsPasswordProtected());
}

TEST_F(FinderAnswers, NothingIsReportedWhileStopped) {
    finder.Stop();
    Feed("{}");
    Feed(std::string(34, '\x01'));
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(records.empty());
}

TEST(DiscoveryRecords, MacTextAndModeBits) {
    MAC_ADDRESS mac{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
    EXPECT_EQ(mac.ToString(), "00:1A:2B:3C:4D:5E");
    TVeltoUdpDiscoveryAnswer a{};
    a.wDeviceMode = 2;
    a.bPassword = 3;
    EXPECT_TRUE(a.IsDeviceModeNormal());
    EXPECT_TRUE(a.IsWlanAp());
    EXPECT_FALSE(a.IsStub());
    EXPECT_TRUE(a.IsPasswordProtected());
    EXPECT_FALSE(a.IsBusy());
}

// Search over loopback: a listener on 0.0.0.0 receives the 127.255.255.255 broadcast and answers
// unicast to the sender.
class FinderLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ASSERT_EQ(responder.Bind(0), 0);  // every local address, so the broadcast arrives
        responder.OnRead = [this](TMyUDPSocket& s, const uint8_t* d, int32_t n, const TNetEndpoint& from) {
            requests.emplace_back(reinterpret_cast<const char*>(d), size_t(n));
            s.SendTo(from, answer);
        };
        responder.Start();
        finder.SetScope({kLoopbackBroadcast});
        finder.Port = responder.LocalPort();
        finder.OnFoundEx = [this](TVeltoIpFinder&, const std::string& text) { found.push_back(text); };
    }
    TMyUDPSocket responder{"Responder"};
    TVeltoIpFinder finder;
    std::string answer = R"({"VID":4644,"PID":61440,"Serial":"0102030405060708"})";
    std::vector<std::string> requests, found;
};

TEST_F(FinderLoopback, ImmediateStartSearchesAtOnceAndAnswersArrive) {
    finder.Start(true);
    ASSERT_TRUE(WaitFor([&] { return !found.empty(); }));
    EXPECT_EQ(requests.at(0), std::string(kSearchRequest));
    EXPECT_EQ(requests[0].size(), 57u);
    EXPECT_EQ(found[0], answer);
    const auto destinations = finder.Destinations();
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0], TNetEndpoint::Make(kLoopbackBroadcast, responder.LocalPort()));
    finder.Start(true);  // already running: no second search
    Pump(100);
    EXPECT_EQ(requests.size(), 1u);
}

// The answer handler stops the search: that frees the very socket whose hand-over is running,
// and neither the socket's thread nor the handler's caller may notice.
TEST_F(FinderLoopback, TheAnswerHandlerMayStopTheSearch) {
    test::TWatchdog watchdog("FinderLoopback.TheAnswerHandlerMayStopTheSearch");
    finder.OnFoundEx = [this](TVeltoIpFinder& sender, const std::string& text) {
        found.push_back(text);
        sender.Stop();
    };
    finder.Start(true);
    ASSERT_TRUE(WaitFor([&] { return !found.empty(); }));
    EXPECT_FALSE(finder.Running());
    EXPECT_TRUE(finder.Destinations().empty());
    Pump(50);
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(FinderLoopback, DelayedStartWaitsForTheTimerAndStopSilences) {
    EXPECT_GE(finder.Interval(), 1000);
    EXPECT_LE(finder.Interval(), 1999);
    finder.Start(false);
    Pump(200);
    EXPECT_TRUE(requests.empty());
    ASSERT_TRUE(WaitFor([&] { return !found.empty(); }, 4000));
    finder.Stop();
    EXPECT_TRUE(finder.Destinations().empty());
    const size_t before = found.size();
    finder.Tick();  // a tick outside the running state sends, but answers are not reported
    Pump(100);
    EXPECT_EQ(found.size(), before);
    finder.Stop();
}

}  // namespace
}  // namespace quorvalix
