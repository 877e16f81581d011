#pragma once

// Pieces for driving the window against a simulated target: pirox-sim started as a process on
// loopback, its JSON request log, and private copies of the test key files.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvalix::test {

// Copies a file of tests/data into dir with mode 0600 (key readers refuse anything more open).
inline QString PrivateCopy(const QTemporaryDir& dir, const char* name) {
    const QString target = dir.filePath(QString::fromLatin1(name));
    QFile::remove(target);
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/") + QString::fromLatin1(name), target);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

// pirox-sim on 127.0.0.1 with its log read line by line.
class TSimProcess {
  public:
    ~TSimProcess() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }

    // Starts the simulator and waits for its "listening" line; false when it does not come.
    bool Start(const QStringList& args) {
        fProcess.setProgram(QStringLiteral(QUORVALIX_BINARY_DIR "/tools/pirox-sim"));
        fProcess.setArguments(args);
        fProcess.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&fProcess, &QProcess::readyReadStandardOutput, [this] { Read(); });
        fProcess.start();
        if (!fProcess.waitForStarted(5000)) return false;
        const bool ok = QTest::qWaitFor([this] { return udp != 0; }, 5000);
        if (!ok) fprintf(stderr, "pirox-sim: %s\n", fProcess.readAllStandardError().constData());
        return ok;
    }

    // The log lines of requests (not the link events) so far, after reading what is pending.
    std::vector<nlohmann::json> Requests(const char* name = nullptr) {
        QCoreApplication::processEvents();
        Read();
        std::vector<nlohmann::json> out;
        for (const auto& line : fLines)
            if (line.contains("name") && (!name || line["name"] == name)) out.push_back(line);
        return out;
    }
    // Waits until the log holds at least n requests of that name.
    bool WaitForRequests(const char* name, size_t n, int ms = 5000) {
        return QTest::qWaitFor([&] { return Requests(name).size() >= n; }, ms);
    }

    uint16_t udp = 0;
    uint16_t tcp = 0;

  private:
    void Read() {
        while (fProcess.canReadLine()) {
            const QByteArray line = fProcess.readLine().trimmed();
            auto json = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (json.is_discarded()) continue;
            if (json.value("event", "") == "listening") {
                udp = json["udp"].get<uint16_t>();
                tcp = json["tcp"].get<uint16_t>();
            }
            fLines.push_back(std::move(json));
        }
    }

    QProcess fProcess;
    std::vector<nlohmann::json> fLines;
};

}  // namespace quorvalix::test
