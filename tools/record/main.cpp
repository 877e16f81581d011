// pirox-record: holds the whole-device fuzzer's conversation with a running target (normally
// pirox-sim on loopback) and writes what the target sent back, request by request, in the
// fuzzer's input encoding: the fuzzer's seeds are real exchanges.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz/pirox_exchange.h"
#include "platform/net_endpoint.h"

using namespace quorvalix;

namespace {

// The stream link, keeping the bytes received after each request.
class TRecordingPhy : public TVeltoTcpPhyDevice {
  public:
    TRecordingPhy(QObject* owner, TIPAddress address, uint16_t port, std::vector<std::vector<uint8_t>>& turns)
        : TVeltoTcpPhyDevice(owner, address, port), fTurns(turns) {
        Tcp().OnRead = [this](TMyTCPClient&, const uint8_t* data, int32_t len) {
            // Bytes ahead of the first request belong to its turn.
            if (fTurns.empty()) fTurns.emplace_back();
            fTurns.back().insert(fTurns.back().end(), data, data + len);
            ClientRead(data, len);
        };
    }

  protected:
    TVeltoStatus SendAndWait(TVendorRequest& request) override {
        if (!fFirstSent && !fTurns.empty()) {
            fFirstSent = true;  // the turn opened by early bytes is this request's
        } else {
            fTurns.emplace_back();
            fFirstSent = true;
        }
        return TVeltoTcpPhyDevice::SendAndWait(request);
    }

  private:
    std::vector<std::vector<uint8_t>>& fTurns;
    bool fFirstSent = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("pirox-record");
    QCommandLineParser p;
    p.setApplicationDescription(
        "Records a target's answers to the whole-device fuzzer's conversation (startup, commands, a small "
        "update, a session read) as a fuzzer input.");
    p.addHelpOption();
    p.addPositionalArgument("PORT", "Stream (TCP) port of the target on 127.0.0.1.");
    p.addPositionalArgument("FILE", "The input file to write.");
    p.process(app);
    const QStringList args = p.positionalArguments();
    bool ok = false;
    const uint16_t port = args.size() == 2 ? uint16_t(args[0].toUInt(&ok)) : 0;
    if (!ok || port == 0) {
        std::fprintf(stderr, "pirox-record: give a port and a file; see --help\n");
        return 2;
    }

    std::vector<std::vector<uint8_t>> turns;
    {
        std::unique_ptr<TVeltoPiroxDevice> device(CreateDevice<TVeltoPiroxDevice>(nullptr));
        auto* phy = new TRecordingPhy(device.get(), HostToNet32(0x7F000001), port, turns);
        if (ConnectAndWait(*device, phy, std::chrono::milliseconds(5000)) != TConnectWait::Connected) {
            std::fprintf(stderr, "pirox-record: cannot connect to 127.0.0.1:%u\n", port);
            return 1;
        }
        fuzz::RunPiroxConversation(*device);
        device->Disconnect();
    }
    std::vector<uint8_t> input;
    for (const auto& turn : turns)
        fuzz::AppendRawTurn(input, turn);
    QFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char*>(input.data()),
                                                     qint64(input.size())) != qint64(input.size())) {
        std::fprintf(stderr, "pirox-record: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    std::printf("%zu requests, %zu bytes\n", turns.size(), input.size());
    return 0;
}
