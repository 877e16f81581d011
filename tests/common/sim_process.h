#pragma once

// pirox-sim as a child process of a test: started with the given options, its JSON log collected
// line by line while the test pumps events, control commands written to its standard input.
// The caller provides the application object.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/common/cli_process.h"

namespace quorvalix::test {

class TSimProcess {
  public:
    TSimProcess() = default;
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;
    ~TSimProcess() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }

    // Loopback only, and every port picked free, so that several simulators run side by side.
    static QStringList LoopbackArgs() {
        return {"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0", "--udp-port", "0"};
    }

    // Starts the simulator and waits for its "listening" line; false when it does not come.
    bool Start(const QStringList& args, int timeoutMs = 10000) {
        fProcess.setProgram(QStringLiteral(QUORVALIX_BINARY_DIR "/tools/pirox-sim"));
        // The simulator ends with this process, also when a test crashes or is killed.
        fProcess.setArguments(args + QStringList{"--quit-on-eof"});
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fProcess.setProcessEnvironment(ChildEnvironment());
        QObject::connect(&fProcess, &QProcess::readyReadStandardOutput, [this] { Collect(); });
        fProcess.start();
        return QTest::qWaitFor(
                   [this] { return tcp != 0 || udp != 0 || fProcess.state() == QProcess::NotRunning; },
                   timeoutMs) &&
               (tcp != 0 || udp != 0);
    }

    // Log lines whose key holds the value.
    std::vector<nlohmann::json> Lines(const std::string& key, const std::string& value) {
        Collect();
        std::vector<nlohmann::json> out;
        for (const auto& line : lines)
            if (line.value(key, "") == value) out.push_back(line);
        return out;
    }
    // The logged requests (lines with a name), all or those of one name.
    std::vector<nlohmann::json> Requests(const char* name = nullptr) {
        Collect();
        std::vector<nlohmann::json> out;
        for (const auto& line : lines)
            if (line.contains("name") && (!name || line["name"] == name)) out.push_back(line);
        return out;
    }
    // Waits until the log holds at least n requests of that name.
    bool WaitForRequests(const char* name, size_t n, int ms = 5000) {
        return QTest::qWaitFor([&] { return Requests(name).size() >= n; }, ms);
    }
    // Ends the simulator at once, as a target that loses its power.
    void Kill() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    // One control line to the simulator's standard input.
    void Command(const std::string& line) {
        fProcess.write((line + "\n").c_str());
        fProcess.waitForBytesWritten(1000);
    }

    uint16_t udp = 0;
    uint16_t tcp = 0;
    std::vector<nlohmann::json> lines;

  private:
    void Collect() {
        while (fProcess.canReadLine()) {
            auto line = nlohmann::json::parse(fProcess.readLine().toStdString(), nullptr, false);
            if (line.is_discarded()) continue;
            if (line.value("event", "") == "listening") {
                udp = line.value("udp", uint16_t(0));
                tcp = line.value("tcp", uint16_t(0));
            }
            lines.push_back(std::move(line));
        }
    }

    QProcess fProcess;
};

}  // namespace quorvalix::test
