/*
 * Takes the SQLite channel with a handler that ignores the method name and arguments and answers
 * each call as an unknown method.
 */
#include "sqlite_service.h"

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

void SqliteService::registerWith(engine::ServiceRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        host_channels::kSqlite,
        [](const QString&, const QVariant&, const engine::MethodResponder& responder) { responder.unknownMethod(); });
}

}  // namespace tobrin::host
