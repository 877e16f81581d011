#pragma once

// quorvalix-cli (or another program) as a child process of a test, in an environment that cannot
// see the developer's own key files; and private copies of the test key files, so that the files
// in the source tree keep their modes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "tests/common/event_support.h"

namespace quorvalix::test {

inline QString CliProgram() {
    return QStringLiteral(QUORVALIX_BINARY_DIR "/tools/quorvalix-cli");
}

// The environment of every child process: no key file named by the environment, and a
// configuration folder that is empty, so the default key file is not found either.
inline QProcessEnvironment ChildEnvironment() {
    static const QTemporaryDir emptyConfig;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORVALIX_ACCESS_KEYS"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), emptyConfig.path());
    return env;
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
inline TProcessRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(ChildEnvironment());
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

inline TProcessRun RunCli(const QStringList& args, int timeoutMs = 60000) {
    return RunProgram(CliProgram(), args, timeoutMs);
}

}  // namespace quorvalix::test
