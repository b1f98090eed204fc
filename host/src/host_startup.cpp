/*
 * Runs the program from folder check to event loop: it settles which process owns the documents
 * folder, then builds the window, starts the engine and shows the result.
 */
#include "host_startup.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>

#include "main_window.h"
#include "single_instance.h"

namespace tobrin::host {

QString documentsDirectory() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

int runHost(const QString& documentsFolder, const QString& libraryPath) {
    if (documentsFolder.isEmpty()) {
        std::fprintf(stderr, "tobrin: the application documents directory is not available\n");
        return 1;
    }
    // Declared before the window and therefore destroyed after it, so the folder stays claimed
    // while the window and its engine shut down.
    SingleInstance instance(documentsFolder);
    QString error;
    switch (instance.acquire(&error)) {
        case SingleInstance::Role::Primary:
            break;
        case SingleInstance::Role::Secondary:
            // A message here is only a warning: the exit code stays 0.
            if (!error.isEmpty()) {
                std::fprintf(stderr, "tobrin: %s\n", error.toLocal8Bit().constData());
            }
            return 0;
        case SingleInstance::Role::Failed:
            std::fprintf(stderr, "tobrin: %s\n", error.toLocal8Bit().constData());
            return 1;
    }
    MainWindow window;
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] { window.bringToFront(); });
    // Must precede startEngine(), which sets up with the default library if no view exists yet and
    // would ignore this path.
    window.setUpEngine(libraryPath);
    if (!window.startEngine(&error)) {
        std::fprintf(stderr, "tobrin: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    window.show();
    return QApplication::exec();
}

}  // namespace tobrin::host
