#include <cstdio>

#include "main_window.h"
#include "tobrin/engine/engine_application.h"

int main(int argc, char** argv) {
    tobrin::engine::EngineApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tobrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tobrin"));
    QApplication::setQuitOnLastWindowClosed(true);

    tobrin::host::MainWindow window;
    QString error;
    if (!window.startEngine(&error)) {
        std::fprintf(stderr, "tobrin: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    window.show();
    return QApplication::exec();
}
