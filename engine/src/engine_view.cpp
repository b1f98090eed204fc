/*
 * Loads the application library and starts it inside this widget. The view passes itself and the
 * messenger to the entry function through a launch record, and the application answers with an
 * exit code and hands its root widget back through setRootWidget. Each failed step on the way
 * becomes one line of text for the caller.
 */
#include "tobrin/engine/engine_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QVBoxLayout>

#include "tobrin/engine/app_entry.h"
#include "tobrin/engine/error_hooks.h"
#include "tobrin/engine/messenger.h"

namespace tobrin::engine {

EngineView::EngineView(QWidget* parent, QString libraryPath, Messenger* messenger)
    : QWidget(parent),
      ServiceRegistry(messenger != nullptr ? messenger : &Messenger::instance(), this),
      libraryPath_(libraryPath.isEmpty() ? defaultLibraryPath() : std::move(libraryPath)),
      messenger_(messenger != nullptr ? messenger : &Messenger::instance()),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

EngineView::~EngineView() {
    // The library stays loaded for the life of the process: its code may still be referenced by
    // objects that outlive the view (queued events, static destructors).
    delete library_;
}

QString EngineView::defaultLibraryPath() {
    // With the executable in /opt/app/bin this gives /opt/app/lib/libApp.so; cleanPath folds the
    // ".." away.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libApp.so"));
}

bool EngineView::run(QString* error) {
    if (ran_) {
        return true;
    }
    auto fail = [error](const QString& message) {
        if (error != nullptr) {
            *error = message;
        }
        return false;
    };
    if (!QFileInfo::exists(libraryPath_)) {
        return fail(QStringLiteral("the application library %1 is missing").arg(libraryPath_));
    }
    library_ = new QLibrary(libraryPath_);
    if (!library_->load()) {
        return fail(QStringLiteral("the application library %1 cannot be loaded: %2")
                        .arg(libraryPath_, library_->errorString()));
    }
    auto entry = reinterpret_cast<TobrinAppEntryFunction>(library_->resolve(TOBRIN_APP_ENTRY_SYMBOL));
    if (entry == nullptr) {
        return fail(QStringLiteral("the application library %1 has no entry point %2")
                        .arg(libraryPath_, QStringLiteral(TOBRIN_APP_ENTRY_SYMBOL)));
    }
    ran_ = true;
    TobrinAppLaunch launch{TOBRIN_APP_ABI_VERSION, sizeof(TobrinAppLaunch), this, messenger_};
    // Starts as the failure code because entry() assigns nothing when it throws; guardedCall then
    // reports the exception to the Platform hook and returns false.
    int code = kAppEntryFailed;
    const bool completed = guardedCall(ErrorSource::Platform, [&] { code = entry(&launch); });
    if (!completed || code != kAppEntryOk) {
        return fail(QStringLiteral("the application library %1 refused to start (code %2)")
                        .arg(libraryPath_)
                        .arg(completed ? code : kAppEntryFailed));
    }
    return true;
}

void EngineView::setRootWidget(QWidget* root) {
    if (root_ == root) {
        return;
    }
    if (root_ != nullptr) {
        layout_->removeWidget(root_);
        // Deletion waits for the event loop, so the old root may still be running one of its own
        // handlers when it is replaced.
        root_->deleteLater();
    }
    root_ = root;
    if (root_ != nullptr) {
        // Adding the widget to the layout also makes this view its parent, and so its owner.
        layout_->addWidget(root_);
    }
}

}  // namespace tobrin::engine
