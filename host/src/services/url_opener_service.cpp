/*
 * Answers the URL channel with two methods: one reports whether a URL passes the scheme check, the
 * other applies the same check and then hands the URL to the desktop. Both reply with a boolean,
 * so a refused URL is a false result, not an error.
 */
#include "url_opener_service.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

namespace {

bool canOpen(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        // A file URL counts only while its target exists; a folder passes too.
        return QFileInfo::exists(url.toLocalFile());
    }
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

}  // namespace

void UrlOpenerService::registerWith(engine::ServiceRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        ch::kUrlLauncher,
        [](const QString& method, const QVariant& arguments, const engine::MethodResponder& responder) {
            // A missing "url" gives an empty QUrl, which is invalid and so yields false.
            const QUrl url(arguments.toMap().value(QStringLiteral("url")).toString());
            if (method == ch::kUrlLauncherCanLaunch) {
                responder.success(canOpen(url));
            } else if (method == ch::kUrlLauncherLaunch) {
                responder.success(canOpen(url) && QDesktopServices::openUrl(url));
            } else {
                responder.unknownMethod();
            }
        });
}

}  // namespace tobrin::host
