/*
 * Answers save requests on the gallery channel with a fixed refusal.
 */
#include "gallery_saver_service.h"

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

void GallerySaverService::registerWith(engine::ServiceRegistrar* registrar) {
    registrar->messenger()->setMethodHandler(
        ch::kGallerySaver, [](const QString& method, const QVariant&, const engine::MethodResponder& responder) {
            if (method == ch::kGallerySaverSave) {
                // Reported as a successful reply holding false, so the caller sees "not saved"
                // instead of an error; the arguments are not looked at.
                responder.success(false);
            } else {
                responder.unknownMethod();
            }
        });
}

}  // namespace tobrin::host
