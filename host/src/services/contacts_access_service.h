#pragma once

namespace tobrin::engine {
class PluginRegistrar;
}

namespace tobrin::host {

// Contacts access: the desktop has no address book to offer, so permission is refused and picking is unavailable.
class ContactsAccessService {
public:
    static void registerWith(engine::PluginRegistrar* registrar);
};

}  // namespace tobrin::host
