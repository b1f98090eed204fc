/*
 * Draws the account screens in their notable states and saves a picture of each in two languages
 * and two themes. Every test builds a new AccountApp per variant, because it changes server and
 * device data on the way, then walks the screens by typing and clicking. States that last only
 * while a request runs are caught by holding that request on the server: holdNext(), click, wait
 * for heldCount(), shoot(), then clearFaults() and releaseHeld(). The assertions guard the road to
 * each picture.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include "account_app.h"
#include "features/documents/application/document_creation_service.h"
#include "features/sync/presentation/account_change_password_screen.h"
#include "features/sync/presentation/account_welcome_screen.h"
#include "features/sync/presentation/join_company_screen.h"
#include "features/sync/presentation/register_organization_screen.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

using test::AccountApp;
using test::click;
using test::enter;

const QString kPassword = QStringLiteral("user-pass-1");

struct Variant {
    bool dark;
    bool english;
    // Ends each picture's name, as in `_en_dark`, so that the four variants of one state do not
    // overwrite each other.
    QString suffix() const { return QString(english ? "_en" : "_ru") + (dark ? "_dark" : "_light"); }
};

const Variant kVariants[] = {{false, false}, {true, false}, {false, true}, {true, true}};

void prepare(AccountApp& running, const Variant& variant) {
    running.setEnglish(variant.english);
    running.setDark(variant.dark);
}

void shoot(AccountApp& running, const QString& name, const Variant& variant) {
    // Pending events run first, so that a message or layout change caused by the last click is in
    // the picture.
    QCoreApplication::processEvents();
    test::saveScreenshot(running.app.get(), QStringLiteral("account_") + name + variant.suffix());
}

// Holds the requests of `route` until released.
void holdNext(AccountApp& running, const char* route) {
    server::Fault hold;
    hold.route = route;
    // A call number of 0 is not tied to one request, so each caller removes the hold with
    // clearFaults() before it releases the request; otherwise a later request of the route could
    // be held as well.
    hold.call = 0;
    hold.hold = true;
    running.server.addFault(hold);
}

TEST(AccountScreenshots, Welcome) {
    for (const Variant& variant : kVariants) {
        AccountApp running(720, 900);
        prepare(running, variant);
        const auto admin =
            running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
        auto* welcome = running.current<AccountWelcomeScreen>();
        ASSERT_NE(welcome, nullptr);
        shoot(running, QStringLiteral("welcome"), variant);

        enter(welcome->emailField(), QStringLiteral("New@Example.RU"));
        click(welcome->signUpButton());
        ASSERT_TRUE(test::waitUntil([&] { return !welcome->isBusy(); }));
        // Chosen explicitly, so the picture shows the sign-up side whichever tab the answer has
        // left in front.
        welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
        shoot(running, QStringLiteral("welcome_signup_message"), variant);

        welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signInTab);
        enter(welcome->emailField(), admin.email);
        enter(welcome->passwordField(), QStringLiteral("wrong-pass"));
        holdNext(running, "POST /auth/login");
        click(welcome->signInButton());
        // One held request proves that the sign-in has reached the server and is still unanswered,
        // which is the busy state to be drawn.
        ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
        shoot(running, QStringLiteral("welcome_busy"), variant);
        running.server.clearFaults();
        running.server.releaseHeld();
        // The text differs by language, so the wait asks for any message instead of a fixed one.
        ASSERT_TRUE(test::waitUntil([&] { return !welcome->isBusy() && !running.snackText().isEmpty(); }));
        shoot(running, QStringLiteral("welcome_wrong_password"), variant);

        // The dialog about another account's unsent work, as drawn.
        running.db()->execute(
            QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES "
                           "('device_owner_account', 'master@example.ru', '')"));
        running.repos().documentCreation().create(DocumentType::defectReport);
        running.clearSnack();
        // With the right password the server no longer refuses, and the sign-in gets as far as the
        // question about the unsent work.
        enter(welcome->passwordField(), admin.password);
        bool shown = false;
        // Declared before it is assigned, so that the lambda can schedule itself again every 50 ms
        // until the dialog is open. It captures local variables by reference, so the wait for
        // `shown` below must stay in this scope.
        std::function<void()> whenOpen;
        whenOpen = [&] {
            if (QWidget* card = Dialogs::openDialog()) {
                shoot(running, QStringLiteral("welcome_unsent_work_dialog"), variant);
                shown = true;
                card->findChildren<QPushButton*>().first()->click();
            } else {
                QTimer::singleShot(50, whenOpen);
            }
        };
        // Started before the click, so the check runs whether the dialog opens during the click or
        // later in the wait.
        QTimer::singleShot(50, whenOpen);
        click(welcome->signInButton());
        ASSERT_TRUE(test::waitUntil([&] { return shown && !welcome->isBusy(); }));
    }
}

TEST(AccountScreenshots, ChangePassword) {
    for (const Variant& variant : kVariants) {
        AccountApp running(720, 900);
        prepare(running, variant);
        // The sign-up is done through the API, since the test needs the temporary password it
        // returns. A first sign-in with it leads to the change screen instead of the join screen.
        const SignupResponse signup =
            SyncApiClient(running.server.baseUrl()).signup(QStringLiteral("new@example.ru"));
        auto* welcome = running.current<AccountWelcomeScreen>();
        ASSERT_NE(welcome, nullptr);
        enter(welcome->emailField(), QStringLiteral("new@example.ru"));
        enter(welcome->passwordField(), signup.tempPassword.value());
        click(welcome->signInButton());
        ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
        auto* change = running.current<AccountChangePasswordScreen>();
        ASSERT_NE(change, nullptr);
        shoot(running, QStringLiteral("change_password"), variant);

        enter(change->newPasswordField(), QStringLiteral("new-pass-1"));
        enter(change->repeatField(), QStringLiteral("new-pass-2"));
        click(change->saveButton());
        // No request is awaited here: the mismatch has to show as soon as the pending events are
        // processed.
        shoot(running, QStringLiteral("change_password_mismatch"), variant);

        // Takes the mismatch message away, so that it does not show in the busy picture.
        running.clearSnack();
        enter(change->repeatField(), QStringLiteral("new-pass-1"));
        holdNext(running, "POST /auth/change-password");
        click(change->saveButton());
        ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
        shoot(running, QStringLiteral("change_password_busy"), variant);
        running.server.clearFaults();
        running.server.releaseHeld();
        ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join")));
    }
}

TEST(AccountScreenshots, JoinCompany) {
    for (const Variant& variant : kVariants) {
        AccountApp running(720, 1280);
        prepare(running, variant);
        // One organisation has a ten-digit INN and the other a twelve-digit one; both end in
        // correct control digits, so a request can find them.
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"),
                                 QStringLiteral("1234567894"));
        running.makeOrganisation(QStringLiteral("ИП Петров"), QStringLiteral("petrov@example.ru"),
                                 QStringLiteral("123456789047"));
        running.makeAccountWithoutCompany(QStringLiteral("worker@example.ru"), kPassword);
        auto* welcome = running.current<AccountWelcomeScreen>();
        ASSERT_NE(welcome, nullptr);
        enter(welcome->emailField(), QStringLiteral("worker@example.ru"));
        enter(welcome->passwordField(), kPassword);
        click(welcome->signInButton());
        ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join")));
        auto* join = running.current<JoinCompanyScreen>();
        ASSERT_NE(join, nullptr);
        shoot(running, QStringLiteral("join"), variant);

        enter(join->innField(), QStringLiteral("1234567894"));
        holdNext(running, "POST /auth/join/request");
        click(join->requestButton());
        ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
        shoot(running, QStringLiteral("join_busy"), variant);
        running.server.clearFaults();
        running.server.releaseHeld();
        ASSERT_TRUE(test::waitUntil([&] { return !join->isBusy(); }));
        shoot(running, QStringLiteral("join_pending_one"), variant);

        enter(join->innField(), QStringLiteral("123456789047"));
        click(join->requestButton());
        ASSERT_TRUE(test::waitUntil([&] { return join->pending().size() == 2 && !join->isBusy(); }));
        running.clearSnack();
        shoot(running, QStringLiteral("join_pending_two"), variant);

        enter(join->innField(), QStringLiteral("1234567890"));
        click(join->requestButton());
        // The bar was cleared before the last picture, so any text on it now belongs to this INN,
        // whose control digit should be 4, not 0.
        ASSERT_TRUE(test::waitUntil([&] { return !join->isBusy() && !running.snackText().isEmpty(); }));
        shoot(running, QStringLiteral("join_wrong_inn"), variant);
    }
}

TEST(AccountScreenshots, RegisterOrganization) {
    for (const Variant& variant : kVariants) {
        AccountApp running(720, 900);
        prepare(running, variant);
        running.makeAccountWithoutCompany(QStringLiteral("worker@example.ru"), kPassword);
        auto* welcome = running.current<AccountWelcomeScreen>();
        ASSERT_NE(welcome, nullptr);
        enter(welcome->emailField(), QStringLiteral("worker@example.ru"));
        enter(welcome->passwordField(), kPassword);
        click(welcome->signInButton());
        ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join")));
        // The dashboard lies below the registration, so the screen has something to go back to.
        running.router().go(QStringLiteral("/dashboard"));
        running.router().push(QStringLiteral("/settings/sync/register"));
        auto* screen = running.current<RegisterOrganizationScreen>();
        ASSERT_NE(screen, nullptr);
        shoot(running, QStringLiteral("register"), variant);

        // Breaks four rules at once: the code and the organisation are empty, the email has no dot
        // after the @, and the password is one character short of eight.
        enter(screen->emailField(), QStringLiteral("boss@example"));
        enter(screen->passwordField(), QStringLiteral("1234567"));
        click(screen->registerButton());
        shoot(running, QStringLiteral("register_rules"), variant);

        enter(screen->codeField(), QStringLiteral("WRONG-CODE"));
        enter(screen->organisationField(), QStringLiteral("ООО Новая"));
        enter(screen->emailField(), QStringLiteral("boss@example.ru"));
        enter(screen->passwordField(), QStringLiteral("boss-pass-1"));
        // Shows the password as plain text for the busy picture.
        screen->passwordToggle()->trigger();
        holdNext(running, "POST /auth/register");
        click(screen->registerButton());
        ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
        shoot(running, QStringLiteral("register_busy"), variant);
        running.server.clearFaults();
        running.server.releaseHeld();
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && !running.snackText().isEmpty(); }));
        shoot(running, QStringLiteral("register_wrong_code"), variant);
    }
}

}  // namespace
}  // namespace tobrin
