// pirox-sim: a target peer on the datagram and stream links, for tests and demonstrations.
// Prints {"event":"listening",...} with the ports it got, then one JSON line per request.

#include <QCoreApplication>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/sim/discovery_responder.h"
#include "tools/sim/sim_link.h"

using namespace quorvalix;
using namespace quorvalix::sim;

namespace {

bool ParseFaults(const QCommandLineParser& p, TSimFaults& f, std::string& error) {
    auto number = [&](const char* name, int& out) {
        if (!p.isSet(name)) return true;
        bool ok = false;
        out = p.value(name).toInt(&ok, 0);
        if (!ok) error = std::string("bad --") + name;
        return ok;
    };
    int code = -1, index = -1, badType = -1, status = 0;
    if (!number("fault-code", code) || !number("fault-index", index) || !number("fault-count", f.count) ||
        !number("fault-skip", f.skip) || !number("fault-status", status) || !number("delay", f.delayMs) ||
        !number("wrong-length", f.wrongLength) || !number("bad-type", badType) ||
        !number("late-duplicate", f.lateDuplicateMs) || !number("close-after-blocks", f.closeAfterBlocks))
        return false;
    if (code >= 0) f.code = uint8_t(code);
    if (index >= 0) f.index = uint16_t(index);
    if (badType >= 0) f.badType = uint8_t(badType);
    if (p.isSet("fault-status")) {
        if (status < -128 || status > 127) {
            error = "bad --fault-status";
            return false;
        }
        f.status = int8_t(status);
    }
    f.drop = p.isSet("drop");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(
        "Simulated target on the datagram and stream links; it also answers the discovery search (by "
        "unicast to the searching host) for itself and for --count - 1 more targets that share its links.");
    p.addHelpOption();
    p.addOption({"address", "Address to listen on (default 127.0.0.1).", "ip", "127.0.0.1"});
    p.addOption({"udp-port", "Datagram port (0: any free one).", "port", "0"});
    p.addOption({"tcp-port", "Stream port (0: any free one).", "port", "0"});
    p.addOption({"fault-code", "Faults apply only to this request code.", "code"});
    p.addOption({"fault-index", "Faults apply only to this wIndex.", "n"});
    p.addOption({"fault-count", "Faults apply to this many matching requests (default all).", "n"});
    p.addOption({"fault-skip", "Serve the first N matching requests normally, then apply the faults.", "n"});
    p.addOption({"fault-status", "Refuse matching requests with this status (e.g. -1), leaving the target unchanged.",
                 "status"});
    p.addOption({"drop", "Do not answer."});
    p.addOption({"delay", "Answer this many milliseconds late.", "ms"});
    p.addOption({"wrong-length", "Answer reads with this many bytes more (or fewer).", "n"});
    p.addOption(
        {"bad-type", "Send a packet of this type (0, or an unknown one) ahead of the answer.", "type"});
    p.addOption({"late-duplicate", "Send each answer again this many milliseconds later.", "ms"});
    p.addOption({"close-after-blocks", "Close the stream link when this update block arrives.", "k"});
    p.addOption({"discovery-port", "Answer the discovery search on this port (default 5002; 0: do not answer).",
                 "port", "5002"});
    p.addOption({"discovery-bind", "Address the discovery socket listens on (default 0.0.0.0).", "ip", "0.0.0.0"});
    p.addOption({"count", "Targets announced in discovery (default 1).", "n", "1"});
    p.addOption({"busy", "Announce the targets as busy."});
    p.addOption({"binary", "Answer the search with the 34-byte binary record instead of JSON."});
    p.addOption({"spread", "Spread the targets' answers evenly over this many milliseconds.", "ms", "0"});
    AddRegisteredOptions(p);
    p.process(app);

    std::string error;
    TSimFaults faults;
    if (!ParseFaults(p, faults, error) || !ApplyRegisteredOptions(p, error)) {
        std::fprintf(stderr, "pirox-sim: %s\n", error.c_str());
        return 2;
    }
    QHostAddress address(p.value("address"));
    TSimServer server(address, uint16_t(p.value("udp-port").toUInt()), uint16_t(p.value("tcp-port").toUInt()),
                      faults);
    if (!server.Ok()) {
        std::fprintf(stderr, "pirox-sim: cannot listen on %s\n", p.value("address").toUtf8().constData());
        return 1;
    }
    Server() = &server;

    // Discovery: the first announced target is this one (its links, serial, versions and lane as
    // they are when the search arrives); the others are generated and share its links.
    TDiscoveryOptions discovery;
    bool ok = false;
    discovery.port = uint16_t(p.value("discovery-port").toUInt(&ok));
    const uint count = p.value("count").toUInt();
    discovery.spreadMs = p.value("spread").toInt();
    discovery.binary = p.isSet("binary");
    discovery.announcedIp = address.toIPv4Address();
    if (!ok || count < 1 || count > 10000 || !discovery.bindAddress.setAddress(p.value("discovery-bind"))) {
        std::fprintf(stderr, "pirox-sim: bad --discovery-port, --discovery-bind or --count\n");
        return 2;
    }
    std::vector<TTargetModel> targets(count);
    for (uint i = 1; i < count; ++i)
        targets[i].Serial = TTargetModel::GeneratedSerial(i - 1);
    const auto refresh = [&server, busy = p.isSet("busy")](std::vector<TTargetModel>& models) {
        const TSimTarget& t = Target();
        for (size_t i = 0; i < models.size(); ++i) {
            TTargetModel& m = models[i];
            if (i == 0) m.Serial = t.serial;
            m.VendorId = t.idVendor;
            m.ProductId = t.idProduct;
            m.VersionHW = t.versionHW;
            m.VersionFW = t.versionFW;
            m.Lane = uint16_t(SimLane() + i);
            m.TcpPort = server.TcpPort();
            m.UdpPort = server.UdpPort();
            m.Busy = busy;
        }
    };
    refresh(targets);
    TJsonLog discoveryLog;
    discoveryLog.Open({});
    std::unique_ptr<TDiscoveryResponder> responder;
    if (discovery.port != 0) {
        responder = std::make_unique<TDiscoveryResponder>(targets, discoveryLog, discovery);
        responder->BeforeAnswer = refresh;
        QString reason;
        if (!responder->Open(reason)) {
            std::fprintf(stderr, "pirox-sim: cannot listen for the search on port %u: %s\n", discovery.port,
                         qPrintable(reason));
            return 1;
        }
    }
    LogLine(nlohmann::json{{"event", "listening"},
                           {"address", address.toString().toStdString()},
                           {"udp", server.UdpPort()},
                           {"tcp", server.TcpPort()},
                           {"discovery", responder ? responder->LocalPort() : 0}}
                .dump());
    const int rc = app.exec();
    Server() = nullptr;
    return rc;
}
