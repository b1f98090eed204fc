#pragma once

namespace tobrin::engine {
class ServiceRegistrar;
}

namespace tobrin::host {

// Contacts access: the desktop has no address book to offer, so permission is refused and picking is unavailable.
class ContactsAccessService {
public:
    static void registerWith(engine::ServiceRegistrar* registrar);
};

}  // namespace tobrin::host
