/*
 * Answers the share channel: one method tells whether files can be shown, another shows them. A
 * show request is first reduced to the paths that exist, then sent to the file manager over the
 * session bus without waiting. With no bus, or when that call fails, the folder of the first path
 * is opened instead, and the reply says whether this worked.
 */
#include "share_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

namespace {

const QString kShown = QStringLiteral("shown");
const QString kUnavailable = QStringLiteral("unavailable");

const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");

// Something can show a file: a file manager on the session bus, or the desktop's opener of folders.
bool canShowFiles() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // This counts only a file manager that owns the name right now; one that D-Bus could start on
    // demand is left to the check below.
    if (bus.isConnected() && bus.interface() != nullptr && bus.interface()->isServiceRegistered(kFileManager)) {
        return true;
    }
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}

// Opens the folder of the first file: the fallback when no file manager answers on D-Bus.
QString openContainingFolder(const QStringList& paths) {
    const QString folder = QFileInfo(paths.first()).absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) ? kShown : kUnavailable;
}

}  // namespace

void ShareService::registerWith(engine::ServiceRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        ch::kShare, [](const QString& method, const QVariant& arguments, const engine::MethodResponder& responder) {
            if (method == ch::kShareAvailable) {
                responder.success(canShowFiles());
                return;
            }
            if (method != ch::kShareFiles) {
                responder.unknownMethod();
                return;
            }
            QStringList paths;
            QStringList uris;
            // Missing paths are dropped silently: of three paths with one gone, two are shown. A
            // missing or empty "paths" argument ends in the same file_not_found error as paths
            // that all fail.
            for (const QVariant& value : arguments.toMap().value(QStringLiteral("paths")).toList()) {
                const QFileInfo info(value.toString());
                if (info.exists()) {
                    paths << info.absoluteFilePath();
                    uris << QUrl::fromLocalFile(info.absoluteFilePath()).toString();
                }
            }
            if (paths.isEmpty()) {
                responder.error(QStringLiteral("file_not_found"), QStringLiteral("File not found"));
                return;
            }
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (!bus.isConnected()) {
                responder.success(openContainingFolder(paths));
                return;
            }
            QDBusMessage call = QDBusMessage::createMethodCall(
                kFileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            // ShowItems expects exactly these types in this order: an array of URIs, then a
            // startup id string.
            call << uris << QString();
            // The call gives up after 5000 ms, and the timeout arrives as an error like any other.
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
            // The handler has returned by the time the reply comes, so the paths and the responder
            // are captured by value.
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                             [watcher, paths, responder] {
                                 watcher->deleteLater();
                                 responder.success(watcher->isError() ? openContainingFolder(paths) : kShown);
                             });
        });
}

}  // namespace tobrin::host
