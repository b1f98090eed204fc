/*
 * Supplies an already finished, failed pick result and maps pick statuses to message keys.
 */
#include "core/contacts/contact_picker.h"

namespace tobrin {

QFuture<ContactPickResult> pickContactPhone() {
    return QtFuture::makeReadyFuture(ContactPickResult{ContactPickStatus::failed, std::nullopt});
}

std::optional<QString> contactPickMessageKey(ContactPickStatus status) {
    switch (status) {
        case ContactPickStatus::picked:
        case ContactPickStatus::cancelled:
            return std::nullopt;
        case ContactPickStatus::permissionDenied:
            return QStringLiteral("contacts_permission_denied");
        case ContactPickStatus::noPhone:
            return QStringLiteral("contact_without_phone");
        case ContactPickStatus::failed:
            // Leaves the switch for the return below, which also serves a number outside the enum,
            // such as 7 cast to the type.
            break;
    }
    return QStringLiteral("contacts_unavailable");
}

}  // namespace tobrin
