#pragma once

// quorvalix-cli (or another program) as a child process of a test, in an environment that cannot
// see the developer's own key files nor write the developer's update history; and private copies
// of the test key files, so that the files in the source tree keep their modes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/event_support.h"

namespace quorvalix::test {

inline QString CliProgram() {
    return QStringLiteral(QUORVALIX_BINARY_DIR "/tools/quorvalix-cli");
}

// Variables a test gives one child on top of ChildEnvironment (e.g. QUORVALIX_HISTORY).
using TEnvironment = std::vector<std::pair<QString, QString>>;

// The environment of every child process: no key file named by the environment, and a
// configuration folder that is empty, so the default key file is not found either; no history
// file named by the environment, and a state folder of the test program's own, so that updates
// made by tests never land in the developer's history.
inline QProcessEnvironment ChildEnvironment(const TEnvironment& extra = {}) {
    static const QTemporaryDir emptyConfig;
    static const QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORVALIX_ACCESS_KEYS"));
    env.remove(QStringLiteral("QUORVALIX_HISTORY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), emptyConfig.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    return env;
}

// Prepares (does not start) a child process of a test in that environment.
inline void SetupProgram(QProcess& process, const QString& program, const QStringList& args,
                         const TEnvironment& extra = {}) {
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(ChildEnvironment(extra));
}

// A copy of tests/data/<name> in a private folder that lives as long as the test program, with
// mode 0600 (the key readers refuse anything more open).
inline QString PrivateDataFile(const char* name) {
    static const QTemporaryDir dir;
    const QString target = dir.filePath(QString::fromLatin1(name));
    if (!QFile::exists(target)) {
        QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/") + QString::fromLatin1(name), target);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return target;
}

// The same into a folder of the caller's (for tests that change the copy).
inline QString PrivateCopy(const QTemporaryDir& dir, const char* name) {
    const QString target = dir.filePath(QString::fromLatin1(name));
    QFile::remove(target);
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/") + QString::fromLatin1(name), target);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

struct TProcessRun {
    int exitCode = -1;  // -1 when it crashed or was killed for taking too long
    std::string out;
    std::string err;
};

// Runs a program to its end. This thread's events are pumped meanwhile, so that the logs of
// simulators started by the test keep flowing.
inline TProcessRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000,
                              const TEnvironment& extra = {}) {
    // The application object first: a process started before it exists is never seen to end,
    // and the wait below would run its whole time-out.
    App();
    QProcess process;
    SetupProgram(process, program, args, extra);
    process.start();
    WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
    TProcessRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

inline TProcessRun RunCli(const QStringList& args, int timeoutMs = 60000, const TEnvironment& extra = {}) {
    return RunProgram(CliProgram(), args, timeoutMs, extra);
}

}  // namespace quorvalix::test
