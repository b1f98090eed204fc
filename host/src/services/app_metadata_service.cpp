/*
 * Answers the metadata channel with values fixed when the program is built. The handler captures
 * nothing, so no service object has to be kept alive for it.
 */
#include "app_metadata_service.h"

#include <QVariantMap>

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

void AppMetadataService::registerWith(engine::ServiceRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        ch::kAppMetadata, [](const QString& method, const QVariant&, const engine::MethodResponder& responder) {
            if (method != ch::kAppMetadataGetInfo) {
                responder.unknownMethod();
                return;
            }
            responder.success(QVariantMap{
                {QStringLiteral("appName"), QStringLiteral("Tobrin")},
                {QStringLiteral("packageName"), QStringLiteral("tobrin")},
                {QStringLiteral("version"), QStringLiteral(TOBRIN_VERSION)},
                {QStringLiteral("buildNumber"), QStringLiteral(TOBRIN_BUILD_NUMBER)},
            });
        });
}

}  // namespace tobrin::host
