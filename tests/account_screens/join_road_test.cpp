// The road of a new account to its organisation, walked through the window: what each screen says, and
// what the server holds at that step.

#include <gtest/gtest.h>

#include <QLabel>

#include "account_app.h"
#include "core/navigation/home_shell.h"
#include "features/company_branding/presentation/company_edit_screen.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/presentation/account_welcome_screen.h"
#include "features/sync/presentation/join_company_screen.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

using test::AccountApp;
using test::click;
using test::enter;

// The sign-in helper and serverOrganisations both use this address and password, so the screens
// and the direct server query speak of one account. A test that changed the password would make
// the query's sign-in fail.
const QString kEmail = QStringLiteral("boss@example.ru");
const QString kPassword = QStringLiteral("boss-pass-1");
const QString kCompany = QStringLiteral("ООО Рога и Копыта");

const QString kJoinIntro = QStringLiteral(
    "Учётная запись создана, но пока не связана ни с одной компанией. Документы и синхронизация появятся, "
    "как "
    "только связь будет.");
// The banner of a tied account. bannerReads compares the whole text, so any added count or
// punctuation fails the check.
const QString kAllSynced = QStringLiteral("Все документы синхронизированы");

// The names of the account's organisations as the server tells them at a sign-in.
QStringList serverOrganisations(const AccountApp& running) {
    // A client of its own signs in next to the application, so the answer comes from the server
    // and not from what the application has stored. The account must already exist under kPassword
    // when this is called.
    SyncApiClient client(running.server.baseUrl());
    QStringList names;
    for (const CompanySummary& company : client.login(kEmail, kPassword).companies) {
        // The suffix puts the role into the compared text: an administrator's company named X
        // gives "X (admin)", a plain member's gives "X". One list comparison then checks the
        // count, the names and the rights together.
        names << company.name + (company.isAdmin ? QStringLiteral(" (admin)") : QString());
    }
    return names;
}

// Returns the dashboard once both its data and its branding are loaded, or null when the window
// shows something else or a wait runs out. Callers assert on the result before using it. Call it
// again after navigation instead of keeping an old pointer.
DashboardScreen* dashboardOf(AccountApp& running) {
    auto* shell = running.current<HomeShell>();
    // The home tab's content is waited for because the shell can be current before that content
    // exists. The null test stands first, so the lambda is not run without a shell.
    if (shell == nullptr || !test::waitUntil([&] { return shell->content(NavTab::home) != nullptr; })) {
        return nullptr;
    }
    auto* screen = qobject_cast<DashboardScreen*>(shell->content(NavTab::home));
    if (screen == nullptr ||
        !test::waitUntil([&] { return screen->isLoaded() && screen->isBrandLoaded(); })) {
        return nullptr;
    }
    return screen;
}

bool bannerReads(DashboardScreen* screen, const QString& text) {
    // Polls for up to 30 seconds, since the banner settles only after work with the server. It
    // returns false on a timeout, and the callers then print the text that was really there.
    return test::waitUntil([&] { return screen->syncBannerText()->text() == text; }, 30000);
}

void shoot(AccountApp& running, const QString& name) {
    // Handling one batch of events can post new ones, such as a layout followed by a repaint.
    // Several passes let these follow-ups finish before the picture is taken.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), QStringLiteral("join_road_") + name);
}

// Follows the direct way: join screen, company editor opened for an organisation, save, dashboard.
// The server's list is read before the editor, with the editor open and after the save, which pins
// the creation to the save.
TEST(JoinRoad, TheJoinScreensNewCompanyBecomesTheAccountsOrganisationAndEveryStepSaysSo) {
    AccountApp running;
    JoinCompanyScreen* join = test::signInToJoin(running, kEmail, kPassword);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->intro()->text(), kJoinIntro);
    EXPECT_EQ(serverOrganisations(running), QStringList());
    shoot(running, QStringLiteral("1_join"));

    click(join->createCompanyButton());
    // The query part of the route is what sets this editor apart from the one opened in the
    // settings: with it, the editor shows organisationIntro and its save ties the account.
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/companies/new?organisation=1")));
    auto* editor = running.current<CompanyEditScreen>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    // Fatal, because the next check reads through this pointer, and the label is null when the
    // editor is opened without the organisation parameter.
    ASSERT_NE(editor->organisationIntro(), nullptr);
    EXPECT_EQ(
        editor->organisationIntro()->text(),
        QStringLiteral("Компания, которую вы здесь сохраните, станет организацией вашей учётной записи на "
                       "сервере: вы будете её администратором и сможете пригласить сотрудников."));
    EXPECT_EQ(serverOrganisations(running), QStringList());  // opening the editor makes nothing
    enter(editor->field(QStringLiteral("name")), kCompany);
    shoot(running, QStringLiteral("2_company"));

    click(editor->saveButton());
    // The save has to reach the server before the window moves on, hence the 30 second limit. The
    // server query below relies on that order: by the time the dashboard is shown the organisation
    // must exist.
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard"), 30000));
    EXPECT_TRUE(running.waitForSnack(
        QStringLiteral("«ООО Рога и Копыта» теперь организация вашей учётной записи на сервере: документы "
                       "синхронизируются с ней.")))
        << running.snackText().toStdString();
    EXPECT_EQ(serverOrganisations(running), QStringList{kCompany + QStringLiteral(" (admin)")});
    const std::optional<CompanyProfile> profile = running.repos().companies().chosen();
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->name, kCompany);
    EXPECT_EQ(profile->orgId, running.config().orgId());
    // The comparison above would also hold if both sides were empty, so this line proves that an
    // organisation id was really stored.
    EXPECT_TRUE(running.config().orgId().has_value());
    DashboardScreen* dashboard = dashboardOf(running);
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(bannerReads(dashboard, kAllSynced)) << dashboard->syncBannerText()->text().toStdString();
    shoot(running, QStringLiteral("3_dashboard"));
}

// Follows the other way: the user goes on without an organisation, saves a company in the
// settings, works, signs out and in, and only then makes the company active. Until that last step
// the server must hold no organisation for the account.
TEST(JoinRoad, ACompanySavedInTheSettingsStaysHereUntilMadeActiveAndTheScreensSaySo) {
    AccountApp running;
    JoinCompanyScreen* join = test::signInToJoin(running, kEmail, kPassword);
    ASSERT_NE(join, nullptr);
    click(join->continueButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    DashboardScreen* dashboard = dashboardOf(running);
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(
        bannerReads(dashboard, QStringLiteral("Локальный режим: учётная запись не связана с "
                                              "организацией, документы остаются только на этом устройстве.")))
        << dashboard->syncBannerText()->text().toStdString();

    // A company saved in the settings (not made active) stays on this device, and the dashboard says how it
    // becomes the organisation.
    running.router().push(QStringLiteral("/settings/companies/new"));
    auto* editor = running.current<CompanyEditScreen>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    // This route has no organisation parameter, so the editor makes no promise about the server,
    // and the save returns to the company list instead of the dashboard.
    EXPECT_EQ(editor->organisationIntro(), nullptr);
    enter(editor->field(QStringLiteral("name")), kCompany);
    click(editor->saveButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/companies")));
    running.router().go(QStringLiteral("/dashboard"));
    // Fetched anew after the navigation, because the earlier pointer belongs to a dashboard that
    // may have been replaced. The wait inside also makes sure that the saved company has been
    // loaded.
    dashboard = dashboardOf(running);
    ASSERT_NE(dashboard, nullptr);
    const QString onlyHere = QStringLiteral(
        "Локальный режим: компания «ООО Рога и Копыта» есть только на этом устройстве. Чтобы она стала "
        "организацией вашей учётной записи на сервере, откройте её в настройках и нажмите «Сделать "
        "активной».");
    EXPECT_TRUE(bannerReads(dashboard, onlyHere)) << dashboard->syncBannerText()->text().toStdString();
    shoot(running, QStringLiteral("4_saved_only_here"));

    // The first document and the sync that follows it make no organisation behind the user's back.
    running.repos().documentCreation().create(DocumentType::inspectionAct);
    // The sync is started by hand and waited for to its end. Without the wait, the zero request
    // count below could simply mean that the sync had not run yet.
    const QFuture<SyncSummary> sync = running.repos().syncController().syncNow();
    ASSERT_TRUE(test::waitForFuture(sync, 30000));
    // Two independent views: no creating request was sent, and the server's own list is still
    // empty.
    EXPECT_EQ(running.requestCount("POST /auth/companies"), 0);
    EXPECT_EQ(serverOrganisations(running), QStringList());
    EXPECT_TRUE(bannerReads(dashboard, onlyHere)) << dashboard->syncBannerText()->text().toStdString();

    // A sign-out says how many changes wait on the device and what becomes of them (the company typed
    // here is this account's work like the document); the same account signs in again to the join screen.
    const qint64 waiting =
        running.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")).toInt64();
    ASSERT_GT(waiting, 0);
    running.router().go(QStringLiteral("/auth/join"));
    join = running.current<JoinCompanyScreen>();
    ASSERT_NE(join, nullptr);
    click(join->signOutButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    EXPECT_TRUE(running.waitForSnack(
        QStringLiteral(
            "Выход выполнен. На устройстве ждут отправки изменений: %1. Они остаются здесь и уйдут на "
            "сервер, когда вы снова войдёте; другой учётной записи, чтобы войти здесь, придётся сначала "
            "отложить их в файл — вы вернёте его при следующем входе.")
            .arg(waiting)))
        << running.snackText().toStdString();
    shoot(running, QStringLiteral("5_signed_out"));
    auto* welcome = running.current<AccountWelcomeScreen>();
    ASSERT_NE(welcome, nullptr);
    enter(welcome->emailField(), kEmail);
    enter(welcome->passwordField(), kPassword);
    click(welcome->signInButton());
    // The new sign-in leads to the join screen and not to the dashboard, which shows that the
    // account is still without an organisation after the local work.
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join")));

    // «Сделать активной» on the company, opened over the join screen, makes the organisation; back on the
    // join screen, it no longer says the account has none.
    join = running.current<JoinCompanyScreen>();
    ASSERT_NE(join, nullptr);
    // Only one company was saved on this device, so the first in the list is the one to open.
    const QString companyId = running.repos().companies().list().front().id;
    // Pushed and not gone to, so the join screen stays beneath the editor and the pop below comes
    // back to it. That return is what the last checks are about.
    running.router().push(QStringLiteral("/settings/companies/%1/edit").arg(companyId));
    editor = running.current<CompanyEditScreen>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    click(editor->makeActiveButton());
    ASSERT_TRUE(test::waitUntil([&] { return running.config().orgId().has_value(); }, 30000));
    EXPECT_EQ(serverOrganisations(running), QStringList{kCompany + QStringLiteral(" (admin)")});
    // The organisation id can be stored while the editor is still finishing its work, so the test
    // also waits for the editor to be idle before it leaves the screen.
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isBusy(); }, 30000));
    running.router().pop();
    join = running.current<JoinCompanyScreen>();
    ASSERT_NE(join, nullptr);
    // The screen learns of the tie some time after it is shown again. Once showsTied holds, the
    // texts below can be compared without further waiting.
    EXPECT_TRUE(test::waitUntil([&] { return join->showsTied(); }));
    EXPECT_EQ(join->intro()->text(),
              QStringLiteral(
                  "Учётная запись теперь связана с организацией на сервере: документы синхронизируются с "
                  "ней."));
    EXPECT_EQ(join->continueButton()->text(), QStringLiteral("На главный экран"));
    shoot(running, QStringLiteral("6_join_after_make_active"));
}

// Another account's organisation already holds the INN that is typed here. The save must keep the
// company on the device, create nothing on the server and send the user to the join screen, in
// both languages.
TEST(JoinRoad, ACompanyWhoseInnTheServerHoldsLeadsToJoiningItNotToMakingItActiveAgain) {
    // Each row holds the language, the snack expected after the save and the banner expected later
    // on the dashboard. The two texts differ, because on the dashboard the user has to sign in
    // again to reach the join choices.
    const struct {
        bool english;
        QString snack;
        QString banner;
    } cases[] = {
        {false,
         QStringLiteral("Компания «ООО Рога и Копыта» сохранена только на этом устройстве: компания с таким ИНН "
                        "уже есть на сервере, второй раз её не создать. Чтобы работать в этой компании, "
                        "подключитесь к ней: «Есть код приглашения» или «Знаю ИНН компании»."),
         QStringLiteral("Локальный режим: компания «ООО Рога и Копыта» есть только на этом устройстве, а компания "
                        "с её ИНН уже есть на сервере. Чтобы синхронизироваться с ней, подключитесь к ней: "
                        "войдите заново и выберите «Есть код приглашения» или «Знаю ИНН компании».")},
        {true,
         QStringLiteral("The company “ООО Рога и Копыта” is saved on this device only: the server already holds a "
                        "company with this INN, so it cannot be made a second time. To work in that company, "
                        "join it: “I have an invitation code” or “I know the company's INN”."),
         QStringLiteral("Local mode: the company “ООО Рога и Копыта” exists on this device only, and the server "
                        "already holds a company with its INN. To sync with that company, join it: sign in "
                        "again and choose “I have an invitation code” or “I know the company's INN”.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english ? "English" : "Russian");
        // A fresh application for each language, so the second pass does not meet the account, the
        // company or the organisation left by the first.
        AccountApp running;
        running.setEnglish(c.english);
        running.makeOrganisation(QStringLiteral("ООО Другая"), QStringLiteral("other@example.ru"),
                                 QStringLiteral("1234567894"));
        JoinCompanyScreen* join = test::signInToJoin(running, kEmail, kPassword);
        ASSERT_NE(join, nullptr);
        click(join->createCompanyButton());
        ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/companies/new?organisation=1")));
        auto* editor = running.current<CompanyEditScreen>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
        enter(editor->field(QStringLiteral("name")), kCompany);
        // The same digits as the organisation made above, which is what causes the refusal. The
        // names differ, so the clash comes from the INN alone.
        enter(editor->field(QStringLiteral("inn")), QStringLiteral("1234567894"));
        click(editor->saveButton());

        // The snack names the join screen's two ways in, and the join screen, where they are, is shown.
        ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/join"), 30000)) << running.location().toStdString();
        EXPECT_TRUE(running.waitForSnack(c.snack)) << running.snackText().toStdString();
        // The company was saved locally, yet no organisation id may be stored: a tie here would
        // mark the device as synchronising with an organisation the user has not joined.
        EXPECT_FALSE(running.config().orgId().has_value());
        EXPECT_EQ(serverOrganisations(running), QStringList());
        // Making the company active would meet the same taken INN, so the advice must not appear.
        // Both languages are searched in each pass, which also catches a text left in the wrong
        // language.
        EXPECT_FALSE(running.snackText().contains(QStringLiteral("Сделать активной")));
        EXPECT_FALSE(running.snackText().contains(QStringLiteral("Make active")));

        running.router().go(QStringLiteral("/dashboard"));
        DashboardScreen* dashboard = dashboardOf(running);
        ASSERT_NE(dashboard, nullptr);
        EXPECT_TRUE(bannerReads(dashboard, c.banner)) << dashboard->syncBannerText()->text().toStdString();
        shoot(running, QStringLiteral("7_inn_taken_") + (c.english ? QStringLiteral("en") : QStringLiteral("ru")));
    }
}

}  // namespace
}  // namespace tobrin
