/*
 * Drives the account entry screens of a running application against a local sync server: sign-up,
 * sign-in, the forced password change, the join screen, and the handling of work another account
 * left unsent. Each test builds its own AccountApp, which holds the window, the core with its
 * database, the host channels and the server. Input goes through the real fields and buttons; the
 * results are read from the route, the snack, the stored settings, the database and the requests
 * the server received. Server faults and dialog answers must be set up before the click that meets
 * them. Screen pointers are fetched again after a navigation or a change of language.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/storage/app_paths.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include "account_app.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/presentation/account_change_password_screen.h"
#include "features/sync/presentation/account_welcome_screen.h"
#include "features/sync/presentation/join_company_screen.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin {
namespace {

using test::AccountApp;
using test::click;
using test::enter;

// Used for accounts made without a company. Those made by makeOrganisation bring their own
// password in the returned value.
const QString kPassword = QStringLiteral("user-pass-1");
// What a stopped local server gives: its host, named.
const QString kUnreachable = QStringLiteral(
    "Не удалось связаться с 127.0.0.1. Проверьте интернет и адрес сервера в разделе «Синхронизация».");

// True once the screen has stopped waiting for the server, false after 20 seconds. Tests call it
// before the next click, because the buttons are disabled while the screen is busy. The screen
// must stay alive for the whole wait.
bool settled(const AccountWelcomeScreen* screen) {
    return test::waitUntil([screen] { return !screen->isBusy(); }, 20000);
}

// Signs in on the welcome screen and waits for the screen to let go.
void signInFromWelcome(AccountApp& running, const QString& email, const QString& password) {
    // Returns right after the click, so the caller does the waiting, by route, by snack or with
    // settled. A failed assertion here ends only this helper; the caller's own wait then reports
    // the missing result.
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr) << running.location().toStdString();
    enter(welcome->emailField(), email);
    enter(welcome->passwordField(), password);
    click(welcome->signInButton());
}

// Walks the whole first visit: sign-up, sign-in with the temporary password, the forced change,
// the join screen and the dashboard. Each step starts from what the previous one left in the
// fields and in the stored settings.
TEST(AccountWelcome, NewUserSignsUpChangesThePasswordAndGoesOnWithoutACompany) {
    AccountApp running;
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->tabBar()->tabText(0), QStringLiteral("Вход"));
    EXPECT_EQ(welcome->tabBar()->tabText(1), QStringLiteral("Регистрация"));
    EXPECT_EQ(welcome->findChild<QWidget*>(QStringLiteral("welcomeTabArea"))->height(),
              AccountWelcomeScreen::kTabAreaHeight);

    // Typed key by key, with spaces around it and capitals inside, so that the checks of the
    // request bodies below can show how the address is cleaned up.
    test::typeKeys(welcome->emailField()->lineEdit(), QStringLiteral(" New@Example.RU "));
    welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
    click(welcome->signUpButton());
    // Both buttons wait for the server, with the spinner in place of their labels.
    EXPECT_TRUE(welcome->isBusy());
    // Read without a wait: the busy state must already be there when the click returns, or a quick
    // second click could send a second request.
    EXPECT_FALSE(welcome->signInButton()->isEnabled());
    EXPECT_FALSE(welcome->signUpButton()->isEnabled());
    EXPECT_TRUE(welcome->signUpButton()->text().isEmpty());
    ASSERT_TRUE(settled(welcome));
    EXPECT_TRUE(welcome->signUpButton()->isEnabled());
    EXPECT_EQ(welcome->signUpButton()->text(), QStringLiteral("Зарегистрироваться"));

    // The server got the address trimmed and lower-cased; its temporary password is shown and filled in.
    EXPECT_NE(running.lastBody("POST /auth/signup").indexOf(QStringLiteral("\"new@example.ru\"")), -1);
    // The server makes this password up, so the test takes it from the field and uses it to build
    // the expected message.
    const QString temporary = welcome->passwordField()->text();
    ASSERT_FALSE(temporary.isEmpty());
    EXPECT_EQ(welcome->information(), QStringLiteral("Временный пароль: ") + temporary +
                                          QStringLiteral("\n\nСохраните его и войдите на вкладке «Вход»."));
    EXPECT_EQ(welcome->tabBar()->currentIndex(), AccountWelcomeScreen::signInTab);

    // Nothing is typed before this click: the address is still in its field and the sign-up has
    // filled in the password.
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
    // The quotation marks belong to the searched text, so an address sent with a space or a
    // capital left in it would not match.
    EXPECT_NE(running.lastBody("POST /auth/login").indexOf(QStringLiteral("\"new@example.ru\"")), -1);
    EXPECT_EQ(running.config().accountEmail(), QStringLiteral("new@example.ru"));

    auto* change = running.current<AccountChangePasswordScreen>();
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return change->newPasswordField()->lineEdit()->hasFocus(); }));
    // Each row breaks one rule only. "1234567" is repeated correctly but has 7 characters where 8
    // are needed; "new-pass-1" has 10 characters, but its repeat ends in 2.
    const struct {
        const char* password;
        const char* repeat;
        const char* message;
    } refused[] = {
        {"1234567", "1234567", "Пароль должен быть не короче 8 символов"},
        {"new-pass-1", "new-pass-2", "Пароли не совпадают"},
    };
    for (const auto& c : refused) {
        enter(change->newPasswordField(), QString::fromUtf8(c.password));
        enter(change->repeatField(), QString::fromUtf8(c.repeat));
        click(change->saveButton());
        // The snack is read at once, without polling, because these refusals are decided on the
        // device during the click. For the same reason the screen is not busy afterwards.
        EXPECT_EQ(running.snackText(), QString::fromUtf8(c.message)) << c.password;
        EXPECT_FALSE(change->isBusy());
    }
    // Counts over both refused rows: neither of them may reach the server.
    EXPECT_EQ(running.requestCount("POST /auth/change-password"), 0);

    // Only the repeat is typed again, as the password field still holds "new-pass-1" from the last
    // refused row.
    enter(change->repeatField(), QStringLiteral("new-pass-1"));
    click(change->saveButton());
    EXPECT_TRUE(change->isBusy());
    EXPECT_FALSE(change->saveButton()->isEnabled());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join")));
    EXPECT_EQ(running.config().mustChangePassword(), false);
    // The refusal of the closed screen went with it.
    EXPECT_EQ(running.snackText(), QString());
    auto* join = running.current<JoinCompanyScreen>();
    ASSERT_NE(join, nullptr);
    // A new account has asked to join no company, so there is no card of waiting requests.
    EXPECT_EQ(join->pendingCard(), nullptr);

    click(join->continueButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    // The new password is the one that works now.
    EXPECT_NO_THROW(SyncApiClient(running.server.baseUrl())
                        .login(QStringLiteral("new@example.ru"), QStringLiteral("new-pass-1")));
}

// Passwords are not trimmed, unlike addresses: eight spaces meet the minimum length and must
// arrive as they are. It also shows the other exit of the change screen, the dashboard, taken
// because this account already has an organisation.
TEST(AccountChangePassword, EightSpacesAreAPasswordAndAnAccountWithCompaniesGoesToTheDashboard) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    // Set before the sign-in, because the route taken after signing in depends on it: without this
    // the account would go straight to the dashboard.
    running.requirePasswordChange(admin.email);
    signInFromWelcome(running, admin.email, admin.password);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
    auto* change = running.current<AccountChangePasswordScreen>();
    ASSERT_NE(change, nullptr);
    // Exactly the minimum of 8 characters. If the length were measured after trimming, it would be
    // 0 and the change would be refused on the device.
    const QString spaces(8, QLatin1Char(' '));
    enter(change->newPasswordField(), spaces);
    enter(change->repeatField(), spaces);
    // A refused change keeps the user here with the temporary password.
    running.server.addFault(server::Fault{"POST /auth/change-password", 1, 500, "{}"});
    // The fault is meant for one call. This click gets status 500, and the second click below
    // sends the same typed fields and gets through.
    click(change->saveButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Ошибка (500)")));
    // The save button is disabled during the request, so a second click made too early would do
    // nothing.
    ASSERT_TRUE(test::waitUntil([&] { return !change->isBusy(); }));
    EXPECT_TRUE(running.config().mustChangePassword());
    click(change->saveButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    // Eight spaces between quotation marks in the last body: the password went out untrimmed.
    EXPECT_NE(running.lastBody("POST /auth/change-password").indexOf(QStringLiteral("\"        \"")), -1);
}

// Three endings of a sign-up that fill in no password: the server mails it, the address is taken,
// or the server cannot be reached.
TEST(AccountWelcome, SignUpWithoutATemporaryPasswordAndRefusedSignUps) {
    AccountApp running;
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    // Typed in advance to show that a sign-up whose answer has no password leaves the field alone.
    enter(welcome->passwordField(), QStringLiteral("typed before"));

    // A server that sends the password by mail answers without it.
    server::Fault mailed;
    mailed.route = "POST /auth/signup";
    // Limited to the first sign-up, so the later one with the taken address gets the server's real
    // answer.
    mailed.call = 1;
    // Edits the body of the server's own answer: the temporary password is removed and the mark of
    // a sent mail is set. The rest of the answer stays as the server wrote it.
    mailed.rewrite = [](const std::string& body) {
        Json answer = Json::parse(body);
        answer.erase("temp_password");
        answer["email_sent"] = true;
        return answer.dump();
    };
    running.server.addFault(mailed);
    enter(welcome->emailField(), QStringLiteral("  Mail@Example.RU "));
    welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
    click(welcome->signUpButton());
    ASSERT_TRUE(settled(welcome));
    // The message shows the address trimmed but with its capitals kept, as the user wrote it. The
    // lower-casing seen in the request of the first test does not reach this text.
    EXPECT_EQ(
        welcome->information(),
        QStringLiteral("Если адрес свободен, на Mail@Example.RU отправлено письмо с временным паролем."));
    EXPECT_EQ(welcome->tabBar()->currentIndex(), AccountWelcomeScreen::signInTab);
    EXPECT_EQ(welcome->passwordField()->text(), QStringLiteral("typed before"));

    // The address is taken: the server's status; the next sign-up starts without the old message.
    running.makeAccountWithoutCompany(QStringLiteral("taken@example.ru"), kPassword);
    enter(welcome->emailField(), QStringLiteral("taken@example.ru"));
    welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
    click(welcome->signUpButton());
    // Checked straight after the click, before the answer is waited for: the old message must go
    // when the new attempt starts, not when it ends.
    EXPECT_EQ(welcome->information(), std::nullopt);
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Ошибка регистрации (409)")));
    EXPECT_FALSE(welcome->isBusy());

    // No server at all: the failure's own text.
    running.server.stop();
    // The address is still in its field, so choosing the tab is enough to try again against the
    // stopped server.
    welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
    click(welcome->signUpButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Ошибка: ") + kUnreachable));
    EXPECT_TRUE(settled(welcome));
}

// The server address typed on the welcome screen decides where both sign-up and sign-in go, and it
// is stored for later calls. Two servers run at once, so that a request sent to the wrong one can
// be seen.
TEST(AccountWelcome, ACompanyOnItsOwnServerSignsUpAndInThereAndTheAddressIsKept) {
    AccountApp running;
    test::LocalSyncServer own;  // the company's own server, on a port of its own
    ASSERT_NE(own.port(), running.server.port());
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->serverField()->text(), running.server.baseUrl());

    // Plain http is spoken only to this computer: another host is refused before any request.
    enter(welcome->serverField(), QStringLiteral("http://sync.example.org:8080"));
    enter(welcome->emailField(), QStringLiteral("Own@Example.RU"));
    welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
    click(welcome->signUpButton());
    ASSERT_TRUE(settled(welcome));
    // The refused address ends in a snack and an idle screen, and the same form can then be
    // corrected and sent again.
    EXPECT_TRUE(running.snackText().startsWith(QStringLiteral("Ошибка: "))) << running.snackText().toStdString();
    EXPECT_EQ(running.requestCount("POST /auth/signup"), 0);

    // The typed address is the one both tabs use; the built-in server hears nothing.
    enter(welcome->serverField(), QStringLiteral("  ") + own.baseUrl() + QStringLiteral(" "));
    // The address above was typed with spaces around it. The stored value is later compared with
    // the plain one, so they must be trimmed off.
    welcome->tabBar()->setCurrentIndex(AccountWelcomeScreen::signUpTab);
    click(welcome->signUpButton());
    ASSERT_TRUE(settled(welcome));
    const QString temporary = welcome->passwordField()->text();
    ASSERT_FALSE(temporary.isEmpty()) << running.snackText().toStdString();
    // A direct sign-in at the company's server proves that the account was made there. The
    // lower-case address matches although capitals were typed.
    EXPECT_NO_THROW(SyncApiClient(own.baseUrl()).login(QStringLiteral("own@example.ru"), temporary));
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
    // These counts belong to the built-in server only. The direct sign-in above went to the other
    // one and does not disturb them.
    EXPECT_EQ(running.requestCount("POST /auth/signup"), 0);
    EXPECT_EQ(running.requestCount("POST /auth/login"), 0);
    // Stored as the sync settings' address: every later call goes there.
    EXPECT_EQ(running.config().baseUrl(), own.baseUrl());

    // Signed out, the welcome screen offers the stored address again.
    ASSERT_TRUE(test::waitForFuture(running.repos().syncController().signOut(), 30000));
    // The sign-out above was asked of the controller and not of a button, so the test moves the
    // window to the welcome screen itself.
    running.router().go(QStringLiteral("/auth/welcome"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    // Polled, so a stored address that reaches the field after the screen is built still counts.
    EXPECT_TRUE(test::waitUntil([&] { return welcome->serverField()->text() == own.baseUrl(); }))
        << welcome->serverField()->text().toStdString();
}

// Goes through the ways a sign-in can fail, in one application: wrong password, lock, server
// error, no server. The checks at the end cover them all: still on the welcome screen and no token
// kept.
TEST(AccountWelcome, RefusedSignInsSayWhyAndChangeNothing) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);

    signInFromWelcome(running, admin.email, QStringLiteral("wrong-pass"));
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Неверный email или пароль")));
    EXPECT_TRUE(settled(welcome));
    EXPECT_TRUE(welcome->signInButton()->isEnabled());

    // The keyed texts follow the language.
    running.setEnglish(true);
    // The screen is looked up again after each change of language, so the test does not depend on
    // the old pointer staying valid.
    welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    // Nothing is typed again: the expected refusal relies on the address and the wrong password
    // staying in the fields across the change of language.
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Invalid email or password")));
    ASSERT_TRUE(settled(welcome));
    running.setEnglish(false);

    // A sign-in the server holds back after wrong passwords says for how long, in the screen's language.
    running.server.addFault(server::Fault{"POST /auth/login", 0, 429,
                                          R"({"detail": "Too many", "retry_after": 840, "locked": true})"});
    // The prepared answer gives the wait in seconds and the message in minutes: 840 / 60 = 14. The
    // fault is entered with call 0 and not 1, because it has to answer both this click and the
    // English one below.
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitForSnack(
        QStringLiteral("Слишком много неверных паролей. Вход заблокирован на 14 мин: попробуйте позже. "
                       "Устройства, где вход уже выполнен, продолжают синхронизироваться.")));
    ASSERT_TRUE(settled(welcome));
    running.setEnglish(true);
    welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitForSnack(
        QStringLiteral("Too many wrong passwords. Sign-in is locked for 14 min: try again later. Devices "
                       "already signed in keep syncing.")));
    ASSERT_TRUE(settled(welcome));
    running.setEnglish(false);
    welcome = running.current<AccountWelcomeScreen>();
    // The lock answer would go on meeting every sign-in, so it is removed before the next kind of
    // failure is set up.
    running.server.clearFaults();

    // Several sign-ins have gone by already, so call 1 here has to mean the first one after the
    // fault was added.
    running.server.addFault(server::Fault{"POST /auth/login", 1, 500, R"({"detail": "boom"})"});
    // The right password this time, so the server error is the only thing in the way.
    enter(welcome->passwordField(), admin.password);
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Не удалось войти (500)")));
    ASSERT_TRUE(settled(welcome));

    // Placed last, since nothing after it needs a server.
    running.server.stop();
    click(welcome->signInButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Ошибка входа: ") + kUnreachable));
    ASSERT_TRUE(settled(welcome));
    EXPECT_EQ(running.location(), QStringLiteral("/auth/welcome"));
    EXPECT_FALSE(running.hasToken());
}

// The device belongs to another account and holds its unsent changes. With the first answer of the
// dialog the sign-in is dropped, and the work, the settings and the route stay as they were.
TEST(AccountWelcome, AnotherAccountsUnsentWorkOpensTheDialogAndKeepsEverything) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    // Writes the owner straight into the settings table, as if that account had worked here. Any
    // earlier owner is replaced.
    running.db()->execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES "
                       "('device_owner_account', 'master@example.ru', '')"));
    const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
    // Creating a document puts changes into the outbox. Their number is kept because the dialog's
    // message must name it.
    const qint64 unsent =
        running.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")).toInt64();
    ASSERT_GT(unsent, 0);

    test::ScriptedDialogs dialogs;
    // The answer is an index into the dialog's actions, whose order is checked below: 0 only
    // closes the dialog, 1 sets the work aside and signs in.
    dialogs.answerNext(0);
    signInFromWelcome(running, admin.email, admin.password);
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs.requests().isEmpty(); }));
    ASSERT_TRUE(settled(welcome));
    const DialogRequest& asked = dialogs.requests().first();
    EXPECT_EQ(asked.kind, DialogRequest::Kind::choose);
    EXPECT_EQ(asked.title, QStringLiteral("На устройстве чужие несохранённые документы"));
    // The message names the ways out.
    EXPECT_TRUE(asked.message.startsWith(QStringLiteral("Здесь осталась работа пользователя master@example.ru: %1 — "
                                                        "их ещё не приняли на сервере.")
                                             .arg(unsent)))
        << asked.message.toStdString();
    EXPECT_TRUE(asked.message.contains(QStringLiteral("попросить его войти на этом устройстве и синхронизироваться")));
    EXPECT_TRUE(asked.message.contains(QStringLiteral("отложить её в файл")));
    EXPECT_EQ(asked.actions, (QStringList{QStringLiteral("Понятно"), QStringLiteral("Отложить в файл и войти")}));
    // Nothing was stored and nothing removed.
    EXPECT_EQ(running.location(), QStringLiteral("/auth/welcome"));
    EXPECT_FALSE(running.hasToken());
    // The document is looked up by its id, so the check speaks of this very report and not of how
    // many there are.
    EXPECT_EQ(running.db()
                  ->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {document})
                  .toInt64(),
              1);
    // The dialog has already explained the refusal, so no snack may follow it.
    EXPECT_EQ(running.snackText(), QString());
}

// The same start as in the test before, but with the second answer: the unsent work goes into a
// file, the device passes to the new account, and the sign-in is completed.
TEST(AccountWelcome, AnotherAccountsUnsentWorkSetAsideInAFileLetsTheUserSignIn) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    // As after a colleague's backup was restored here: their account owns the device, their report waits.
    running.db()->execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES "
                       "('device_owner_account', 'master@example.ru', '')"));
    const QString document = running.repos().documentCreation().create(DocumentType::defectReport);

    test::ScriptedDialogs dialogs;
    // Index 1 is the action that sets the work aside. The answer is queued before the sign-in,
    // because the dialog opens in the course of it.
    dialogs.answerNext(1);
    signInFromWelcome(running, admin.email, admin.password);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard"), 30000)) << running.location().toStdString();
    EXPECT_TRUE(running.hasToken());
    // The owner row must now name the account that signed in; otherwise its next sign-in would
    // meet the same dialog about somebody else's work.
    EXPECT_EQ(running.db()
                  ->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = 'device_owner_account'"))
                  .toText(),
              admin.email);
    // The colleague's report left the database for a file in the documents folder, which the user keeps.
    const QStringList files = QDir(running.repos().paths().pathIn({QStringLiteral("set_aside")}))
                                  .entryList({QStringLiteral("Tobrin_unsent_master_example.ru_*.json")}, QDir::Files);
    // The searched name carries the owner's address with an underscore in place of the at sign;
    // the star stands for the part that varies. Exactly one file is expected for one setting
    // aside.
    ASSERT_EQ(files.size(), 1);
    QFile file(running.repos().paths().pathIn({QStringLiteral("set_aside")}) + QLatin1Char('/') + files.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Finding the document's id in the file, and then no row with that id in the database, shows
    // that the report was moved and not copied.
    EXPECT_TRUE(file.readAll().contains(document.toUtf8()));
    EXPECT_EQ(running.db()
                  ->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {document})
                  .toInt64(),
              0);
}

// The texts of a real dialog's card, one line each.
QString cardText(QWidget* card) {
    QString shown;
    // The search goes through all levels of the card, so labels inside nested layouts are found as
    // well. The line break after each text keeps two neighbouring labels from matching as one
    // phrase.
    for (auto* label : card->findChildren<QLabel*>()) {
        shown += label->text() + QLatin1Char('\n');
    }
    return shown;
}

// Clicks the action of a real dialog's card that reads `label`.
void chooseAction(QWidget* card, const QString& label) {
    for (auto* button : card->findChildren<QPushButton*>()) {
        if (button->text() == label) {
            // The click may close the dialog and take its buttons with it, so the loop must not go
            // on after it.
            button->click();
            return;
        }
    }
    // Records the failure with the label that was looked for. The route the test waits for next
    // will then not come, and that stops it.
    ADD_FAILURE() << "no action " << label.toStdString();
}

// The full circle of work set aside: another user moves it into a file, signs out, the owner signs
// in and takes it back. Real dialogs are used here, so their shown texts are checked too, in both
// languages.
TEST(AccountWelcome, WorkSetAsideForAnotherUserIsOfferedBackWhenItsOwnerSignsInAgain) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        AccountApp running;
        running.setEnglish(english);
        // Read after the language is set, because the same texts object is used for the rest of
        // the pass, both to press buttons by their label and to check what the dialogs say.
        const auto texts = AppLocalizations::currentOrDefault();
        const auto text = [&](const char* key) { return texts->text(QLatin1String(key)); };
        const auto owner =
            running.makeOrganisation(QStringLiteral("ООО Север"), QStringLiteral("master@example.ru"));
        const auto other =
            running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
        // The owner's report never reached the server when the other user came to sign in.
        running.db()->execute(
            QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES "
                           "('device_owner_account', 'master@example.ru', '')"));
        const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
        // A recognisable conclusion, so the end of the test can tell that the content came back
        // and not merely a document with the same id.
        running.repos().documents().autosave(document, {{"conclusion", QStringLiteral("Работа мастера")}});

        // The real dialog with the ways out says how the work comes back; it is set aside.
        QString asked;
        // Prepared before the sign-in that opens the dialog. The callback reads the card first and
        // presses the button last, since after that the card may be gone. The text is kept outside
        // the callback for the checks that follow.
        test::WhenDialogOpens setAside([&](QWidget* card) {
            asked = cardText(card);
            test::saveScreenshot(running.app.get(), english ? QStringLiteral("set_aside_unsent_work_en")
                                                            : QStringLiteral("set_aside_unsent_work_ru"));
            chooseAction(card, text("setAsideAndSignIn"));
        });
        signInFromWelcome(running, other.email, other.password);
        ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard"), 30000)) << running.location().toStdString();
        // Reaching the dashboard alone would also fit a sign-in that asked nothing, so it is
        // checked that the dialog really opened.
        ASSERT_TRUE(setAside.ran());
        EXPECT_TRUE(asked.contains(text("unsentWorkSetAsideWay"))) << asked.toStdString();
        // The check above takes its text from the same table as the dialog. This one compares with
        // fixed words, so a wrong or untranslated entry is noticed.
        EXPECT_TRUE(asked.contains(english ? QStringLiteral("its owner signs in on this device")
                                           : QStringLiteral("владелец входит на этом устройстве")))
            << asked.toStdString();
        EXPECT_EQ(running.db()
                      ->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {document})
                      .toInt64(),
                  0);

        // The other user signs out, the owner signs in: the work is offered back, and comes back.
        ASSERT_TRUE(test::waitForFuture(running.repos().syncController().signOut(), 30000));
        // The sign-out ran through the controller, so the window is moved here, ready for the
        // owner's sign-in.
        running.router().go(QStringLiteral("/auth/welcome"));
        ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
        QString offered;
        // A second one-time handler for the offer that the owner's sign-in brings. It keeps its
        // text apart from that of the first dialog.
        test::WhenDialogOpens bringBack([&](QWidget* card) {
            offered = cardText(card);
            test::saveScreenshot(running.app.get(), english
                                                        ? QStringLiteral("set_aside_work_offered_back_en")
                                                        : QStringLiteral("set_aside_work_offered_back_ru"));
            chooseAction(card, text("setAsideWorkBringBack"));
        });
        signInFromWelcome(running, owner.email, owner.password);
        ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard"), 30000)) << running.location().toStdString();
        ASSERT_TRUE(bringBack.ran());
        EXPECT_TRUE(offered.contains(text("setAsideWorkBackTitle"))) << offered.toStdString();
        EXPECT_TRUE(offered.contains(english ? QStringLiteral("your unsent changes were set aside")
                                             : QStringLiteral("ваши неотправленные изменения отложили")))
            << offered.toStdString();
        // The dashboard can be shown before the work is read back, so the database is polled. Both
        // the id and the conclusion must match, which gives a count of exactly 1.
        ASSERT_TRUE(test::waitUntil([&] {
            return running.db()
                       ->queryValue(
                           QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND conclusion = ?"),
                           {document, QStringLiteral("Работа мастера")})
                       .toInt64() == 1;
        }));
        // Once brought back, the file must be gone; if it stayed, the same work could be offered
        // again at a later sign-in.
        EXPECT_TRUE(QDir(running.repos().paths().pathIn({QStringLiteral("set_aside")}))
                        .entryList({QStringLiteral("*.json")}, QDir::Files)
                        .isEmpty());
    }
}

// An account that has only asked to join a company is still without one: it lands on the join
// screen, which shows the request, and no organisation id is stored.
TEST(AccountWelcome, ASessionWithoutACompanyOpensTheJoinScreenWithItsPendingRequests) {
    AccountApp running;
    running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"),
                             QStringLiteral("1234567894"));
    running.makeAccountWithoutCompany(QStringLiteral("worker@example.ru"), kPassword);
    {
        // Acts for the worker outside the application, so the request already exists when the
        // application signs in. The client must carry the token from its sign-in before it can ask
        // to join.
        SyncApiClient client(running.server.baseUrl());
        client.setToken(client.login(QStringLiteral("worker@example.ru"), kPassword).accessToken);
        client.joinByInn(QStringLiteral("1234567894"));
    }
    signInFromWelcome(running, QStringLiteral(" Worker@Example.ru"), kPassword);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join")));
    auto* join = running.current<JoinCompanyScreen>();
    ASSERT_NE(join, nullptr);
    // Fatal, because the next line reads the first entry. The name shown comes from the
    // organisation found by its INN; the worker gave only the number.
    ASSERT_EQ(join->pending().size(), 1);
    EXPECT_EQ(join->pending().first().name, QStringLiteral("ООО Ромашка"));
    ASSERT_NE(join->pendingCard(), nullptr);
    EXPECT_EQ(join->pendingTitle(), QStringLiteral("Заявка на рассмотрении"));
    // A request under consideration is not a tie, so the id must stay empty.
    EXPECT_EQ(running.config().orgId(), std::nullopt);
}

// An account with an organisation goes to the dashboard directly and its organisation id is
// stored. The check of the account's companies follows by itself and does not hold the sign-in up.
TEST(AccountWelcome, ASessionWithACompanyOpensTheDashboardAndChecksTheOrganisationInTheBackground) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    running.makeActiveCompany(QStringLiteral("ООО Ромашка"));
    // Emptied just before the sign-in, so an account request counted below can only come from the
    // sign-in or from what follows it.
    running.server.clearRequests();
    signInFromWelcome(running, admin.email, admin.password);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    EXPECT_EQ(running.config().orgId(), admin.orgId);
    // The readiness check asks the server for the account's companies after the sign-in.
    EXPECT_TRUE(test::waitUntil([&] { return running.requestCount("GET /auth/account") > 0; }));
}

// The site is opened through a host channel, so the test reads the recorded call instead of
// starting a browser. Success is silent; both kinds of refusal give the same message.
TEST(AccountWelcome, TheIconOpensTheWebSiteOrSaysItCouldNot) {
    AccountApp running;
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->websiteButton()->accessibleName(), QStringLiteral("Tobrin — открыть сайт"));
    namespace ch = host_channels;

    click(welcome->websiteButton());
    ASSERT_TRUE(test::waitUntil([&] { return running.host.callsOn(ch::kUrlLauncher).size() == 1; }));
    const auto call = running.host.callsOn(ch::kUrlLauncher).first();
    EXPECT_EQ(call.method, ch::kUrlLauncherLaunch);
    EXPECT_EQ(call.arguments.toMap().value(QStringLiteral("url")).toString(),
              QStringLiteral(TOBRIN_WEBSITE_URL));
    // The condition is never true, so this just lets events run for 100 ms, giving an unwanted
    // snack time to appear before its absence is checked.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(running.snackText(), QString());

    // The host can decline in two ways: by answering normally with false, or by answering with an
    // error. The screen has to treat both as a failure.
    const engine::ChannelReply refusals[] = {
        engine::ChannelReply::success(false),
        engine::ChannelReply::error(QStringLiteral("E"), QStringLiteral("no"))};
    for (const engine::ChannelReply& refusal : refusals) {
        // Both passes expect the same words, so without clearing, the second would be satisfied by
        // the message of the first.
        running.clearSnack();
        running.host.setReply(ch::kUrlLauncher, ch::kUrlLauncherLaunch, refusal);
        click(welcome->websiteButton());
        EXPECT_TRUE(running.waitForSnack(QStringLiteral("Не удалось открыть сайт")));
    }
}

// The answer to a sign-in arrives after its screen has been left. It must neither show a message
// nor move the window.
TEST(AccountWelcome, AScreenClosedDuringTheSignInHearsNothing) {
    AccountApp running;
    const auto admin =
        running.makeOrganisation(QStringLiteral("ООО Ромашка"), QStringLiteral("admin@example.ru"));
    // The last value makes the server hold its answer until releaseHeld. That fixes the order:
    // request sent, screen left, refusal delivered.
    running.server.addFault(server::Fault{"POST /auth/login", 1, 401, "{}", {}, {}, {}, {}, true});
    signInFromWelcome(running, admin.email, admin.password);
    // Waits until the request has reached the server. Leaving the screen earlier would test a
    // sign-in that had not been sent.
    ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
    running.router().go(QStringLiteral("/startup-error"));
    running.server.releaseHeld();
    // Half a second for the late refusal to arrive and do its harm, if it can; only then do the
    // two checks mean anything.
    test::waitUntil([] { return false; }, 500);
    EXPECT_EQ(running.snackText(), QString());
    EXPECT_EQ(running.location(), QStringLiteral("/startup-error"));
}

// Every text the welcome screen shows, as a person reads it.
QStringList welcomeTexts(AccountWelcomeScreen* welcome) {
    // The order here is the order of the two expected lists below, which are compared entry by
    // entry. A text added here needs a place in both of them.
    return {welcome->findChild<QLabel*>(QStringLiteral("welcomeSubtitle"))->text(),
            welcome->emailField()->label(),
            welcome->serverField()->label(),
            welcome->tabBar()->tabText(AccountWelcomeScreen::signInTab),
            welcome->tabBar()->tabText(AccountWelcomeScreen::signUpTab),
            welcome->passwordField()->label(),
            welcome->signInButton()->text(),
            welcome->signUpButton()->text(),
            welcome->findChild<QLabel*>(QStringLiteral("welcomeSignUpHint"))->text(),
            welcome->websiteButton()->toolTip()};
}

// The tab captions stand fourth and fifth, the buttons seventh and eighth. In English they read
// alike, while in Russian they differ, so only the Russian list would reveal the two pairs being
// swapped.
const QStringList kEnglishWelcome = {
    QStringLiteral("An account to sync your documents"),
    QStringLiteral("Email"),
    QStringLiteral("Server address"),
    QStringLiteral("Sign in"),
    QStringLiteral("Sign up"),
    QStringLiteral("Password"),
    QStringLiteral("Sign in"),
    QStringLiteral("Sign up"),
    QStringLiteral("A temporary password comes by email. Change it right after you sign in."),
    QStringLiteral("Tobrin — open the website")};
const QStringList kRussianWelcome = {
    QStringLiteral("Учётная запись для синхронизации документов"),
    QStringLiteral("Email"),
    QStringLiteral("Адрес сервера"),
    QStringLiteral("Вход"),
    QStringLiteral("Регистрация"),
    QStringLiteral("Пароль"),
    QStringLiteral("Войти"),
    QStringLiteral("Зарегистрироваться"),
    QStringLiteral("На email придёт временный пароль. После входа его нужно сразу сменить."),
    QStringLiteral("Tobrin — открыть сайт")};

// The language is changed while the screen is open and then kept over a restart on the same data
// folder. The restart is played by taking the window and the core down and building both anew.
TEST(AccountWelcome, TheChosenLanguageHoldsAtOnceAndAfterARestart) {
    AccountApp running;
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcomeTexts(welcome), kRussianWelcome);
    test::saveScreenshot(running.app.get(), QStringLiteral("account_welcome_language_ru"));

    // Chosen while the screen is open: the texts change in place and what was typed stays.
    enter(welcome->emailField(), QStringLiteral("master@example.ru"));
    running.setEnglish(true);
    welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcomeTexts(welcome), kEnglishWelcome);
    // The change of language must not cost the user what was already typed.
    EXPECT_EQ(welcome->emailField()->text(), QStringLiteral("master@example.ru"));

    // The program is closed and started again over the same folder: the first screen is English.
    ASSERT_TRUE(test::waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }, 30000));
    // The window goes before the core, since it is built on the core's repositories. Background
    // tasks are waited for before each of the two steps, so that none is still running when what
    // it uses is destroyed.
    running.app.reset();
    ASSERT_TRUE(test::waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }, 30000));
    running.core.reset();
    // The old core is released first, so two cores never have the folder open at once. The same
    // folder, messenger and clock are passed on, which makes the stored settings the only source
    // of the language.
    running.core = test::makeTestCore(running.dir.path(), running.host.messenger(), &running.clock);
    // The new core knows nothing of the test server, so the default address is set again, and
    // before the window exists, because the welcome screen shows that address.
    running.repos().syncService().setDefaultServerUrl(running.server.baseUrl());
    running.app = std::make_unique<TobrinApp>(running.repos());
    running.app->resize(900, 860);
    running.app->show();
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    // The route can be reached before the screen is ready and showing the stored language, so the
    // screen and its texts are waited for together. The null test protects the reading of the
    // texts.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* shown = running.current<AccountWelcomeScreen>();
        return shown != nullptr && welcomeTexts(shown) == kEnglishWelcome;
    }));
    welcome = running.current<AccountWelcomeScreen>();
    EXPECT_EQ(welcomeTexts(welcome), kEnglishWelcome);
    test::saveScreenshot(running.app.get(), QStringLiteral("account_welcome_language_en_restarted"));
}

// Addresses refused for two reasons, each in both languages. The message must be wholly in the
// chosen language and repeat the address as typed.
TEST(AccountWelcome, AnAddressErrorSpeaksTheInterfaceLanguage) {
    // The first address is well formed but uses plain http to another computer; the second has a
    // space in it and is no address at all. Each has its own message after the common opening.
    const struct {
        bool english;
        const char* typed;
        const char* message;
    } cases[] = {
        {false, "http://sync.example.ru",
         "Ошибка входа: Допустимы только адреса https или http на этом компьютере: http://sync.example.ru"},
        {true, "http://sync.example.ru",
         "Sign-in failed: Only https addresses, or http on this computer, are allowed: http://sync.example.ru"},
        {false, "sync example", "Ошибка входа: Неверный адрес сервера: sync example"},
        {true, "sync example", "Sign-in failed: Not a valid server address: sync example"},
    };
    AccountApp running;
    for (const auto& item : cases) {
        // One application serves all the rows, so every row sets its language before it looks up
        // the screen.
        running.setEnglish(item.english);
        auto* welcome = running.current<AccountWelcomeScreen>();
        ASSERT_NE(welcome, nullptr);
        // Drops the message of the row before, so that the one waited for comes from this row's
        // click.
        running.clearSnack();
        enter(welcome->serverField(), QString::fromUtf8(item.typed));
        enter(welcome->emailField(), QStringLiteral("master@example.ru"));
        enter(welcome->passwordField(), kPassword);
        click(welcome->signInButton());
        EXPECT_TRUE(running.waitForSnack(QString::fromUtf8(item.message)))
            << item.typed << " / " << running.snackText().toStdString();
        // The screen must be idle before the next row types into it and presses the button again.
        ASSERT_TRUE(settled(welcome));
        if (!item.english && std::string(item.typed) == "sync example") {
            test::saveScreenshot(running.app.get(), QStringLiteral("account_welcome_address_error_ru"));
        } else if (item.english && std::string(item.typed) == "sync example") {
            test::saveScreenshot(running.app.get(), QStringLiteral("account_welcome_address_error_en"));
        }
    }
}

}  // namespace
}  // namespace tobrin
