/*
 * Pins the contact picker's desktop answer, an immediate failure without a number, and the message
 * key that belongs to each pick status.
 */
#include <gtest/gtest.h>

#include "core/contacts/contact_picker.h"

namespace tobrin {
namespace {

TEST(ContactPicker, DesktopAnswersAtOnceThatContactsAreUnavailable) {
    const auto future = pickContactPhone();
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result(), (ContactPickResult{ContactPickStatus::failed, std::nullopt}));
}

TEST(ContactPicker, EachStatusLeadsToItsMessage) {
    struct Case {
        int index;
        std::optional<QString> key;
    };
    // The statuses are given by number and cast, so reordering the enum breaks this table. No key,
    // as for 0 and 3, means there is no message to show.
    const Case cases[] = {{0, std::nullopt},
                          {1, QStringLiteral("contacts_permission_denied")},
                          {2, QStringLiteral("contact_without_phone")},
                          {3, std::nullopt},
                          {4, QStringLiteral("contacts_unavailable")},
                          {7, QStringLiteral("contacts_unavailable")}};  // any later status reads as failed
    for (const Case& c : cases) {
        EXPECT_EQ(contactPickMessageKey(static_cast<ContactPickStatus>(c.index)), c.key) << c.index;
    }
}

}  // namespace
}  // namespace tobrin
