#pragma once

// The signed-in application whose start startup_bench measures, shared by startup_bench (which prepares
// its folder) and startup_signed_in_app (the process it starts and measures: the application's libraries
// and nothing of the benchmark's).

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "features/documents/data/app_repositories.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin::startup_bench {

// The host services a signed-in start asks for: a key store holding an access token, a connection, the
// application's metadata.
inline void installSignedInHost(tobrin::engine::Messenger& messenger) {
    namespace ch = tobrin::host_channels;
    messenger.setMethodHandler(ch::kSecureStorage, [](const QString& method, const QVariant& arguments,
                                                      const tobrin::engine::MethodResponder& r) {
        if (method == ch::kSecureStorageRead) {
            const QString key = arguments.toMap().value(QStringLiteral("key")).toString();
            r.success(key == QLatin1String("sync_access_token") ? QVariant(QStringLiteral("t")) : QVariant());
        } else if (method == ch::kSecureStorageStatus) {
            r.success(QVariantMap{{QStringLiteral("backend"), QStringLiteral("keychain")},
                                  {QStringLiteral("error"), QString()}});
        } else {
            r.success();
        }
    });
    messenger.setMethodHandler(ch::kConnectivity, [](const QString&, const QVariant&,
                                                     const tobrin::engine::MethodResponder& r) {
        r.success(ch::kStateOffline);
    });
    messenger.setMethodHandler(ch::kAppMetadata, [](const QString&, const QVariant&,
                                                    const tobrin::engine::MethodResponder& r) {
        r.success(QVariantMap{{QStringLiteral("appName"), QStringLiteral("Tobrin")},
                              {QStringLiteral("packageName"), QStringLiteral("tobrin")},
                              {QStringLiteral("version"), QStringLiteral("1.0.0")},
                              {QStringLiteral("buildNumber"), QStringLiteral("1")}});
    });
}

// The child's application: ends the process once the event in which `widget` (or a widget whose class is
// `className`) painted has been handled whole: the widget, everything drawn over it in the same paint and
// the window handed to the platform, as the hello window ends once its label has drawn its text.
class MarkedApplication : public QApplication {
  public:
    using QApplication::QApplication;

    void mark(QWidget* widget, const char* className) {
        widget_ = widget;
        className_ = className;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        const bool mark = event->type() == QEvent::Paint && receiver->isWidgetType() &&
                          ((widget_ != nullptr && receiver == widget_) ||
                           (className_ != nullptr && qstrcmp(receiver->metaObject()->className(), className_) == 0));
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        painted_ = painted_ || mark;
        if (painted_ && depth_ == 0) {
            std::fflush(nullptr);
            ::_exit(0);
        }
        return handled;
    }

  private:
    QWidget* widget_ = nullptr;
    const char* className_ = nullptr;
    int depth_ = 0;
    bool painted_ = false;
};

// The child: a signed-in application over `root` until the mark ("window" or "dashboard").
inline int runApplicationChild(int argc, char** argv, const QString& root, const QString& mark) {
    MarkedApplication app(argc, argv);
    tobrin::engine::Messenger messenger;
    installSignedInHost(messenger);
    tobrin::AppCore::Options options;
    options.documentsRoot = root;
    options.messenger = &messenger;
    options.websiteUrl = QStringLiteral("http://127.0.0.1:1");
    auto core = std::make_unique<tobrin::AppCore>(options);
    auto root_view = std::make_unique<tobrin::TobrinApp>(core->repositories());
    app.mark(mark == QLatin1String("window") ? root_view.get() : nullptr,
             mark == QLatin1String("window") ? nullptr : "tobrin::DashboardScreen");
    root_view->resize(1280, 800);
    root_view->show();
    QTimer::singleShot(60'000, [] { ::_exit(3); });
    return QApplication::exec();
}

// A folder where a signed-in device has run before: the database made, the server address stored.
inline void prepareSignedInFolder(const QString& root) {
    tobrin::engine::Messenger messenger;
    installSignedInHost(messenger);
    tobrin::AppCore::Options options;
    options.documentsRoot = root;
    options.messenger = &messenger;
    tobrin::AppCore core(options);
    core.repositories().database().instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('sync_base_url', "
                       "'http://127.0.0.1:1', '')"));
}

}  // namespace tobrin::startup_bench
