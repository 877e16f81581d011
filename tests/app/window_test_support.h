#pragma once

// Pieces for driving the window against a simulated target: pirox-sim started as a process on
// loopback, its JSON request log, and private copies of the test key files.

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include "tests/common/cli_process.h"
#include "tests/common/sim_process.h"

namespace quorvalix::test {

// The window tests' one application object (the shared main picks the offscreen platform).
inline QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

// A picture of the widget in build/artifacts/FOLDER/NAME.png, for people to look at.
inline void SaveShot(QWidget& w, const char* folder, const char* name) {
    const QString dir = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/") + QString::fromLatin1(folder);
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + QString::fromLatin1(name) + ".png");
}

}  // namespace quorvalix::test
