#pragma once

#include <QString>
#include <QWidget>

#include "tobrin/engine/export.h"
#include "tobrin/engine/service_registry.h"

class QLibrary;
class QVBoxLayout;

namespace tobrin::engine {

class Messenger;

// The engine's view: the main window's content. Host services register through it (it is the
// registry of host services); run() then loads the application library and calls its entry point, which
// installs the application's root view inside this widget.
class TOBRIN_ENGINE_EXPORT EngineView : public QWidget, public ServiceRegistry {
    Q_OBJECT
public:
    // `libraryPath` empty: "../lib/libApp.so" beside the executable's folder.
    explicit EngineView(QWidget* parent = nullptr, QString libraryPath = {},
                        Messenger* messenger = nullptr);
    ~EngineView() override;

    static QString defaultLibraryPath();

    const QString& libraryPath() const { return libraryPath_; }
    Messenger* messenger() const { return messenger_; }

    // Loads the library and runs its entry point once. On failure returns false and sets `error` to one
    // line that says what is missing.
    bool run(QString* error);
    bool hasRun() const { return ran_; }

    // Called by the application: its root view becomes the view's only child.
    void setRootWidget(QWidget* root);
    QWidget* rootWidget() const { return root_; }

private:
    QString libraryPath_;
    Messenger* messenger_;
    QLibrary* library_ = nullptr;
    QVBoxLayout* layout_;
    QWidget* root_ = nullptr;
    bool ran_ = false;
};

}  // namespace tobrin::engine
