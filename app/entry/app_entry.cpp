// The application library's only exported symbol: the engine view calls it once the host services are
// registered.

#include "main.h"
#include "tobrin/engine/app_entry.h"
#include "tobrin/engine/error_hooks.h"

extern "C" __attribute__((visibility("default"))) int tobrin_app_entry(const TobrinAppLaunch* launch) {
    if (launch == nullptr || launch->abiVersion != TOBRIN_APP_ABI_VERSION ||
        launch->structSize < sizeof(TobrinAppLaunch) || launch->view == nullptr || launch->messenger == nullptr) {
        return tobrin::engine::kAppEntryAbiMismatch;
    }
    int code = tobrin::engine::kAppEntryFailed;
    // The whole start runs guarded: what escapes it is reported, never thrown into the engine.
    tobrin::engine::guardedCall(tobrin::engine::ErrorSource::Zone, [&] { code = tobrin::startApplication(*launch); });
    return code;
}
