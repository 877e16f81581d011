// pirox-sim: a target peer on the datagram and stream links, for tests and demonstrations.
// Prints {"event":"listening",...} with the ports it got, then one JSON line per request.

#include <QCoreApplication>
#include <cstdio>
#include <nlohmann/json.hpp>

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
    int code = -1, index = -1, badType = -1;
    if (!number("fault-code", code) || !number("fault-index", index) || !number("fault-count", f.count) ||
        !number("delay", f.delayMs) || !number("wrong-length", f.wrongLength) ||
        !number("bad-type", badType) || !number("late-duplicate", f.lateDuplicateMs) ||
        !number("close-after-blocks", f.closeAfterBlocks))
        return false;
    if (code >= 0) f.code = uint8_t(code);
    if (index >= 0) f.index = uint16_t(index);
    if (badType >= 0) f.badType = uint8_t(badType);
    f.drop = p.isSet("drop");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription("Simulated target on the datagram and stream links.");
    p.addHelpOption();
    p.addOption({"address", "Address to listen on (default 127.0.0.1).", "ip", "127.0.0.1"});
    p.addOption({"udp-port", "Datagram port (0: any free one).", "port", "0"});
    p.addOption({"tcp-port", "Stream port (0: any free one).", "port", "0"});
    p.addOption({"fault-code", "Faults apply only to this request code.", "code"});
    p.addOption({"fault-index", "Faults apply only to this wIndex.", "n"});
    p.addOption({"fault-count", "Faults apply to this many matching requests (default all).", "n"});
    p.addOption({"drop", "Do not answer."});
    p.addOption({"delay", "Answer this many milliseconds late.", "ms"});
    p.addOption({"wrong-length", "Answer reads with this many bytes more (or fewer).", "n"});
    p.addOption(
        {"bad-type", "Send a packet of this type (0, or an unknown one) ahead of the answer.", "type"});
    p.addOption({"late-duplicate", "Send each answer again this many milliseconds later.", "ms"});
    p.addOption({"close-after-blocks", "Close the stream link when this update block arrives.", "k"});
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
    LogLine(nlohmann::json{{"event", "listening"},
                           {"address", address.toString().toStdString()},
                           {"udp", server.UdpPort()},
                           {"tcp", server.TcpPort()}}
                .dump());
    const int rc = app.exec();
    Server() = nullptr;
    return rc;
}
