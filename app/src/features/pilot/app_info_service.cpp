/*
 * Asks the host for its metadata in one blocking call and turns the answer into an AppInfo, adding
 * the platform and build mode as constants.
 */
#include "features/pilot/app_info_service.h"

#include <QVariantMap>

#include "platform/host/host_call.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin {

namespace ch = host_channels;

// The messenger is kept by reference and must outlive the service.
AppInfoService::AppInfoService(engine::Messenger& messenger, std::chrono::milliseconds limit)
    : messenger_(messenger), limit_(limit) {}

AppInfo AppInfoService::load() const {
    const QVariantMap metadata = callHostAndWait(messenger_, QStringLiteral("Application metadata"),
                                                 ch::kAppMetadata, ch::kAppMetadataGetInfo, {}, limit_)
                                     .value.toMap();
    AppInfo info;
    info.appName = metadata.value(QStringLiteral("appName")).toString();
    // A key missing from the map also reads as an empty text, so it gets the same name.
    if (info.appName.isEmpty()) {
        info.appName = QStringLiteral("Tobrin");
    }
    info.appVersion = metadata.value(QStringLiteral("version")).toString();
    info.buildNumber = metadata.value(QStringLiteral("buildNumber")).toString();
    info.platform = QStringLiteral("linux");
    info.buildMode = QStringLiteral("release");
    return info;
}

}  // namespace tobrin
