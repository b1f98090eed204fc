#include "features/pilot/app_info_service.h"

#include <QStringList>
#include <QVariantMap>

#include "platform/host/host_files.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

QString AppInfo::technicalInfo() const {
    return QStringList{QStringLiteral("App: ") + appName, QStringLiteral("Version: ") + appVersion,
                       QStringLiteral("Build: ") + buildNumber, QStringLiteral("Platform: ") + platform,
                       QStringLiteral("Build mode: ") + buildMode}
        .join(QLatin1Char('\n'));
}

AppInfoService::AppInfoService(engine::Messenger& messenger) : messenger_(messenger) {}

QFuture<AppInfo> AppInfoService::load() const {
    return messenger_.invokeMethod(host_channels::kAppMetadata, host_channels::kAppMetadataGetInfo)
        .then([](const engine::ChannelReply& reply) {
            throwIfHostFailed(reply);
            const QVariantMap metadata = reply.value.toMap();
            const QString name = metadata.value(QStringLiteral("appName")).toString();
            return AppInfo{name.isEmpty() ? QStringLiteral("Tobrin") : name,
                           metadata.value(QStringLiteral("version")).toString(),
                           metadata.value(QStringLiteral("buildNumber")).toString(),
                           QString::fromLatin1(AppInfoService::kPlatform),
                           QString::fromLatin1(AppInfoService::kBuildMode)};
        });
}

}  // namespace tobrin
