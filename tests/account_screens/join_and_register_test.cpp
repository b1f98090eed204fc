/*
 * Drives the join and registration screens inside a whole running application against a local
 * server, and checks what the user sees, what the server received and what is left on the device.
 * openJoin() signs in a worker without a company and leaves the join screen open;
 * openRegistration() goes on from there to the registration form. Faults set on the server produce
 * refusals and delays, while request counts tell a check made by the screen from an answer of the
 * server. Later tests plant another account's work in the database and script the answers to the
 * dialog that asks about it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "account_app.h"
#include "core/storage/app_paths.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "features/sync/presentation/account_welcome_screen.h"
#include "features/sync/presentation/join_company_screen.h"
#include "features/sync/presentation/register_organization_screen.h"
#include "features/sync/presentation/sync_settings_panel.h"
#include "features/sync/presentation/sync_settings_screen.h"
#include "platform/widgets/spinner_button.h"
#include "support/scripted_dialogs.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

using test::AccountApp;
using test::click;
using test::enter;

// The account openJoin() creates. The dialog text expected after the successful registration
// repeats this address literally, so the two have to change together.
const QString kWorker = QStringLiteral("worker@example.ru");
const QString kPassword = QStringLiteral("user-pass-1");

// Signs an account without a company in on the welcome screen, which opens the join screen.
JoinCompanyScreen* openJoin(AccountApp& running) {
    // Works once per AccountApp: the welcome screen must be the current page, and the account is
    // created on the server anew. Null means the join screen was not reached.
    return test::signInToJoin(running, kWorker, kPassword);
}

// A message on the bar does not prove that the screen is idle, and the buttons are disabled while
// it is busy, so a click made too early would be lost. False means the screen was still busy after
// 20 seconds.
bool settled(const JoinCompanyScreen* screen) {
    return test::waitUntil([screen] { return !screen->isBusy(); }, 20000);
}

TEST(JoinCompany, AnInvitationLinkJoinsTheCompanyAndOpensTheDashboard) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    JoinCompanyScreen* join = openJoin(running);
    ASSERT_NE(join, nullptr);

    click(join->joinButton());
    // Compared without a wait: an empty code is refused by the screen itself, so the message is
    // there when the click returns.
    EXPECT_EQ(running.snackText(), QStringLiteral("Введите код приглашения."));
    enter(join->inviteField(), QStringLiteral("NOT-A-CODE"));
    click(join->joinButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral(
        "Приглашение не найдено, уже использовано или истекло. Попросите администратора прислать новое.")));
    ASSERT_TRUE(settled(join));
    // The field still holds NOT-A-CODE, but the fault answers in place of the server. Its body
    // carries no detail, and the message names the status instead.
    running.server.addFault(server::Fault{"POST /auth/join/invite", 0, 500, "{}"});
    click(join->joinButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Не удалось вступить (500).")));
    ASSERT_TRUE(settled(join));
    running.server.clearFaults();
    // Two requests for three clicks: the unknown code and the faulted one were sent, the empty
    // code was not.
    EXPECT_EQ(running.requestCount("POST /auth/join/invite"), 2);

    const QString code = running.server.invite(QStringLiteral("ООО Ромашка"));
    // A whole link with spaces around it and another parameter behind the code, as a user might
    // copy it from a mail. Only the code itself may reach the server.
    enter(join->inviteField(),
          QStringLiteral("  " TOBRIN_WEBSITE_URL "/join?invite=") + code + QStringLiteral("&utm=mail  "));
    // The ninth initialiser is `hold`, set by its position, so a member added to Fault before it
    // would shift the value.
    running.server.addFault(server::Fault{"POST /auth/join/invite", 0, {}, {}, {}, {}, {}, {}, true});
    click(join->joinButton());
    // While the request runs every button of the screen waits.
    ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
    // The buttons are listed by hand; one added to the screen is checked only when it is added
    // here too.
    for (SpinnerButton* button : {join->joinButton(), join->requestButton(), join->createCompanyButton(),
                                  join->continueButton(), join->signOutButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    EXPECT_TRUE(join->joinButton()->isBusy());
    running.server.releaseHeld();
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    // The quotes on both sides make this an exact match of the JSON string: with "&utm=mail" or a
    // space left over, the closing quote would not follow the code.
    EXPECT_NE(running.lastBody("POST /auth/join/invite")
                  .indexOf(QStringLiteral("\"") + code + QStringLiteral("\"")),
              -1);
    // The device must have stored the same organisation the server gave to the administrator.
    EXPECT_EQ(running.config().orgId(), admin.orgId);
}

TEST(JoinCompany, RequestsByInnAreCheckedForLengthAndExplainTheServersAnswer) {
    AccountApp running;
    running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"),
                             QStringLiteral("1234567894"));
    running.makeOrganisation(QStringLiteral("ИП Петров"), QStringLiteral("petrov@example.ru"),
                             QStringLiteral("123456789047"));
    JoinCompanyScreen* join = openJoin(running);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->pendingCard(), nullptr);

    // The rows build on one another, so their order matters: `pending` is the total so far, and
    // the repeated INN only meets a 409 because the row before it was accepted. For 1234567890 the
    // first nine digits, weighted 2, 4, 10, 3, 5, 9, 4, 6, 8, add up to 279; 279 mod 11 is 4, so
    // the last digit would have to be 4, as it is in 1234567894.
    const struct {
        const char* inn;
        const char* message;
        int pending;  // entries of the pending card afterwards
    } steps[] = {
        {"12345678901", "ИНН должен содержать 10 или 12 цифр.", 0},      // 11 digits: nothing is sent
        {"1234567890", "ИНН указан неверно — проверьте номер.", 0},      // wrong control digit: 422
        {"7707083893", "Компания с таким ИНН не найдена в Tobrin.", 0},  // 404
        {"1234567894", "Заявка отправлена. Администратор компании её рассмотрит.", 1},
        {"1234567894", "Заявка уже отправлена или вы уже в этой компании.", 1},  // 409
        {"123456789047", "Заявка отправлена. Администратор компании её рассмотрит.", 2},
    };
    int sent = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.inn);
        // Two rows expect the same text, and a message left from an earlier row could satisfy the
        // wait before the new answer arrives.
        running.clearSnack();
        enter(join->innField(), QString::fromUtf8(step.inn));
        click(join->requestButton());
        // Only the row with 11 digits is stopped by the screen, so `sent` runs 0, 1, 2, 3, 4, 5
        // over the six rows. A number of the right length goes to the server even when its control
        // digit is wrong.
        const bool refusedHere = QByteArray(step.inn).size() == 11;
        sent += refusedHere ? 0 : 1;
        ASSERT_TRUE(running.waitForSnack(QString::fromUtf8(step.message)));
        ASSERT_TRUE(settled(join));
        EXPECT_EQ(running.requestCount("POST /auth/join/request"), sent);
        EXPECT_EQ(join->pending().size(), step.pending);
        EXPECT_EQ(join->pendingCard() != nullptr, step.pending > 0);
        // The 409 text begins with "Заявка уже" and does not match this prefix. The field is
        // emptied only after an accepted request; after a refusal the number stays for correction.
        const bool accepted = QString::fromUtf8(step.message).startsWith(QStringLiteral("Заявка отправлена"));
        EXPECT_EQ(join->innField()->text().isEmpty(), accepted);
        if (step.pending == 1) {
            EXPECT_EQ(join->pendingTitle(), QStringLiteral("Заявка на рассмотрении"));
        } else if (step.pending == 2) {
            EXPECT_EQ(join->pendingTitle(), QStringLiteral("Заявки на рассмотрении"));
            // Entries stand in the order of the requests, so the second company comes second. What
            // follows the dash is left unchecked.
            const QList<QLabel*> entries =
                join->pendingCard()->findChildren<QLabel*>(QStringLiteral("pendingEntry"));
            ASSERT_EQ(entries.size(), 2);
            EXPECT_TRUE(entries[1]->text().startsWith(QStringLiteral("ИП Петров — ")));
        }
    }
    // This text differs from all those in the table, so the bar needs no clearing first. The INN
    // was already requested, which does not matter because the fault replaces the server's own
    // answer.
    running.server.addFault(server::Fault{"POST /auth/join/request", 0, 503, "{}"});
    enter(join->innField(), QStringLiteral("1234567894"));
    click(join->requestButton());
    EXPECT_TRUE(running.waitForSnack(QStringLiteral("Не удалось отправить заявку (503).")));
}

TEST(JoinCompany, TheInnFieldTakesDigitsOnlyAndAtMostTwelve) {
    AccountApp running;
    JoinCompanyScreen* join = openJoin(running);
    ASSERT_NE(join, nullptr);
    QLineEdit* inn = join->innField()->lineEdit();
    inn->setFocus();
    // Keys are sent one at a time, unlike enter(), which inserts the whole text at once. The
    // letter, the space and the dash are dropped and leave 12345.
    test::typeKeys(inn, QStringLiteral("12a3 4-5"));
    EXPECT_EQ(inn->text(), QStringLiteral("12345"));
    // Nine more digits would make 14. Seven of them fit, up to 6789012, and the last two are
    // refused.
    test::typeKeys(inn, QStringLiteral("678901234"));
    EXPECT_EQ(inn->text(), QStringLiteral("123456789012"));
}

TEST(JoinCompany, SignOutCreateAndContinueLeaveTheScreen) {
    AccountApp running;
    JoinCompanyScreen* join = openJoin(running);
    ASSERT_NE(join, nullptr);

    click(join->createCompanyButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/companies/new?organisation=1")));
    EXPECT_EQ(running.router().depth(), 2);  // on top of the join screen
    // After the pop the earlier pointer must not be used again, which is why `join` is read anew
    // from the router.
    running.router().pop();
    join = running.current<JoinCompanyScreen>();  // shown again: built afresh
    ASSERT_NE(join, nullptr);

    click(join->signOutButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    // Reaching the welcome screen is not enough: the access token must be gone from the secure
    // store as well.
    EXPECT_FALSE(running.hasToken());
}

TEST(JoinCompany, OpenedWithoutARouteValueShowsNoPendingCard) {
    AccountApp running;
    ASSERT_NE(openJoin(running), nullptr);
    running.router().go(QStringLiteral("/dashboard"));
    // This navigation carries no value, and pendingMembershipsFromVariant() turns that into an
    // empty list. The screen must then leave the card out instead of showing it empty.
    running.router().go(QStringLiteral("/auth/join"));
    auto* join = running.current<JoinCompanyScreen>();
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->pending().isEmpty());
    EXPECT_EQ(join->pendingCard(), nullptr);
}

// The registration screen over the dashboard of a signed-in account, as the sync settings open it.
RegisterOrganizationScreen* openRegistration(AccountApp& running) {
    // The join screen matters here only as proof that the worker is signed in.
    if (openJoin(running) == nullptr) {
        return nullptr;
    }
    // go() sets the base of the stack and push() puts the form on top, so both the back button and
    // a finished registration return to the dashboard. The page is read right after the push,
    // without a wait.
    running.router().go(QStringLiteral("/dashboard"));
    running.router().push(QStringLiteral("/settings/sync/register"));
    return running.current<RegisterOrganizationScreen>();
}

// Replaces the text of four fields, so it can be called again on the same form; the server field
// keeps its value. The organisation is typed with spaces around it, which lets a test check that
// the name is sent trimmed.
void fillRegistration(RegisterOrganizationScreen* screen, const QString& code, const QString& email,
                      const QString& password) {
    enter(screen->codeField(), code);
    enter(screen->organisationField(), QStringLiteral("  ООО Новая  "));
    enter(screen->emailField(), email);
    enter(screen->passwordField(), password);
}

TEST(RegisterOrganization, TheSettingsTabLeadsOnToTheSyncSettings) {
    AccountApp running;
    ASSERT_NE(openJoin(running), nullptr);
    running.router().go(QStringLiteral("/dashboard?tab=settings"));
    SettingsTile* sync = nullptr;
    // The settings page and its tile may not exist at the first poll, so each poll looks
    // everything up again from the current page. `sync` is set through the reference and holds the
    // tile found by the last poll.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* settings = running.page()->findChild<SettingsScreen*>();
        sync = settings != nullptr ? settings->tile(QStringLiteral("Синхронизация с сервером")) : nullptr;
        return sync != nullptr && sync->isVisible();
    }));
    click(sync);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/sync")));
    auto* settings = running.current<SyncSettingsScreen>();
    ASSERT_NE(settings, nullptr);
    click(settings->appBar()->backButton());
    // The query is part of the location: going back must open the settings tab again, not just the
    // dashboard.
    EXPECT_TRUE(running.waitFor(QStringLiteral("/dashboard?tab=settings")));
}

TEST(RegisterOrganization, TheFormRulesStopTheRequestAndShowUnderTheirFields) {
    AccountApp running;
    RegisterOrganizationScreen* screen = openRegistration(running);
    ASSERT_NE(screen, nullptr);
    // AccountApp made this address the default server before the application was built, and the
    // form offers it both as its text and as its placeholder.
    EXPECT_EQ(screen->serverField()->text(), running.server.baseUrl());
    EXPECT_EQ(screen->serverField()->lineEdit()->placeholderText(), running.server.baseUrl());
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Регистрация организации"));

    // Three spaces count as an empty field. Together with the empty code, the incomplete address
    // and the seven-character password, four of the five fields fail, while the organisation
    // passes.
    enter(screen->serverField(), QStringLiteral("   "));
    fillRegistration(screen, QString(), QStringLiteral("admin@example"), QStringLiteral("1234567"));
    click(screen->registerButton());
    EXPECT_EQ(screen->serverField()->errorText(), QStringLiteral("Обязательное поле"));
    EXPECT_EQ(screen->codeField()->errorText(), QStringLiteral("Обязательное поле"));
    // The valid field shows no error, and the fields after it still show theirs, so the check does
    // not end at the first failure.
    EXPECT_EQ(screen->organisationField()->errorText(), QString());
    EXPECT_EQ(screen->emailField()->errorText(), QStringLiteral("Некорректный email"));
    EXPECT_EQ(screen->passwordField()->errorText(), QStringLiteral("Минимум 8 символов"));
    EXPECT_FALSE(screen->isBusy());
    // The rules run before anything is sent, so the server must not have seen a registration.
    EXPECT_EQ(running.requestCount("POST /auth/register"), 0);

    // The eye shows and hides the password.
    EXPECT_EQ(screen->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    screen->passwordToggle()->trigger();
    EXPECT_EQ(screen->passwordField()->lineEdit()->echoMode(), QLineEdit::Normal);
    // The second trigger undoes the first, and the password is hidden again as it was when the
    // screen opened.
    screen->passwordToggle()->trigger();
    EXPECT_TRUE(screen->isPasswordHidden());

    // The back button returns to the screen below.
    click(screen->appBar()->backButton());
    EXPECT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
}

TEST(RegisterOrganization, RefusalsByStatusAndASuccessfulRegistrationAfterAFullSync) {
    AccountApp running;
    RegisterOrganizationScreen* screen = openRegistration(running);
    ASSERT_NE(screen, nullptr);
    running.makeOrganisation(QStringLiteral("ООО Старая"), QStringLiteral("taken@example.ru"));

    // The same code serves the taken address and later the successful registration, so a refusal
    // must not use it up.
    const QString code = running.server.registrationCode();
    const struct {
        QString code;
        QString email;
        QString message;
    } refusals[] = {
        {QStringLiteral("WRONG-CODE"), QStringLiteral("boss@example.ru"),
         QStringLiteral("Неверный или истёкший код регистрации.")},
        {code, QStringLiteral("taken@example.ru"), QStringLiteral("Этот email уже зарегистрирован.")},
    };
    for (const auto& refusal : refusals) {
        running.clearSnack();
        fillRegistration(screen, refusal.code, refusal.email, QStringLiteral("boss-pass-1"));
        click(screen->registerButton());
        // Busy right after the click shows that the form rules let the values through and that the
        // refusal comes from the server.
        EXPECT_TRUE(screen->isBusy());
        ASSERT_TRUE(running.waitForSnack(refusal.message));
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    }
    // Call 1 limits the fault to the next registration, although two have been sent before it; the
    // successful one below then gets through without clearFaults(). The detail "x" is not shown:
    // for a 422 the screen has its own text.
    running.server.addFault(server::Fault{"POST /auth/register", 1, 422, R"({"detail": "x"})"});
    click(screen->registerButton());
    ASSERT_TRUE(running.waitForSnack(
        QStringLiteral("Проверьте поля: корректный email и пароль не короче 8 символов.")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));

    // The company the signed-in worker typed is the worker's work: the registration of another account asks
    // first, and with it set aside the sync after the registration runs; then the screen closes.
    running.makeActiveCompany(QStringLiteral("ООО Новая"));
    test::ScriptedDialogs dialogs;
    // Index 1 is the second action, the one that sets the work aside. It has to be scripted before
    // the click, because the dialog opens on the way to the registration.
    dialogs.answerNext(1);
    // The code and the email are typed with spaces around them, and the registration must succeed
    // all the same.
    fillRegistration(screen, QStringLiteral("  ") + code + QStringLiteral("  "),
                     QStringLiteral(" boss@example.ru "), QStringLiteral("boss-pass-1"));
    click(screen->registerButton());
    // This message comes only after the sync has run too, so it is given 30 seconds instead of the
    // usual 20.
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Организация зарегистрирована, выполнен вход"), 30000));
    EXPECT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_TRUE(dialogs.requests().last().message.startsWith(
        QStringLiteral("Здесь осталась работа пользователя worker@example.ru: ")))
        << dialogs.requests().last().message.toStdString();
    EXPECT_EQ(running.config().accountEmail(), QStringLiteral("boss@example.ru"));
    EXPECT_TRUE(running.config().orgId().has_value());
    // The time of the sync may reach the controller's state after the screen has closed, so it is
    // awaited.
    EXPECT_TRUE(test::waitUntil([&] { return running.repos().syncController().state().lastSyncedAt.has_value(); },
                                20000));
    EXPECT_GT(running.requestCount("POST /sync/pull"), 0);
    // The quotes show that the spaces around the typed name were removed before sending.
    EXPECT_NE(running.lastBody("POST /auth/register").indexOf(QStringLiteral("\"ООО Новая\"")), -1);
}

TEST(RegisterOrganization, ASyncFailureAfterTheRegistrationIsShownButTheAccountIsSignedIn) {
    AccountApp running;
    RegisterOrganizationScreen* screen = openRegistration(running);
    ASSERT_NE(screen, nullptr);
    // The server takes the registration, then fails the pull of the sync that follows it.
    running.server.addFault(server::Fault{"POST /sync/pull", 0, 500, R"({"detail": "Storage is offline"})"});
    fillRegistration(screen, running.server.registrationCode(), QStringLiteral("boss@example.ru"),
                     QStringLiteral("boss-pass-1"));
    click(screen->registerButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Ошибка регистрации: Storage is offline")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    // The form stays open after the failed sync, yet the registration is not undone: the account
    // and its organisation are already stored on the device.
    EXPECT_EQ(running.current<RegisterOrganizationScreen>(), screen);
    EXPECT_EQ(running.config().accountEmail(), QStringLiteral("boss@example.ru"));
    EXPECT_TRUE(running.config().orgId().has_value());

    // An unreachable server is named by its host.
    running.server.clearFaults();
    // The other fields still hold the values of the last registration, so the form rules pass and
    // the connection itself fails. The message names the host without its port.
    enter(screen->serverField(), QStringLiteral("http://127.0.0.1:9"));
    click(screen->registerButton());
    EXPECT_TRUE(
        running.waitForSnack(QStringLiteral("Ошибка регистрации: Не удалось связаться с 127.0.0.1. Проверьте "
                                            "интернет и адрес сервера в разделе «Синхронизация».")));
}

// As after a colleague's backup was restored here: their account owns the device and a report of theirs
// waits to be sent. Returns the report's id.
QString leaveAColleaguesUnsentReport(AccountApp& running) {
    // REPLACE is needed because the worker has signed in on this device before, so a row with this
    // key may already exist.
    running.db()->execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES "
                       "('device_owner_account', 'master@example.ru', '')"));
    return running.repos().documentCreation().create(DocumentType::defectReport);
}

QStringList setAsideFiles(AccountApp& running) {
    // The address appears in the file name with its @ turned into an underscore, and the asterisk
    // stands for the part that varies. QDir lists nothing for a folder that does not exist, so an
    // empty result also covers a folder never created.
    return QDir(running.repos().paths().pathIn({QStringLiteral("set_aside")}))
        .entryList({QStringLiteral("Tobrin_unsent_master_example.ru_*.json")}, QDir::Files);
}

QString ownerOf(AccountApp& running) {
    // The owner of the device is a row of its own, separate from the account in the sync
    // configuration. While the question about the unsent work is open, the two can differ.
    return running.db()
        ->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = 'device_owner_account'"))
        .toText();
}

// The ways out of the welcome screen: the dialog names them, "Понятно" keeps everything and frees the
// form, "Отложить в файл и войти" writes the file and finishes what the screen was doing.
void expectTheWaysOut(const test::ScriptedDialogs& dialogs) {
    // A failed ASSERT leaves only this helper, not the test that called it. The last request is
    // the one examined, so the helper can be used after each dialog of a test.
    ASSERT_FALSE(dialogs.requests().isEmpty());
    const DialogRequest& asked = dialogs.requests().last();
    EXPECT_EQ(asked.kind, DialogRequest::Kind::choose);
    EXPECT_EQ(asked.title, QStringLiteral("На устройстве чужие несохранённые документы"));
    EXPECT_TRUE(asked.message.startsWith(QStringLiteral("Здесь осталась работа пользователя master@example.ru: ")))
        << asked.message.toStdString();
    EXPECT_TRUE(asked.message.contains(QStringLiteral("попросить его войти на этом устройстве и синхронизироваться")));
    EXPECT_TRUE(asked.message.contains(QStringLiteral("отложить её в файл")));
    // The order matters to the callers: answerNext(0) picks the first action and answerNext(1) the
    // second.
    EXPECT_EQ(asked.actions, (QStringList{QStringLiteral("Понятно"), QStringLiteral("Отложить в файл и войти")}));
}

TEST(UnsentWorkWaysOut, TheSyncSettingsSignInOffersTheWaysOutOfTheWelcomeScreen) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    // The sync settings of a signed-in account, signed out there: the form shows.
    ASSERT_NE(openJoin(running), nullptr);
    running.router().go(QStringLiteral("/dashboard"));
    running.router().push(QStringLiteral("/settings/sync"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/sync")));
    auto* screen = running.current<SyncSettingsScreen>();
    ASSERT_NE(screen, nullptr);
    // The panel is not there at once, and the sign-out button can be reached only through it.
    ASSERT_TRUE(test::waitUntil([&] { return screen->panel() != nullptr && !screen->isBusy(); }));
    click(screen->panel()->signOutButton());
    // Both conditions are awaited, since the form alone does not show that the token has been
    // removed.
    ASSERT_TRUE(test::waitUntil([&] { return screen->body() == SyncSettingsScreen::Body::form && !running.hasToken(); }));
    // Planted only now, so that the worker's own sign-in and sign-out run without it.
    const QString report = leaveAColleaguesUnsentReport(running);

    test::ScriptedDialogs dialogs;
    dialogs.answerNext(0);
    enter(screen->emailField(), admin.email);
    enter(screen->passwordField(), admin.password);
    click(screen->signInButton());
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs.requests().isEmpty() && !screen->isBusy(); }));
    expectTheWaysOut(dialogs);
    // Declining must change nothing: no token is kept, the colleague still owns the device, and no
    // file is written.
    EXPECT_FALSE(running.hasToken());
    EXPECT_EQ(ownerOf(running), QStringLiteral("master@example.ru"));
    EXPECT_TRUE(setAsideFiles(running).isEmpty());

    dialogs.answerNext(1);
    // The form keeps its email and password after the first answer, so a second click is enough to
    // sign in again.
    click(screen->signInButton());
    ASSERT_TRUE(test::waitUntil([&] { return screen->body() == SyncSettingsScreen::Body::panel; }, 30000));
    // The script keeps all requests of the test, so the second dialog brings the total to two.
    EXPECT_EQ(dialogs.requests().size(), 2);
    expectTheWaysOut(dialogs);
    EXPECT_TRUE(running.hasToken());
    EXPECT_EQ(ownerOf(running), admin.email);
    ASSERT_EQ(setAsideFiles(running).size(), 1);
    // No row with the report's id and exactly one file show that the work was set aside and not
    // left among the new account's documents. The content of the file is not read here.
    EXPECT_EQ(running.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {report}).toInt64(),
              0);
}

TEST(UnsentWorkWaysOut, TheRegistrationOffersTheWaysOutOfTheWelcomeScreenAndThenSignsTheNewAdministratorIn) {
    AccountApp running;
    RegisterOrganizationScreen* screen = openRegistration(running);
    ASSERT_NE(screen, nullptr);
    // Planted after the worker's sign-in; earlier, that sign-in on the welcome screen would
    // already have run into the colleague's work.
    const QString report = leaveAColleaguesUnsentReport(running);

    test::ScriptedDialogs dialogs;
    dialogs.answerNext(1);
    fillRegistration(screen, running.server.registrationCode(), QStringLiteral("boss@example.ru"),
                     QStringLiteral("boss-pass-1"));
    click(screen->registerButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Организация зарегистрирована, выполнен вход"), 30000));
    EXPECT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    EXPECT_EQ(dialogs.requests().size(), 1);
    expectTheWaysOut(dialogs);
    EXPECT_EQ(running.config().accountEmail(), QStringLiteral("boss@example.ru"));
    EXPECT_TRUE(running.config().orgId().has_value());
    // The new administrator takes over the device as well as the session, so the owner row must
    // name the same address as the configuration.
    EXPECT_EQ(ownerOf(running), QStringLiteral("boss@example.ru"));
    EXPECT_EQ(running.requestCount("POST /auth/register"), 1) << "the registration is not sent twice";
    ASSERT_EQ(setAsideFiles(running).size(), 1);
    EXPECT_EQ(running.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {report}).toInt64(),
              0);
}

// The join and registration screens change their language in place: every text follows, what was typed
// stays.
TEST(AccountScreensLanguage, JoinAndRegistrationSpeakTheChosenLanguageAndKeepWhatWasTyped) {
    AccountApp running;
    JoinCompanyScreen* join = openJoin(running);
    ASSERT_NE(join, nullptr);
    enter(join->inviteField(), QStringLiteral("ABC123"));
    // Reads the widgets anew at each call, so the same five texts can be compared before and after
    // a change of language.
    const auto joinTexts = [&] {
        return QStringList{join->findChild<TobrinAppBar*>()->title(), join->inviteField()->label(),
                           join->innField()->lineEdit()->placeholderText(), join->joinButton()->text(),
                           join->signOutButton()->text()};
    };
    const QStringList russianJoin = joinTexts();
    EXPECT_EQ(russianJoin, (QStringList{"Подключение к компании", "Код приглашения", "10 или 12 цифр", "Вступить",
                                        "Выйти из учётной записи"}));
    running.setEnglish(true);
    ASSERT_EQ(running.current<JoinCompanyScreen>(), join);  // the same page, not one built again
    EXPECT_EQ(joinTexts(), (QStringList{"Connect to a company", "Invitation code", "10 or 12 digits", "Join",
                                        "Sign out"}));
    EXPECT_EQ(join->inviteField()->text(), QStringLiteral("ABC123"));
    test::saveScreenshot(running.app.get(), QStringLiteral("join_company_en"));
    running.setEnglish(false);
    // Comparing with the first list shows that switching back restores every one of these texts.
    EXPECT_EQ(joinTexts(), russianJoin);

    running.router().go(QStringLiteral("/dashboard"));
    running.router().push(QStringLiteral("/settings/sync/register"));
    auto* registration = running.current<RegisterOrganizationScreen>();
    ASSERT_NE(registration, nullptr);
    enter(registration->codeField(), QStringLiteral("REG-42"));
    // Calls the rules directly, without a click on the button. The code is filled in, but the
    // organisation, the email and the password are empty, so the form is invalid.
    EXPECT_FALSE(registration->validate());
    EXPECT_EQ(registration->organisationField()->errorText(), QStringLiteral("Обязательное поле"));
    running.setEnglish(true);
    ASSERT_EQ(running.current<RegisterOrganizationScreen>(), registration);
    EXPECT_EQ(registration->findChild<TobrinAppBar*>()->title(), QStringLiteral("Register an organisation"));
    EXPECT_EQ(registration->codeField()->label(), QStringLiteral("Registration code"));
    EXPECT_EQ(registration->registerButton()->text(), QStringLiteral("Register and sign in"));
    // An error already on display has to change its language too, without another validate().
    EXPECT_EQ(registration->organisationField()->errorText(), QStringLiteral("Required field"));
    EXPECT_EQ(registration->codeField()->text(), QStringLiteral("REG-42"));
    test::saveScreenshot(running.app.get(), QStringLiteral("register_organization_en"));
    running.setEnglish(false);
    EXPECT_EQ(registration->codeField()->label(), QStringLiteral("Код регистрации"));
}

}  // namespace
}  // namespace tobrin
