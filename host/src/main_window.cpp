/*
 * Hosts the engine view in a top-level window. Setup creates the view and registers the services
 * on it; starting then runs the view.
 */
#include "main_window.h"

#include "register_host_services.h"
#include "tobrin/engine/engine_view.h"

namespace tobrin::host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tobrin"));
    setMinimumSize(360, 560);
    resize(1280, 800);
}

void MainWindow::setUpEngine(const QString& libraryPath, engine::Messenger* messenger) {
    // A second call does nothing, so the path and messenger of the first call stay in force.
    if (view_ != nullptr) {
        return;
    }
    view_ = new engine::EngineView(nullptr, libraryPath, messenger);
    const QRect frame = geometry();
    setCentralWidget(view_);
    setGeometry(frame);
    registerHostServices(view_);
}

void MainWindow::bringToFront() {
    if (isMinimized()) {
        // Clears just the minimised bit, so a maximised window comes back maximised: minimised 1 +
        // maximised 2 = 3 becomes 2, and adding active 8 gives 10.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    show();
    raise();
    activateWindow();
}

bool MainWindow::startEngine(QString* error) {
    setUpEngine();
    return view_->run(error);
}

}  // namespace tobrin::host
