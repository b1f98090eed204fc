/*
 * Connects the host's services to a plug-in registry by asking it for a registrar per service and
 * passing that to the service's registerWith().
 */
#include "register_generated_plugins.h"

#include "services/app_metadata_service.h"
#include "services/connectivity_service.h"
#include "services/contacts_access_service.h"
#include "services/file_open_panel_service.h"
#include "services/gallery_saver_service.h"
#include "services/secure_key_store_service.h"
#include "services/share_service.h"
#include "services/sqlite_service.h"
#include "services/url_opener_service.h"
#include "tobrin/engine/plugin_registry.h"

namespace tobrin::host {

// The literals act as keys: registrarForPlugin() returns an existing registrar for a repeated
// name, so two services with the same literal would share one. The call order is also the order in
// which registeredPluginNames() lists them. A new service needs its include above and a line here
// with a literal of its own.
void RegisterGeneratedPlugins(engine::PluginRegistry* registry) {
    ConnectivityService::registerWith(registry->registrarForPlugin(QStringLiteral("ConnectivityService")));
    FileOpenPanelService::registerWith(registry->registrarForPlugin(QStringLiteral("FileOpenPanelService")));
    ContactsAccessService::registerWith(registry->registrarForPlugin(QStringLiteral("ContactsAccessService")));
    SecureKeyStoreService::registerWith(registry->registrarForPlugin(QStringLiteral("SecureKeyStoreService")));
    GallerySaverService::registerWith(registry->registrarForPlugin(QStringLiteral("GallerySaverService")));
    AppMetadataService::registerWith(registry->registrarForPlugin(QStringLiteral("AppMetadataService")));
    ShareService::registerWith(registry->registrarForPlugin(QStringLiteral("ShareService")));
    SqliteService::registerWith(registry->registrarForPlugin(QStringLiteral("SqliteService")));
    UrlOpenerService::registerWith(registry->registrarForPlugin(QStringLiteral("UrlOpenerService")));
}

}  // namespace tobrin::host
