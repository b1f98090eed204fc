#include "sqlite_service.h"

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/plugin_registry.h"

namespace tobrin::host {

void SqliteService::registerWith(engine::PluginRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        host_channels::kSqlite,
        [](const QString&, const QVariant&, const engine::MethodResponder& responder) { responder.notImplemented(); });
}

}  // namespace tobrin::host
