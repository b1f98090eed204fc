// The main of every test executable: an offscreen application, then GoogleTest.

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>

#include "tobrin/engine/engine_application.h"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // No test may depend on the machine's keyring or notification daemons.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    tobrin::engine::EngineApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TobrinTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
