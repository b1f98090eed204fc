/*
 * Checks three groups of plain functions behind the join and registration screens without building
 * an AccountApp: the reading of an invitation code from pasted text, the conversion of pending
 * memberships to a QVariant and back, and the field rules of the registration form. Values go in
 * and results are compared directly, so no server or screen takes part.
 */
#include <gtest/gtest.h>

#include <QString>

#include <optional>

#include "features/sync/presentation/join_company_screen.h"
#include "features/sync/presentation/register_organization_screen.h"

namespace tobrin {
namespace {

TEST(ExtractInviteCode, TakesTheInviteParameterOrTheWholeTrimmedText) {
    // The value of `invite` ends at the next & or at white space, so "K7 more words" gives "K7". A
    // link with an empty value or with a longer name such as `xinvite` counts as having no code
    // and comes back whole.
    const struct {
        const char* pasted;
        const char* code;
    } cases[] = {
        {"https://tobrin.example/join?invite=AbC123&utm=mail", "AbC123"},
        {"https://tobrin.example/join?lang=ru&invite=x-9_Y", "x-9_Y"},
        {"  https://tobrin.example/join?invite=K7 more words ", "K7"},
        {"https://tobrin.example/join?invite=a%2Bb", "a%2Bb"},  // not decoded
        {"  K7QJ2M  ", "K7QJ2M"},
        {"https://tobrin.example/join/K7QJ2M", "https://tobrin.example/join/K7QJ2M"},
        {"https://tobrin.example/join?code=K7", "https://tobrin.example/join?code=K7"},
        {"https://tobrin.example/join?xinvite=K7", "https://tobrin.example/join?xinvite=K7"},
        {"https://tobrin.example/join?invite=", "https://tobrin.example/join?invite="},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractInviteCode(QString::fromUtf8(c.pasted)), QString::fromUtf8(c.code)) << c.pasted;
    }
}

TEST(PendingMemberships, TravelWithTheNavigationAndBack) {
    const QList<PendingMembership> pending{{QStringLiteral("ООО Ромашка"), QStringLiteral("сотрудник")},
                                           {QStringLiteral("ИП Петров"), QStringLiteral("менеджер")}};
    const QList<PendingMembership> back = pendingMembershipsFromVariant(pendingMembershipsToVariant(pending));
    ASSERT_EQ(back.size(), 2);
    // The second entry is the one compared, which covers the order of the list as well as both
    // fields.
    EXPECT_EQ(back[1].name, QStringLiteral("ИП Петров"));
    EXPECT_EQ(back[1].roleLabel, QStringLiteral("менеджер"));
    // No value (or anything but a list) is an empty list.
    EXPECT_TRUE(pendingMembershipsFromVariant(QVariant()).isEmpty());
    EXPECT_TRUE(pendingMembershipsFromVariant(QVariant(QStringLiteral("x"))).isEmpty());
}

TEST(RegistrationRules, GiveTheMessageOfTheFirstFailingCheck) {
    // An empty optional means the rule is met, so `ok` differs from a message with no text.
    const std::optional<QString> ok;
    const QString required = QStringLiteral("Обязательное поле");
    const struct {
        const char* rule;
        // A blank email gives the required message, not the format one, so presence is checked
        // first; the password keeps its spaces.
        std::optional<QString> (*check)(const QString&);
        const char* text;
        std::optional<QString> message;
    } cases[] = {
        {"required", requiredFieldError, "", required},
        {"required", requiredFieldError, "   ", required},
        {"required", requiredFieldError, " a ", ok},
        {"email", emailFieldError, "  ", required},
        {"email", emailFieldError, "admin@example", QStringLiteral("Некорректный email")},
        {"email", emailFieldError, "admin.example.ru", QStringLiteral("Некорректный email")},
        {"email", emailFieldError, " admin@example.ru ", ok},
        {"password", passwordFieldError, "", required},
        {"password", passwordFieldError, "1234567", QStringLiteral("Минимум 8 символов")},
        {"password", passwordFieldError, "        ", ok},  // eight spaces, as typed
        {"password", passwordFieldError, "пароль12", ok},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.check(QString::fromUtf8(c.text)), c.message) << c.rule << " '" << c.text << "'";
    }
}

}  // namespace
}  // namespace tobrin
