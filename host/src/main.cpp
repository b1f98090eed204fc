/*
 * Creates the application object, names it and returns runHost()'s exit code.
 */
#include <QApplication>

#include "host_startup.h"
#include "tobrin/engine/engine_application.h"

int main(int argc, char** argv) {
    tobrin::engine::EngineApplication app(argc, argv);
    // Set before runHost(), whose default folder is derived from the application name.
    QApplication::setApplicationName(QStringLiteral("Tobrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tobrin"));
    QApplication::setQuitOnLastWindowClosed(true);
    return tobrin::host::runHost();
}
