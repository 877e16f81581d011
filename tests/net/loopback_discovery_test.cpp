#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <set>
#include <string>

#include "net/velto_net.h"
#include "net/velto_net_finder.h"
#include "tests/common/cli_process.h"
#include "tests/common/event_support.h"

namespace quorvalix {
namespace {

using test::App;
using test::WaitFor;

constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;

// pirox-sim on loopback with its own free port, stopped at the end.
class Simulator {
  public:
    explicit Simulator(QStringList extra) {
        App();
        const QString path = QStringLiteral(QUORVALIX_BINARY_DIR) + "/tools/pirox-sim";
        if (!QFileInfo::exists(path)) return;
        TMyUDPSocket probe("Probe");  // a port that is free now
        if (probe.Bind(0) != 0) return;
        port = probe.LocalPort();
        probe.Close();
        process.setProgram(path);
        process.setProcessEnvironment(test::ChildEnvironment());
        process.setArguments(QStringList{"--bind", "0.0.0.0", "--port", QString::number(port)} + extra);
        process.start();
        // Ready once it has logged that it listens.
        ready = process.waitForStarted(5000) &&
                WaitFor([&] { return process.canReadLine() || process.state() != QProcess::Running; }) &&
                process.readLine().contains("\"listening\"");
    }
    ~Simulator() {
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
    uint16_t port = 0;
    bool ready = false;
};

TEST(LoopbackDiscovery, ScopedSearchFindsEverySimulatedTarget) {
    Simulator sim({"--count", "4", "--serial", "01020A0BFFFFFFFF", "--lane", "5", "--fw", "17"});
    ASSERT_TRUE(sim.ready) << "pirox-sim did not start";
    TVeltoIpFinder finder;
    finder.SetScope({kLoopbackBroadcast});
    finder.Port = sim.port;
    std::set<std::string> serials;
    std::vector<TDiscoveredTarget> targets;
    finder.OnFoundEx = [&](TVeltoIpFinder&, const std::string& text) {
        const auto t = ReadDiscoveryAnswer(text);
        ASSERT_TRUE(t.has_value()) << text;
        if (serials.insert(t->Serial.ToHex()).second) targets.push_back(*t);
    };
    finder.Start(true);
    ASSERT_TRUE(WaitFor([&] { return serials.size() == 4; }));
    finder.Stop();
    EXPECT_TRUE(serials.count("01020A0BFFFFFFFF"));
    for (const auto& t : targets) {
        EXPECT_EQ(t.Ip, 0x7F000001u);
        EXPECT_EQ(t.VersionFW, 17);
        EXPECT_GE(t.Lane, 5);
        EXPECT_LE(t.Lane, 8);
    }
}

TEST(LoopbackDiscovery, BinaryAnswersCarryTheRecord) {
    Simulator sim({"--count", "2", "--binary", "--hw", "4", "--tcp-port", "6000"});
    ASSERT_TRUE(sim.ready) << "pirox-sim did not start";
    TVeltoIpFinder finder;
    finder.SetScope({kLoopbackBroadcast});
    finder.Port = sim.port;
    std::vector<TVeltoUdpDiscoveryAnswer> records;
    finder.OnFound = [&](TVeltoIpFinder&, PVeltoUdpDiscoveryAnswer a) { records.push_back(*a); };
    finder.Start(true);
    ASSERT_TRUE(WaitFor([&] { return records.size() >= 2; }));
    finder.Stop();
    EXPECT_EQ(records[0].idVendor, kPiroxVendorId);
    EXPECT_EQ(records[0].idProduct, kPiroxProductId);
    EXPECT_EQ(records[0].VersionHW, 4);
    EXPECT_EQ(records[0].Port, 6000);
    EXPECT_EQ(NetToHost32(records[0].Ip), 0x7F000001u);
    EXPECT_FALSE(records[0].Serial.SameAs(records[1].Serial));
}

// The all-or-nothing reading used by the command-line tool.
TEST(DiscoveryAnswerReading, AcceptsOnlyCompleteTargetAnswers) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":1,"UdpPort":2,"HW":3,"FW":4})",
         true},
        {R"({"VID":4644,"PID":61441,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":1,"UdpPort":2,"HW":3,"FW":4})",
         false},
        {R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"host","TcpPort":1,"UdpPort":2,"HW":3,"FW":4})",
         false},
        {R"({"VID":4644,"PID":61440,"Serial":"01020304050607","Ip":"10.0.0.1","TcpPort":1,"UdpPort":2,"HW":3,"FW":4})",
         false},
        {R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":65536,"UdpPort":2,"HW":3,"FW":4})",
         false},
        {R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":1,"HW":3,"FW":4})",
         false},
        {R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":1,"UdpPort":2,"HW":3,"FW":4,"Lane":-1,"Busy":true})",
         true},
        {R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":1,"UdpPort":2,"HW":3,"FW":4})"
         "x",
         false},
        {"{}", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadDiscoveryAnswer(c.text).has_value(), c.accepted) << c.text;
    const auto t = ReadDiscoveryAnswer(
        R"({"VID":4644,"PID":61440,"Serial":"0102030405060708","Ip":"10.0.0.1","TcpPort":1,"UdpPort":2,"HW":3,"FW":4,"Lane":-1,"Busy":true})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Lane, 0);
    EXPECT_FALSE(t->Busy);  // a Boolean is not a number
    EXPECT_EQ(t->Ip, 0x0A000001u);
}

}  // namespace
}  // namespace quorvalix
