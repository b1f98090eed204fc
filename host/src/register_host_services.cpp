/*
 * Connects the host's services to the engine's service registry; each registerWith() takes the
 * messenger from its registrar and installs a handler for its channel.
 */
#include "register_host_services.h"

#include "services/app_metadata_service.h"
#include "services/connectivity_service.h"
#include "services/contacts_access_service.h"
#include "services/file_open_panel_service.h"
#include "services/gallery_saver_service.h"
#include "services/secure_key_store_service.h"
#include "services/share_service.h"
#include "services/sqlite_service.h"
#include "services/url_opener_service.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

// Has to run before the application library starts, so that its first calls find their handlers.
// Call it once per view: the registrars and handlers would be reused or replaced on a second call,
// but the connectivity and key store services create a new object each time, and a second
// connectivity object would send every change twice.
void registerHostServices(engine::ServiceRegistry* registry) {
    ConnectivityService::registerWith(registry->registrarForService(QStringLiteral("ConnectivityService")));
    FileOpenPanelService::registerWith(registry->registrarForService(QStringLiteral("FileOpenPanelService")));
    ContactsAccessService::registerWith(
        registry->registrarForService(QStringLiteral("ContactsAccessService")));
    SecureKeyStoreService::registerWith(
        registry->registrarForService(QStringLiteral("SecureKeyStoreService")));
    GallerySaverService::registerWith(registry->registrarForService(QStringLiteral("GallerySaverService")));
    AppMetadataService::registerWith(registry->registrarForService(QStringLiteral("AppMetadataService")));
    ShareService::registerWith(registry->registrarForService(QStringLiteral("ShareService")));
    SqliteService::registerWith(registry->registrarForService(QStringLiteral("SqliteService")));
    UrlOpenerService::registerWith(registry->registrarForService(QStringLiteral("UrlOpenerService")));
}

}  // namespace tobrin::host
