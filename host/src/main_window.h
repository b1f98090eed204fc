#pragma once

#include <QMainWindow>

namespace tobrin::engine {
class EngineView;
class Messenger;
}  // namespace tobrin::engine

namespace tobrin::host {

// The main window: its content is the engine view, which loads the application library once the
// host services are registered.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Installs the engine view as the content (keeping the window's own geometry) and registers the
    // host services. `libraryPath` empty: the bundle's library.
    void setUpEngine(const QString& libraryPath = {}, engine::Messenger* messenger = nullptr);

    // Loads and starts the application library. On failure `error` holds one line.
    bool startEngine(QString* error);

    engine::EngineView* engineView() const { return view_; }

    // Shows the window in front of the others (restored when minimised): a later program on the same
    // documents folder asked for it.
    void bringToFront();

private:
    engine::EngineView* view_ = nullptr;
};

}  // namespace tobrin::host
