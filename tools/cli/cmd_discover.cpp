// quorvalix-cli discover: searches the network for targets for a few seconds and lists them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/velto_net.h"
#include "net/velto_net_finder.h"
#include "platform/net_endpoint.h"
#include "platform/random.h"
#include "tools/cli/cli.h"
#include "tools/cli/discovery.h"

namespace quorvalix::cli {
namespace {

// Targets in the order of their first answer; a later answer of the same serial replaces the
// values (as the window does).
struct Found {
    std::vector<TDiscoveredTarget> targets;
    void Add(const TDiscoveredTarget& t) {
        for (auto& known : targets)
            if (known.Serial.SameAs(t.Serial)) {
                known = t;
                return;
            }
        targets.push_back(t);
    }
};

TDiscoveredTarget FromRecord(const TVeltoUdpDiscoveryAnswer& a) {
    TDiscoveredTarget t;
    t.Serial = a.Serial;
    t.Ip = NetToHost32(a.Ip);
    t.TcpPort = a.Port;
    t.VersionHW = a.VersionHW;
    t.VersionFW = a.VersionFW;
    t.Busy = a.IsBusy();
    return t;
}

}  // namespace

void AddDiscoveryOptions(QCommandLineParser& parser) {
    parser.addOptions({
        {"broadcast",
         "Search only on the broadcast address ADDR (repeatable), e.g. 127.255.255.255 for simulated targets "
         "on this machine. Without it: every IPv4 interface and 255.255.255.255.",
         "ADDR"},
        {"seconds", "How long to search (default 3).", "S", "3"},
        {"port", "Discovery port of the targets (default 5002).", "PORT", "5002"},
    });
}

bool ReadDiscoveryOptions(const QCommandLineParser& parser, TDiscoveryScope& scope) {
    for (const QString& text : parser.values("broadcast")) {
        uint32_t address = 0;
        if (!ParseIPv4(text.toStdString(), address)) {
            PrintError(QStringLiteral("--broadcast needs a dotted IPv4 address, not \"%1\"").arg(text));
            return false;
        }
        scope.broadcast.push_back(address);
    }
    bool ok = false;
    scope.seconds = parser.value("seconds").toDouble(&ok);
    if (!ok || scope.seconds <= 0 || scope.seconds > 3600) {
        PrintError("--seconds needs a number of seconds above 0");
        return false;
    }
    const uint32_t port = parser.value("port").toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        PrintError("--port needs a port number 1..65535");
        return false;
    }
    scope.port = uint16_t(port);
    return true;
}

std::vector<TDiscoveredTarget> Discover(const TDiscoveryScope& scope) {
    platform::Randomize();
    Found found;
    TVeltoIpFinder finder;
    finder.Port = scope.port;
    finder.SetScope(scope.broadcast);
    finder.OnFoundEx = [&](TVeltoIpFinder&, const std::string& text) {
        if (const auto t = ReadDiscoveryAnswer(text)) found.Add(*t);
    };
    finder.OnFound = [&](TVeltoIpFinder&, PVeltoUdpDiscoveryAnswer a) {
        if (a->idVendor == kPiroxVendorId && a->idProduct == kPiroxProductId) found.Add(FromRecord(*a));
    };
    finder.Start(true);
    QEventLoop loop;
    QTimer::singleShot(int(scope.seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    finder.Stop();
    return found.targets;
}

namespace {

void PrintTable(const std::vector<TDiscoveredTarget>& targets) {
    std::printf("%-16s %-18s %-15s %5s %5s %5s %5s %5s %4s\n", "SSID", "SERIAL", "IP", "TCP", "UDP", "HW",
                "FW", "LANE", "BUSY");
    for (const auto& t : targets)
        std::printf("%-16s %-18s %-15s %5u %5u %5u %5u %5u %4s\n", t.Serial.ToSsid().c_str(),
                    t.Serial.ToHex().c_str(), IPv4ToString(t.Ip).c_str(), t.TcpPort, t.UdpPort, t.VersionHW,
                    t.VersionFW, t.Lane, t.Busy ? "yes" : "no");
    std::printf("%zu target(s) found\n", targets.size());
}

void PrintJson(const std::vector<TDiscoveredTarget>& targets) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& t : targets)
        list.push_back({{"ssid", t.Serial.ToSsid()},
                        {"serial", t.Serial.ToHex()},
                        {"ip", IPv4ToString(t.Ip)},
                        {"tcpPort", t.TcpPort},
                        {"udpPort", t.UdpPort},
                        {"hw", t.VersionHW},
                        {"fw", t.VersionFW},
                        {"lane", t.Lane},
                        {"busy", t.Busy}});
    std::printf("%s\n", list.dump(2).c_str());
}

int RunDiscover(const QStringList& args) {
    QCommandLineParser parser;
    AddDiscoveryOptions(parser);
    parser.addOption({"json", "Print a JSON array instead of a table."});
    if (auto exit = Parse(parser, args, "Searches the network for targets and lists those that answer."))
        return *exit;
    TDiscoveryScope scope;
    if (!ReadDiscoveryOptions(parser, scope)) return kExitUsage;
    const std::vector<TDiscoveredTarget> targets = Discover(scope);
    if (parser.isSet("json"))
        PrintJson(targets);
    else
        PrintTable(targets);
    return kExitOk;
}

const Registration kDiscover{{"discover", "search the network for targets and list them", RunDiscover}};

}  // namespace
}  // namespace quorvalix::cli
