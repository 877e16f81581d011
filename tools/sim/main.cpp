// pirox-sim: simulated Pirox targets for tests and demonstrations. It answers the discovery
// search for N targets, and each target serves its own datagram and stream links (sim_link.cpp)
// with the request handlers of sim_at32.cpp and the other sim_*.cpp files, its own shooter
// (shooter.cpp) and the commands on standard input (control.cpp).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/net_endpoint.h"
#include "tools/sim/control.h"
#include "tools/sim/discovery_responder.h"
#include "tools/sim/json_log.h"
#include "tools/sim/shooter.h"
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

// Comma-separated numbers ("X,Y,SPREAD"); false unless exactly `count` of them.
bool Numbers(const QString& text, size_t count, std::vector<double>& out) {
    out.clear();
    for (const QString& part : text.split(',')) {
        bool ok = false;
        out.push_back(part.trimmed().toDouble(&ok));
        if (!ok) return false;
    }
    return out.size() == count;
}

// One simulated target and the objects that run it.
struct TSimUnit {
    std::unique_ptr<TSimTarget> target = std::make_unique<TSimTarget>();
    std::unique_ptr<TSimServer> server;
    std::unique_ptr<TSimShooter> shooter;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("pirox-sim");

    QCommandLineParser p;
    p.setApplicationDescription(
        "Simulated Pirox electronic targets: answers the discovery search (UDP) for every target by "
        "unicast to the searching host, and logs one JSON line per datagram it receives. Each target "
        "serves its own datagram and stream links.\n"
        "Commands on standard input, one per line, for the first target or, after a prefix @K (0-based "
        "index) or @all, for others: shot [X Y], shot-json [X Y], miss, miss-json, raw [N], disconnect, "
        "shoot on|off, outage SECONDS; session commands: match, sighting, phase, relay [N], relay-stop, "
        "target TAG [MM].");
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
        {"fw",
         "Firmware version of the next target (repeatable: the Nth value for the Nth target, the last "
         "one for the rest; default 2).",
         "N"},
        {"tcp-port",
         "TCP port of the first target's stream link (default 5000; 0: any free port). The other "
         "targets take free ports.",
         "PORT", "5000"},
        {"udp-port",
         "UDP port of the first target's datagram link (default 5001; 0: any free port). The other "
         "targets take free ports.",
         "PORT", "5001"},
        {"link-serial",
         "Serial number that the first target reports on its links (default: the one it announces).", "HEX"},
        {"fault-target",
         "Targets that the fault options (and --outage) apply to: a 0-based index, or all (default 0).",
         "K|all", "0"},
        {"shoot-every",
         "While its relay runs (and its green lamp is on, from firmware 8), each target fires a shot "
         "this often (default 0: not until \"shoot on\").",
         "MS", "0"},
        {"group", "Centre and spread (standard deviation) of the shots, in mm (default 0,0,8).", "X,Y,SPREAD",
         "0,0,8"},
        {"miss-share", "Share of the shots that miss, 0..1 (default 0).", "P", "0"},
        {"seed", "Seed of the shooters (target k uses SEED+k; default: from the time).", "N"},
        {"quit-on-eof",
         "Quit when standard input closes (a test or script that dies takes the simulator with it)."},
        {"ip", "Address the targets announce (default: the local address facing the searching host).",
         "ADDR"},
        {"busy", "Announce the targets as busy."},
        {"binary", "Answer with the 34-byte binary record instead of JSON."},
        {"spread", "Spread the answers of all targets evenly over MS milliseconds (default 0).", "MS", "0"},
        {"log", "Write the JSON log lines to FILE instead of stdout.", "FILE"},
    });
    AddRegisteredOptions(p);
    p.process(app);

    uint32_t port = 5002, count = 1, lane = 1, hw = 1, tcpPort = 5000, udpPort = 5001, spread = 0,
             shootEvery = 0;
    struct NumberOption {
        const char* name;
        uint32_t max;
        uint32_t* out;
    };
    const NumberOption numbers[] = {{"port", 65535, &port},
                                    {"count", 10000, &count},
                                    {"lane", 65535, &lane},
                                    {"hw", 65535, &hw},
                                    {"shoot-every", 3600000, &shootEvery},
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

    std::vector<uint16_t> firmware;
    for (const QString& value : p.values("fw")) {
        bool ok = false;
        const uint32_t v = value.toUInt(&ok, 0);
        if (!ok || v > 65535) return Usage("--fw: not a number in 0..65535");
        firmware.push_back(uint16_t(v));
    }
    if (firmware.empty()) firmware.push_back(2);

    TShooterOptions shooting;
    shooting.everyMs = int(shootEvery);
    std::vector<double> group;
    if (!Numbers(p.value("group"), 3, group) || group[2] < 0)
        return Usage("--group takes X,Y,SPREAD in mm (SPREAD not negative)");
    shooting.x = float(group[0]);
    shooting.y = float(group[1]);
    shooting.spread = float(group[2]);
    bool ok = false;
    shooting.missShare = p.value("miss-share").toDouble(&ok);
    if (!ok || !(shooting.missShare >= 0 && shooting.missShare <= 1)) return Usage("--miss-share takes 0..1");
    uint64_t seed = uint64_t(QDateTime::currentMSecsSinceEpoch());
    if (p.isSet("seed")) {
        seed = p.value("seed").toULongLong(&ok, 0);
        if (!ok) return Usage("--seed takes a number");
    }

    TSimFaults faults;
    std::string optionError;
    if (!ParseFaultOptions(p, faults, optionError)) return Usage(QString::fromStdString(optionError));

    const QStringList serials = p.values("serial");
    if (uint32_t(serials.size()) > count) count = uint32_t(serials.size());
    if (count == 0) count = 1;  // the first target always exists: it serves the first ports

    int faultTarget = 0;  // -1: every target
    if (p.value("fault-target") == "all") {
        faultTarget = -1;
    } else {
        faultTarget = p.value("fault-target").toInt(&ok);
        if (!ok || faultTarget < 0 || uint32_t(faultTarget) >= count)
            return Usage(QString("--fault-target takes all or an index in 0..%1").arg(count - 1));
    }

    TJsonLog log;
    if (!log.Open(p.value("log"))) return Usage("cannot open the log file " + p.value("log"));
    SetLog(&log);

    // The targets, each with its links first: they announce the ports they really got. The first
    // target keeps the ports asked for; the others take free ones.
    std::vector<TSimUnit> units(count);
    std::vector<TTargetModel> models(count);
    std::vector<TSimTarget*> targets;
    for (uint32_t i = 0; i < count; ++i) {
        TSimUnit& unit = units[i];
        TSimTarget& target = *unit.target;
        TTargetModel& model = models[i];
        if (i < uint32_t(serials.size())) {
            const std::string hex = serials[int(i)].toStdString();
            model.Serial.FromHex(hex);
            if (model.Serial.ToHex() != hex)
                return Usage("--serial needs 16 upper-case hex digits, not " + serials[int(i)]);
        } else {
            model.Serial = TTargetModel::GeneratedSerial(i);
        }
        model.Lane = uint16_t((lane + i) & 0xFFFF);
        model.VersionHW = uint16_t(hw);
        model.VersionFW = firmware[std::min<size_t>(i, firmware.size() - 1)];
        model.Busy = p.isSet("busy");

        target.index = int(i);
        target.faulted = faultTarget < 0 || uint32_t(faultTarget) == i;
        target.serial = model.Serial;
        target.versionHW = model.VersionHW;
        target.versionFW = model.VersionFW;
        target.idVendor = model.VendorId;
        target.idProduct = model.ProductId;
        // After an update the target runs the new image: its discovery answers say so.
        target.onRestart = [&model](const TSimTarget& t) { model.VersionFW = t.versionFW; };

        unit.server = std::make_unique<TSimServer>(
            target, options.bindAddress, uint16_t(i == 0 ? udpPort : 0), uint16_t(i == 0 ? tcpPort : 0),
            target.faulted ? faults : TSimFaults{});
        if (!unit.server->Ok()) {
            std::fprintf(stderr, "pirox-sim: cannot listen on %s for the links of target %u\n",
                         qPrintable(p.value("bind")), i);
            return 1;
        }
        model.TcpPort = unit.server->TcpPort();
        model.UdpPort = unit.server->UdpPort();
        if (!ApplyRegisteredOptions(p, target, optionError))
            return Usage(QString::fromStdString(optionError));
        TShooterOptions own = shooting;
        own.seed = seed + i;
        unit.shooter = std::make_unique<TSimShooter>(target, own);
        targets.push_back(&target);
    }
    TSimTarget& first = *units[0].target;
    if (p.isSet("link-serial")) {
        // Another serial on the link than in the answers: an impostor, or a row gone stale.
        const std::string hex = p.value("link-serial").toStdString();
        first.serial.FromHex(hex);
        if (first.serial.ToHex() != hex) return Usage("--link-serial needs 16 upper-case hex digits");
    }

    // Discovery announces what each target is now: its lane as last set.
    TDiscoveryResponder responder(models, log, options);
    responder.SetLive([&targets](size_t i, TTargetModel& model) {
        if (i < targets.size()) model.Lane = targets[i]->pirox.lane;
    });
    QString error;
    if (!responder.Open(error)) {
        std::fprintf(stderr, "pirox-sim: cannot listen on %s:%u: %s\n", qPrintable(p.value("bind")), port,
                     qPrintable(error));
        return 1;
    }
    nlohmann::ordered_json serialList = nlohmann::ordered_json::array();
    nlohmann::ordered_json links = nlohmann::ordered_json::array();
    for (size_t i = 0; i < models.size(); ++i) {
        serialList.push_back(models[i].Serial.ToHex());
        links.push_back({{"target", i},
                         {"serial", models[i].Serial.ToHex()},
                         {"lane", targets[i]->pirox.lane},
                         {"fw", models[i].VersionFW},
                         {"tcp", models[i].TcpPort},
                         {"udp", models[i].UdpPort}});
    }
    log.Write({{"event", "listening"},
               {"bind", p.value("bind").toStdString()},
               {"port", responder.LocalPort()},
               {"udp", models[0].UdpPort},
               {"tcp", models[0].TcpPort},
               {"targets", count},
               {"serials", serialList},
               {"links", links}});
    StartControlReader(targets, p.isSet("quit-on-eof"));
    // Runs until it is terminated (the log is written unbuffered, so nothing is lost).
    const int rc = app.exec();
    units.clear();
    SetLog(nullptr);
    return rc;
}
