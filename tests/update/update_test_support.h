#pragma once

// quorvalix-cli update against pirox-sim targets on loopback: the key files, a simulator per
// target, and one run of the command with its output.

#include <QRegularExpression>
#include <QUdpSocket>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/cli_process.h"
#include "tests/common/event_support.h"
#include "tests/common/sim_process.h"

namespace quorvalix::test {

// The test key files, as private copies (the readers refuse files that others may read).
struct TKeys {
    QString Access() const { return PrivateDataFile("access-test-keys.json"); }
    QString Firmware() const { return PrivateDataFile("firmware-test-key.json"); }
};

inline TKeys Keys() {
    return {};
}

// A running simulator on loopback.
class TSim : public TSimProcess {
  public:
    // withAccessKeys / withFirmwareKey: give the target the keys it shares with the host.
    explicit TSim(QStringList extra, bool withAccessKeys = true, bool withFirmwareKey = true) {
        App();
        QStringList args = LoopbackArgs();
        if (withAccessKeys) args << "--keys" << Keys().Access();
        if (withFirmwareKey) args << "--firmware-key" << Keys().Firmware();
        Start(args + extra);
    }
    QString Target() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(tcp); }
    size_t Count(const std::string& name) { return Requests(name.c_str()).size(); }
};

struct TCliRun : TProcessRun {
    // --json: the objects by target.
    std::map<std::string, nlohmann::ordered_json> Objects() const {
        std::map<std::string, nlohmann::ordered_json> objects;
        size_t start = 0;
        while (start < out.size()) {
            const size_t end = out.find('\n', start);
            const std::string line = out.substr(start, end - start);
            start = end == std::string::npos ? out.size() : end + 1;
            if (line.empty()) continue;
            auto j = nlohmann::ordered_json::parse(line, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
            if (!j.is_discarded()) objects[j.value("target", "")] = j;
        }
        return objects;
    }
    // Plain output: the summary row of a target, split into its columns.
    std::vector<std::string> SummaryRow(const QString& target) const {
        const QStringList lines = QString::fromStdString(out).split('\n');
        const qsizetype header =
            lines.indexOf(QRegularExpression("^TARGET +OLD FW +NEW FW +RESULT +TIME +TRIES +REASON$"));
        EXPECT_GE(header, 0) << out;
        for (qsizetype i = header + 1; header >= 0 && i < lines.size(); ++i) {
            if (!lines[i].startsWith(target + ' ')) continue;
            // Columns are two or more spaces apart; the time column holds "1.0 s".
            std::vector<std::string> cells;
            for (const QString& c : lines[i].split(QRegularExpression(" {2,}")))
                cells.push_back(c.toStdString());
            return cells;
        }
        return {};
    }
};

// quorvalix-cli update with these arguments, run to its end (each test names its own key file).
inline TCliRun RunUpdate(const QStringList& args) {
    App();
    TCliRun run;
    static_cast<TProcessRun&>(run) = RunCli(QStringList{"update"} + args, 90000);
    EXPECT_NE(run.exitCode, -1) << "crashed or took too long\n" << run.err;
    return run;
}

// A discovery port that nothing else on this machine uses; every simulator of a test listens on
// it (they share it), each with its own stream and datagram ports.
inline uint16_t FreeDiscoveryPort() {
    App();
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0);
    return probe.localPort();
}

inline QStringList WithKeys(QStringList args) {
    return args << "--keys" << Keys().Access();
}

}  // namespace quorvalix::test
