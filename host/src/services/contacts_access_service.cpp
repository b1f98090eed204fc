/*
 * Gives fixed answers on the contacts channel, without state or a service object.
 */
#include "contacts_access_service.h"

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

void ContactsAccessService::registerWith(engine::ServiceRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        ch::kContacts, [](const QString& method, const QVariant&, const engine::MethodResponder& responder) {
            if (method == ch::kContactsRequestPermission) {
                // A refusal is a successful reply carrying false, so callers handle it as a normal
                // denial; picking, in contrast, fails with the unavailable error.
                responder.success(false);
            } else if (method == ch::kContactsPick) {
                responder.error(ch::kErrorUnavailable, QStringLiteral("No contact picker on this desktop"));
            } else {
                responder.unknownMethod();
            }
        });
}

}  // namespace tobrin::host
