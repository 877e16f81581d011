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

#include "tests/common/sim_process.h"

namespace quorvalix::test {

// Copies a file of tests/data into dir with mode 0600 (key readers refuse anything more open).
inline QString PrivateCopy(const QTemporaryDir& dir, const char* name) {
    const QString target = dir.filePath(QString::fromLatin1(name));
    QFile::remove(target);
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/") + QString::fromLatin1(name), target);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

}  // namespace quorvalix::test
