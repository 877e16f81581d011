#pragma once

// Pieces for driving the window against a simulated target: pirox-sim started as a process on
// loopback, its JSON request log, and private copies of the test key files; the update history
// window's rows, which arrive from its reader thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include "app/history_table_model.h"
#include "app/history_window.h"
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

// Waits until the history table has read what it was asked for.
inline void WaitForHistory(THistoryWindow& w) {
    ASSERT_NE(w.Model, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Model->Settled(); }, 20000));
}

// The texts of one column of the history window's table, top to bottom, every row read.
inline QStringList HistoryColumn(THistoryWindow& w, int column) {
    QStringList texts;
    WaitForHistory(w);
    if (!w.Model) return texts;
    for (int r = 0; r < w.Model->rowCount(); ++r) {
        if (!w.Model->Row(r)) WaitForHistory(w);  // asks for the row's page
        texts << w.Model->index(r, column).data().toString();
    }
    return texts;
}

}  // namespace quorvalix::test
