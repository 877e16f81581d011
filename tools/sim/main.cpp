// pirox-sim: simulated Pirox targets for tests and demonstrations. It answers the discovery
// search for N targets; the first target also serves the datagram and stream links (sim_link.cpp)
// with the request handlers of sim_at32.cpp and the other sim_*.cpp files.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <cstdio>
#include <vector>

#include "platform/net_endpoint.h"
#include "tools/sim/discovery_responder.h"
#include "tools/sim/json_log.h"
#include "tools/sim/sim_link.h"
#include "tools/sim/target_model.h"

using namespace quorvalix;
using namespace quorvalix::sim;

namespace {

int Usage(const QString& text) {
    std::fprintf(stderr, "pirox-sim: %s\n", qPrintable(text));
    return 2;
}

// Reads a number option in 0..max.
bool Number(const QCommandLineParser& p, const char* name, uint32_t max, uint32_t& out) {
    if (!p.isSet(name)) return true;
    bool ok = false;
    const uint32_t v = p.value(name).toUInt(&ok, 0);
    if (!ok || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("pirox-sim");

    QCommandLineParser p;
    p.setApplicationDescription(
        "Simulated Pirox electronic targets: answers the discovery search (UDP) for every target by "
        "unicast to the searching host, and logs one JSON line per datagram it receives.\n"
        "Commands on standard input, one per line: shot [X Y], shot-json [X Y], miss, miss-json, raw [N], "
        "disconnect; session commands: match, sighting, phase, relay [N], relay-stop, target TAG [MM].");
    p.addHelpOption();
    p.addOptions({
        {"bind",
         "Local address to listen on (default 127.0.0.1: this machine only; 0.0.0.0 listens on every "
         "address and answers searches from the network).",
         "ADDR", "127.0.0.1"},
        {"discovery-bind",
         "Listen for searches on ADDR instead of the --bind address. 127.255.255.255 hears only searches "
         "sent to that loopback broadcast address, so the simulator never answers beyond this machine "
         "(the default when --bind is a loopback address).",
         "ADDR"},
        {"port", "Discovery port (default 5002).", "PORT", "5002"},
        {"count", "Number of targets (default 1).", "N", "1"},
        {"serial",
         "Serial number of the next target, 16 upper-case hex digits (repeatable); the rest are generated.",
         "HEX"},
        {"lane", "Lane of the first target; the next ones count up (default 1).", "N", "1"},
        {"hw", "Hardware version (default 1).", "N", "1"},
        {"fw", "Firmware version (default 2).", "N", "2"},
        {"tcp-port",
         "TCP port of the stream link, announced by the targets (default 5000; 0: any free port).", "PORT",
         "5000"},
        {"udp-port",
         "UDP port of the datagram link, announced by the targets (default 5001; 0: any free port).", "PORT",
         "5001"},
        {"link-serial",
         "Serial number that the target behind the links reports there (default: the first target's).",
         "HEX"},
        {"ip", "Address the targets announce (default: the local address facing the searching host).",
         "ADDR"},
        {"busy", "Announce the targets as busy."},
        {"binary", "Answer with the 34-byte binary record instead of JSON."},
        {"spread", "Spread the answers of all targets evenly over MS milliseconds (default 0).", "MS", "0"},
        {"log", "Write the JSON log lines to FILE instead of stdout.", "FILE"},
    });
    AddRegisteredOptions(p);
    p.process(app);

    uint32_t port = 5002, count = 1, lane = 1, hw = 1, fw = 2, tcpPort = 5000, udpPort = 5001, spread = 0;
    struct NumberOption {
        const char* name;
        uint32_t max;
        uint32_t* out;
    };
    const NumberOption numbers[] = {{"port", 65535, &port},
                                    {"count", 10000, &count},
                                    {"lane", 65535, &lane},
                                    {"hw", 65535, &hw},
                                    {"fw", 65535, &fw},
                                    {"tcp-port", 65535, &tcpPort},
                                    {"udp-port", 65535, &udpPort},
                                    {"spread", 60000, &spread}};
    for (const NumberOption& n : numbers)
        if (!Number(p, n.name, n.max, *n.out))
            return Usage(QString("--%1: not a number in 0..%2").arg(n.name).arg(n.max));

    TDiscoveryOptions options;
    options.port = uint16_t(port);
    options.binary = p.isSet("binary");
    options.spreadMs = int(spread);
    if (!options.bindAddress.setAddress(p.value("bind")) ||
        options.bindAddress.protocol() != QAbstractSocket::IPv4Protocol)
        return Usage("--bind needs an IPv4 address");
    if (p.isSet("discovery-bind")) {
        QHostAddress address;
        if (!address.setAddress(p.value("discovery-bind")) ||
            address.protocol() != QAbstractSocket::IPv4Protocol)
            return Usage("--discovery-bind needs an IPv4 address");
        options.discoveryBind = address;
    } else if (options.bindAddress.isLoopback()) {
        // A socket bound to 127.0.0.1 hears no broadcast: listen on the loopback broadcast address.
        options.discoveryBind = QHostAddress(QStringLiteral("127.255.255.255"));
    }
    if (p.isSet("ip")) {
        uint32_t ip = 0;
        if (!ParseIPv4(p.value("ip").toStdString(), ip)) return Usage("--ip needs a dotted IPv4 address");
        options.announcedIp = ip;
    }

    std::string optionError;
    if (!ApplyRegisteredOptions(p, optionError)) return Usage(QString::fromStdString(optionError));

    // The links first: the targets announce the ports they really got.
    TSimServer links(options.bindAddress, uint16_t(udpPort), uint16_t(tcpPort));
    if (!links.Ok()) {
        std::fprintf(stderr, "pirox-sim: cannot listen on %s for the links\n", qPrintable(p.value("bind")));
        return 1;
    }
    Server() = &links;
    udpPort = links.UdpPort();
    tcpPort = links.TcpPort();

    const QStringList serials = p.values("serial");
    if (uint32_t(serials.size()) > count) count = uint32_t(serials.size());
    std::vector<TTargetModel> targets(count);
    for (uint32_t i = 0; i < count; ++i) {
        TTargetModel& t = targets[i];
        if (i < uint32_t(serials.size())) {
            const std::string hex = serials[int(i)].toStdString();
            t.Serial.FromHex(hex);
            if (t.Serial.ToHex() != hex)
                return Usage("--serial needs 16 upper-case hex digits, not " + serials[int(i)]);
        } else {
            t.Serial = TTargetModel::GeneratedSerial(i);
        }
        t.Lane = uint16_t((lane + i) & 0xFFFF);
        t.VersionHW = uint16_t(hw);
        t.VersionFW = uint16_t(fw);
        t.TcpPort = uint16_t(tcpPort);
        t.UdpPort = uint16_t(udpPort);
        t.Busy = p.isSet("busy");
    }

    TJsonLog log;
    if (!log.Open(p.value("log"))) return Usage("cannot open the log file " + p.value("log"));
    SetLog(&log);
    // The first target is the one behind the links.
    TSimTarget& linked = Target();
    if (targets.empty()) targets.resize(1);
    linked.serial = targets[0].Serial;
    if (p.isSet("link-serial")) {
        // Another serial on the link than in the answers: an impostor, or a row gone stale.
        const std::string hex = p.value("link-serial").toStdString();
        linked.serial.FromHex(hex);
        if (linked.serial.ToHex() != hex) return Usage("--link-serial needs 16 upper-case hex digits");
    }
    linked.versionHW = targets[0].VersionHW;
    linked.versionFW = targets[0].VersionFW;
    linked.idVendor = targets[0].VendorId;
    linked.idProduct = targets[0].ProductId;
    // After an update the linked target runs the new image: its discovery answers say so.
    linked.onRestart = [&targets](const TSimTarget& t) { targets[0].VersionFW = t.versionFW; };
    TDiscoveryResponder responder(targets, log, options);
    QString error;
    if (!responder.Open(error)) {
        std::fprintf(stderr, "pirox-sim: cannot listen on %s:%u: %s\n", qPrintable(p.value("bind")), port,
                     qPrintable(error));
        return 1;
    }
    nlohmann::ordered_json serialList = nlohmann::ordered_json::array();
    for (const TTargetModel& t : targets)
        serialList.push_back(t.Serial.ToHex());
    log.Write({{"event", "listening"},
               {"bind", p.value("bind").toStdString()},
               {"port", responder.LocalPort()},
               {"udp", udpPort},
               {"tcp", tcpPort},
               {"targets", count},
               {"serials", serialList}});
    // Runs until it is terminated (the log is written unbuffered, so nothing is lost).
    const int rc = app.exec();
    Server() = nullptr;
    SetLog(nullptr);
    return rc;
}
