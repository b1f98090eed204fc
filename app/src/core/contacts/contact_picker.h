#pragma once

#include <QFuture>
#include <QString>

#include <optional>

namespace tobrin {

enum class ContactPickStatus { picked = 0, permissionDenied = 1, noPhone = 2, cancelled = 3, failed = 4 };

struct ContactPickResult {
    ContactPickStatus status = ContactPickStatus::failed;
    std::optional<QString> phone;  // only with picked

    bool operator==(const ContactPickResult&) const = default;
};

// Takes a phone number from the user's address book. The desktop has no address-book picker, so this
// completes at once with `failed` and no phone, without asking the user or the contacts host service.
QFuture<ContactPickResult> pickContactPhone();

// The localisation key of the message an editor shows for a pick result, or none (picked: the number
// goes into the field; cancelled: nothing). Every status past `cancelled` reads as failed.
std::optional<QString> contactPickMessageKey(ContactPickStatus status);

}  // namespace tobrin
