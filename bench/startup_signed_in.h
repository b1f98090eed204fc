#pragma once

// The signed-in application whose start startup_bench measures, shared by startup_bench (which prepares
// its folder) and startup_signed_in_app (the process it starts and measures: the application's libraries
// and nothing of the benchmark's).

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "features/documents/data/app_repositories.h"
#include "paint_mark_application.h"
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
// `className`) painted has been handled whole, as the hello window ends once its label has drawn its text.
class MarkedApplication : public PaintMarkApplication {
  public:
    using PaintMarkApplication::PaintMarkApplication;

    void mark(QWidget* widget, const char* className) {
        widget_ = widget;
        className_ = className;
    }

    // Instead of only ending at the mark, first writes every text `window` shows to `path` (see writeTexts).
    void writeTextsAtMark(QWidget* window, const QString& path) {
        window_ = window;
        textsPath_ = path;
    }

  protected:
    bool isMark(QObject* widget) const override {
        return (widget_ != nullptr && widget == widget_) ||
               (className_ != nullptr && qstrcmp(widget->metaObject()->className(), className_) == 0);
    }

    void atMark() override {
        if (!textsPath_.isEmpty()) {
            writeTexts();
        }
    }

  private:
    // One line a text on the screen: its place in the window, its alignment and wrapping flags, its font,
    // its colour and the text (line breaks written as \n), tab-separated; what startup_floor_window draws.
    void writeTexts() const {
        QFile file(textsPath_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ::_exit(4);
        }
        for (QWidget* w : window_->findChildren<QWidget*>()) {
            if (!w->isVisible()) {
                continue;
            }
            QString text;
            int flags = 0;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                text = label->text();
                flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                text = button->text();
                flags = Qt::AlignCenter;
            }
            if (text.isEmpty()) {
                continue;
            }
            const QRect rect(w->mapTo(window_, w->contentsRect().topLeft()), w->contentsRect().size());
            text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
            const QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\n")
                                     .arg(rect.x())
                                     .arg(rect.y())
                                     .arg(rect.width())
                                     .arg(rect.height())
                                     .arg(flags)
                                     .arg(w->font().toString(), w->palette().color(w->foregroundRole()).name(), text);
            file.write(line.toUtf8());
        }
    }

    QWidget* window_ = nullptr;
    QString textsPath_;
    QWidget* widget_ = nullptr;
    const char* className_ = nullptr;
};

// The child: a signed-in application over `root` until the mark ("window" or "dashboard"); with `textsPath`,
// the dashboard's texts are written there at the mark.
inline int runApplicationChild(int argc, char** argv, const QString& root, const QString& mark,
                               const QString& textsPath = {}) {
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
    if (!textsPath.isEmpty()) {
        app.writeTextsAtMark(root_view.get(), textsPath);
    }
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
