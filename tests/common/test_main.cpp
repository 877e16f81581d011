// The main() of every test program: widgets and painting run offscreen, with a private runtime
// folder, whether the tests are started by CTest or by hand.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

// fontconfig keeps caches that it never frees; they are not leaks of this program. Every suite
// that draws text (the window, the shot pictures, the faces) meets them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStringLiteral(QUORVALIX_BINARY_DIR) + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    // Programs under test keep their update history in the build tree, never in the user's own.
    if (qEnvironmentVariableIsEmpty("QUORVALIX_TEST_KEEP_STATE")) {
        const QString state = QStringLiteral(QUORVALIX_BINARY_DIR) + "/runtime/state";
        QDir().mkpath(state);
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        qunsetenv("QUORVALIX_HISTORY");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
