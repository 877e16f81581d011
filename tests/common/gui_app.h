#pragma once

// The one application object of a test program whose tests draw text (fonts need a
// QGuiApplication); made on first use, offscreen (tests/common/test_main.cpp).

#include <QGuiApplication>

namespace quorvalix::test {

inline QGuiApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "quorvalix-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                      ? static_cast<QGuiApplication*>(QCoreApplication::instance())
                                      : new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace quorvalix::test
