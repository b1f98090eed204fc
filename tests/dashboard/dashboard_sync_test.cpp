// The dashboard and the sync: unsent documents in the banner, and the screen following pulled rows, finished
// syncs and the active company without a refresh by hand.

#include <gtest/gtest.h>

#include <QLabel>

#include "core/navigation/home_shell.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/presentation/company_sync_readiness.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "loss_rows.h"
#include "platform/widgets/elided_label.h"
#include "accounts/accounts_fixture.h"
#include "support/screenshot.h"
#include "sync_engine/sync_engine_fixture.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

namespace {

DashboardScreen* dashboardOf(test::WorkflowApp& running) {
    running.router().go(QStringLiteral("/dashboard"));
    auto* shell = running.current<HomeShell>();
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

// A picture of the window once what was just built there is laid out.
void shoot(test::WorkflowApp& running, const QString& name) {
    running.settle();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), name);
}

bool bannerReads(DashboardScreen* screen, const QString& text) {
    return test::waitUntil([&] { return screen->syncBannerText()->text() == text; }, 30000);
}

// The application signed in to the local sync server with an active profile of its organisation.
struct SignedInApp : test::WorkflowApp {
    SignedInApp() {
        setEnglish(true);
        account = server.registerOrganisation("ООО Север", "admin@example.org");
        test::signInTo(repos(), host, server, account);
        CompanyProfileDraft profile;
        profile.name = QStringLiteral("ООО Север");
        profile.makeActive = true;
        repos().companies().save(profile);
    }
    bool syncNow() {
        QFuture<SyncSummary> run = repos().syncController().syncNow();
        return test::waitForFuture(run, 60000) && run.resultCount() == 1;
    }

    test::LocalSyncServer server;
    test::LocalSyncServer::Account account;
};

}  // namespace

TEST(DashboardSync, TheBannerCountsUnsentDocumentsShowsAFailedSyncAndIsAllSyncedAgainAfterASync) {
    SignedInApp running;
    // The start's automatic sync ran before the company profile existed: a sync that works clears it.
    ASSERT_TRUE(running.syncNow());
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    screen->reload();
    EXPECT_TRUE(bannerReads(screen, "Waiting for sync: 1")) << screen->syncBannerText()->text().toStdString();

    // The sync ends and the banner follows by itself.
    ASSERT_TRUE(running.syncNow());
    EXPECT_TRUE(bannerReads(screen, "All documents synced"));

    // An edit made while the server cannot be reached waits; a child's edit counts for its document.
    running.server.stop();
    running.documents().autosave(id, {{"conclusion", QStringLiteral("Годен")}});
    screen->reload();
    EXPECT_TRUE(bannerReads(screen, "Waiting for sync: 1"));
    EXPECT_FALSE(running.syncNow());
    // The failure stands in the banner with the sync's own message, not only in the settings.
    const std::optional<QString> failure = running.repos().syncController().state().error;
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(bannerReads(screen, QStringLiteral("Last sync failed: ") + *failure))
        << screen->syncBannerText()->text().toStdString();
    EXPECT_FALSE(failure->contains(running.account.password)) << failure->toStdString();
    test::saveScreenshot(running.app.get(), QStringLiteral("dashboard_sync_failed_en"));
    running.setEnglish(false);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(bannerReads(screen, QStringLiteral("Последняя синхронизация не удалась: ") + *failure))
        << screen->syncBannerText()->text().toStdString();
    test::saveScreenshot(running.app.get(), QStringLiteral("dashboard_sync_failed_ru"));
    running.setEnglish(true);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    running.server.restart();
    ASSERT_TRUE(running.syncNow());
    EXPECT_TRUE(bannerReads(screen, "All documents synced"));
}

// Whatever waits in the outbox keeps the banner from saying all is synced: a document counts once
// whichever of its rows wait, any other row once; a sync that sends them all makes it true again.
TEST(DashboardSync, TheBannerSaysSyncedOnlyWhenNothingWaits) {
    SignedInApp running;
    const QString client = running.repos().directories().save("clients", {{"name", QString("ООО Ромашка")}});
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(report, {{"client_id", client}});
    const QString gone = running.repos().documentCreation().create(DocumentType::inspectionAct);
    running.documents().autosave(gone, {{"conclusion", QString("Годен")}});
    ASSERT_TRUE(running.syncNow());
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    screen->reload();
    ASSERT_TRUE(bannerReads(screen, "All documents synced"))
        << screen->syncBannerText()->text().toStdString();

    struct Case {
        const char* name;
        std::function<void()> change;
        const char* banner;
    };
    const Case cases[] = {
        {"a client renamed",
         [&] {
             running.repos().directories().save("clients", {{"name", QString("ООО Ромашка-2")}}, client);
         },
         "Waiting for sync: 1"},
        {"a document deleted", [&] { running.documents().remove(gone); }, "Waiting for sync: 2"},
        {"a defect of the report added: the report counts once",
         [&] { running.repos().defects().save(report, "Течь", {}, {}, {}, {}, {}); }, "Waiting for sync: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        screen->reload();
        EXPECT_TRUE(bannerReads(screen, QString::fromUtf8(c.banner)))
            << screen->syncBannerText()->text().toStdString();
    }
    test::saveScreenshot(running.app.get(), QStringLiteral("dashboard_waiting_rows_en"));
    ASSERT_TRUE(running.syncNow());
    EXPECT_TRUE(bannerReads(screen, "All documents synced"))
        << screen->syncBannerText()->text().toStdString();
}

TEST(DashboardSync, ADeviceWithoutAnAccountHasNoFailedSyncAndSigningInDropsTheSignInHint) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::LocalSyncServer server;
    const test::LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncController& controller = running.repos().syncController();

    // A sync asked for before any account: the device lacks something, nothing failed.
    QFuture<SyncSummary> run = controller.syncNow();
    ASSERT_TRUE(test::waitForFuture(run, 60000));
    ASSERT_EQ(controller.state().phase, SyncPhase::error);
    ASSERT_TRUE(controller.state().setupNeeded);
    const std::optional<QString> signInHint = controller.state().error;
    ASSERT_TRUE(signInHint.has_value());
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(bannerReads(screen, "Local mode · offline")) << screen->syncBannerText()->text().toStdString();

    // Signed in, the hint to sign in is gone at once (the settings and the sync page show the state).
    // Without an active company nothing is sent yet: the device still works locally.
    QFuture<AuthSession> signIn = controller.signIn(server.baseUrl(), account.email, account.password);
    ASSERT_TRUE(test::waitForFuture(signIn, 60000));
    ASSERT_EQ(signIn.resultCount(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return controller.state().error != signInHint; }))
        << controller.state().error.value_or(QString()).toStdString();
    EXPECT_TRUE(bannerReads(screen, "Local mode · offline")) << screen->syncBannerText()->text().toStdString();

    // A real failure still stands in the banner.
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Север");
    profile.makeActive = true;
    running.repos().companies().save(profile);
    server.stop();
    run = controller.syncNow();
    ASSERT_TRUE(test::waitForFuture(run, 60000));
    ASSERT_EQ(controller.state().phase, SyncPhase::error);
    EXPECT_FALSE(controller.state().setupNeeded);
    EXPECT_TRUE(bannerReads(screen, QStringLiteral("Last sync failed: ") + controller.state().error.value_or(QString())))
        << screen->syncBannerText()->text().toStdString();
}

TEST(DashboardSync, RowsFromElsewhereAndAnotherActiveCompanyShowWithoutARefresh) {
    test::WorkflowApp running;
    running.setEnglish(true);
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->brandView()->shownText(), "Tobrin");

    // A document written here by a pull: clean, and announced by the local data revision.
    running.repos().documentCreation().create(DocumentType::defectReport);
    running.db()->execute("UPDATE documents SET dirty = 0, last_synced_at = '2026-03-01T10:00:00'");
    running.db()->execute("DELETE FROM sync_outbox");
    const int loads = screen->loadCount();
    running.repos().localDataRevision().bump();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    EXPECT_EQ(screen->counterValues().at(0)->text(), "1");
    EXPECT_EQ(screen->syncBannerText()->text(), "Local mode · offline");

    // Another profile made active by the companies screens: its name is the title at once.
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Юг");
    const QString south = running.repos().companies().save(profile);
    running.repos().companies().setActive(south);
    startSyncReadinessCheck(running.repos());
    EXPECT_TRUE(
        test::waitUntil([&] { return screen->brandView()->shownText() == QStringLiteral("ООО Юг"); }));
}

namespace {

qint64 unseenLosses(test::WorkflowApp& running, const QString& documentId = QString()) {
    return static_cast<qint64>(running.db()->withLease([&](SqlSession& session) {
        return SyncLostFieldLog::unseen(session, documentId).size();
    }));
}

}  // namespace

TEST(DashboardSync, AFieldLostToAnotherDeviceStaysNamedAfterTheNextSyncUntilOpenedOrDismissed) {
    SignedInApp running;
    ASSERT_TRUE(running.syncNow());
    test::SyncDevice other;
    other.signIn(running.server, running.account);
    // Two documents both devices know.
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    const QString act = running.repos().documentCreation().create(DocumentType::inspectionAct);
    ASSERT_TRUE(running.syncNow());
    other.syncNow();
    const QString reportNumber = running.column(report, "document_number").toText();
    const QString actNumber = running.column(act, "document_number").toText();

    // Both change the conclusions; the other device's sync comes first, so the values here give way.
    for (const QString& id : {report, act}) {
        ASSERT_TRUE(running.documents().autosave(id, {{"conclusion", QStringLiteral("Вывод здесь")}}));
        ASSERT_TRUE(other.repos().documents().autosave(id, {{"conclusion", QStringLiteral("Вывод там")}}));
    }
    other.syncNow();
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(running.syncNow());
    ASSERT_EQ(running.column(report, "conclusion").toText(), QStringLiteral("Вывод там"));
    // Each field as the document's editor labels it.
    const QStringList named{reportNumber + " — Conclusion", actNumber + " — General conclusion"};
    ASSERT_LT(reportNumber, actNumber);  // the order the texts sort in
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == named; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    EXPECT_TRUE(bannerReads(screen, "All documents synced"));
    shoot(running, QStringLiteral("dashboard_lost_fields_en"));
    running.setEnglish(false);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(test::waitUntil([&] {
        return test::lossTexts(screen) == QStringList{reportNumber + " — Заключение", actNumber + " — Общий вывод"};
    })) << test::lossTexts(screen).join(" | ").toStdString();
    shoot(running, QStringLiteral("dashboard_lost_fields_ru"));
    running.setEnglish(true);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);

    // The next sync names nothing new, and the losses stay until the user has seen them: showing them
    // wrote nothing.
    const int loads = screen->loadCount();
    ASSERT_TRUE(running.syncNow());
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads && screen->isLoaded(); }));
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == named; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    EXPECT_EQ(unseenLosses(running), 2);

    // Dismissed: that document's loss is seen, the other one stays.
    test::LossRow row = test::lossRowOf(screen, reportNumber);
    ASSERT_NE(row.dismiss, nullptr);
    row.dismiss->click();
    EXPECT_TRUE(test::waitUntil([&] { return unseenLosses(running, report) == 0; }));
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == QStringList{named.back()}; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    EXPECT_EQ(unseenLosses(running, act), 1);

    // Opened from the list: the document's preview. The text that gave way there stays listed with its
    // loss (to be copied or put back) until it is dismissed.
    row = test::lossRowOf(screen, actNumber);
    ASSERT_NE(row.open, nullptr);
    row.open->click();
    EXPECT_TRUE(test::waitUntil([&] {
        return running.router().currentLocation().startsWith("/documents/" + act + "/preview");
    })) << running.router().currentLocation().toStdString();
    running.settle();
    EXPECT_EQ(unseenLosses(running), 1);
    running.router().pop();
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == QStringList{named.back()}; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    row = test::lossRowOf(screen, actNumber);
    ASSERT_NE(row.dismiss, nullptr);
    row.dismiss->click();
    EXPECT_TRUE(test::waitUntil([&] { return unseenLosses(running) == 0; }));
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen).isEmpty(); }));
}

TEST(DashboardSync, ALossOfAClientOrTheCompanyNamesItsKindItsNameAndTheFieldAsItsScreenDoes) {
    SignedInApp running;
    ASSERT_TRUE(running.syncNow());
    DirectoryRepository& directories = running.repos().directories();
    const QString company = running.repos().companies().active().value().id;
    const QString firm = directories.save("clients", {{"name", QString("ООО Ромашка")}});
    const QString person = directories.save(
        "clients", {{"client_type", QString("private_person")}, {"name", QString("Иванов И.")}});
    ASSERT_TRUE(running.syncNow());
    test::SyncDevice other;
    other.signIn(running.server, running.account);
    other.syncNow();

    // Both devices change the same fields; the other device's sync comes first, so the values here give way.
    directories.save("clients", {{"name", QString("ООО Ромашка")}, {"phone", QString("+7 900 000-00-01")}}, firm);
    other.repos().directories().save(
        "clients", {{"name", QString("ООО Ромашка")}, {"phone", QString("+7 900 000-00-02")}}, firm);
    directories.save("clients", {{"client_type", QString("private_person")}, {"name", QString("Иванов Иван И.")}},
                     person);
    other.repos().directories().save(
        "clients", {{"client_type", QString("private_person")}, {"name", QString("Иванов Иван")}}, person);
    CompanyProfileDraft here;
    here.id = company;
    here.name = QStringLiteral("ООО Север");
    here.address = QStringLiteral("Мурманск, ул. Ленина, 1");
    running.repos().companies().save(here);
    CompanyProfileDraft there = here;
    there.address = QStringLiteral("Мурманск, ул. Ленина, 2");
    other.repos().companies().save(there);
    other.syncNow();
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(running.syncNow());
    ASSERT_EQ(running.db()->queryValue("SELECT name FROM clients WHERE id = ?", {person}).toText(), "Иванов Иван");

    // Named by kind and name (the name it has now), each field by the label of its editor, in both languages.
    const QStringList english{"Client “Иванов Иван” — Full name", "Client “ООО Ромашка” — Phone",
                              "Company “ООО Север” — Address"};
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == english; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    const QList<test::LossRow> rows = test::lossRows(screen);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const test::LossRow& row) {
        return !row.text.contains("clients.") && !row.text.contains("companies.") && !row.text.contains("document");
    }));
    running.setEnglish(false);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    const QStringList russian{"Клиент «Иванов Иван» — ФИО", "Клиент «ООО Ромашка» — Телефон",
                              "Компания «ООО Север» — Адрес"};
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == russian; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    shoot(running, QStringLiteral("dashboard_lost_rows_ru"));
}

// An employee of the organisation made its manager (a manager's invitation taken by the same account)
// sees every report of the organisation on the dashboard and in the history right after the sync: the
// rows its former role was not shown come too.
TEST(DashboardSync, AnEmployeeMadeAManagerSeesEveryReportOfTheOrganisationAfterTheSync) {
    test::LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    test::SyncDevice office;
    office.signIn(server, admin);
    QStringList reports;
    for (int i = 0; i < 4; ++i) {
        reports << office.repos().documentCreation().create(DocumentType::defectReport);
        ASSERT_TRUE(office.repos().documents().autosave(reports.back(), {{"conclusion", QString("Вывод %1").arg(i)}}));
    }
    // ... and a client after them, which every member sees.
    office.repos().directories().save("clients", {{"name", QString("ООО Ромашка")}});
    office.syncNow();

    test::WorkflowApp running;
    running.setEnglish(true);
    SyncService& sync = running.repos().syncService();
    sync.setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                     std::chrono::milliseconds(2000)});
    SyncController& controller = running.repos().syncController();
    const SignupResponse signup = test::await(sync.signup(QStringLiteral("worker@example.org"), server.baseUrl()));
    ASSERT_TRUE(signup.tempPassword.has_value());
    test::await(sync.signIn(server.baseUrl(), QStringLiteral("device"), QStringLiteral("worker@example.org"),
                            *signup.tempPassword));
    test::await(sync.changePassword(QStringLiteral("worker-pass-1")));
    const auto idle = [&] {
        return test::waitUntil([&] { return controller.state().phase != SyncPhase::syncing; }, 30000);
    };
    test::await(controller.joinByInvite(server.invite(QStringLiteral("ООО Север"))));
    ASSERT_TRUE(idle());
    test::await(controller.syncNow());
    EXPECT_EQ(running.db()->queryValue("SELECT COUNT(*) FROM documents").toInt64(), 0)
        << "an employee sees the reports of others nowhere";
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->recentCards().isEmpty());

    // Made a manager: the sync that follows brings the organisation's reports.
    const int loads = screen->loadCount();
    test::await(controller.joinByInvite(server.invite(QStringLiteral("ООО Север"), true)));
    ASSERT_TRUE(idle());
    test::await(controller.syncNow());
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads && screen->isLoaded(); }));
    const auto shownOnDashboard = [&] {
        QStringList ids;
        for (const DocumentHistoryItem& item : screen->data().recent) {
            ids << item.record.id;
        }
        ids.sort();
        return ids;
    };
    QStringList expected = reports;
    expected.sort();
    EXPECT_TRUE(test::waitUntil([&] { return shownOnDashboard() == expected && screen->recentCards().size() == 4; }))
        << shownOnDashboard().join(", ").toStdString() << " held "
        << running.db()->queryValue("SELECT COUNT(*) FROM documents").toInt64() << " of "
        << expected.join(", ").toStdString() << " cursor " << running.repos().syncConfigStore().cursor()
        << " manager " << running.repos().syncConfigStore().isManager();
    EXPECT_EQ(screen->recentEmpty(), nullptr);
    auto* history = running.open<DocumentsHistoryScreen>("/documents/history");
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return history->isLoaded() && history->model()->rowCount() == 4; }));
}

TEST(DashboardSync, TheBannerSaysOneStateLocalSyncingOrSyncedNeverSyncedWhileLocal) {
    {
        // Without an organisation: local mode, with no claim that anything is synchronised.
        test::WorkflowApp running;
        running.setEnglish(true);
        DashboardScreen* screen = dashboardOf(running);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->syncBannerText()->text(), "Local mode · offline");
        EXPECT_FALSE(screen->offlineLabel()->isVisible());
        shoot(running, QStringLiteral("dashboard_local_en"));
        running.repos().documentCreation().create(DocumentType::defectReport);
        screen->reload();
        EXPECT_TRUE(bannerReads(screen, "Waiting for sync: 1"));
        EXPECT_TRUE(screen->offlineLabel()->isVisible());
        shoot(running, QStringLiteral("dashboard_local_waiting_en"));
        running.setEnglish(false);
        screen = dashboardOf(running);
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(bannerReads(screen, "Ожидают синхронизации: 1"));
        EXPECT_EQ(screen->offlineLabel()->text(), "Локальный режим · offline");
        shoot(running, QStringLiteral("dashboard_local_waiting_ru"));
    }

    // Signed in: a running sync says so (never "waiting" with "offline"), and so does the time until the
    // counts after it are read; then one true state, without the offline note.
    SignedInApp running;
    ASSERT_TRUE(running.syncNow());
    running.repos().documentCreation().create(DocumentType::defectReport);
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    screen->reload();
    ASSERT_TRUE(bannerReads(screen, "Waiting for sync: 1"));
    EXPECT_FALSE(screen->offlineLabel()->isVisible());
    QStringList seen;
    const QMetaObject::Connection watch = QObject::connect(
        &running.repos().syncController(), &SyncController::stateChanged, screen, [&](const SyncState& state) {
            seen << QStringLiteral("%1: %2 %3")
                        .arg(state.phase == SyncPhase::syncing ? "syncing" : "ended",
                             screen->syncBannerText()->text(),
                             screen->offlineLabel()->isVisible() ? "(offline)" : "");
        });
    ASSERT_TRUE(running.syncNow());
    QObject::disconnect(watch);
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.front(), "syncing: Syncing… ");
    EXPECT_EQ(seen.back(), "ended: Syncing… ") << seen.join(" | ").toStdString();
    EXPECT_TRUE(bannerReads(screen, "All documents synced"));
    EXPECT_FALSE(screen->offlineLabel()->isVisible());
    shoot(running, QStringLiteral("dashboard_all_synced_en"));
}

namespace {

// A member who joined the administrator's organisation by invitation.
test::LocalSyncServer::Account joinedEmployee(test::LocalSyncServer& server, const QString& orgId) {
    SyncApiClient client(server.baseUrl());
    const QString email = QStringLiteral("employee@example.org");
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

}  // namespace

TEST(DashboardSync, ChangesHeldForAnotherAuthorAreCountedAndNeverAllSynced) {
    test::LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    const auto employee = joinedEmployee(server, admin.orgId);
    // The administrator's report reaches the server.
    test::SyncDevice a;
    a.signIn(server, admin);
    const QString report = a.repos().documentCreation().create(DocumentType::defectReport);
    a.syncNow();

    // The employee's device: a copy of it arrives as a peer exchange gives it, and the employee edits it.
    test::WorkflowApp running;
    running.setEnglish(true);
    test::signInTo(running.repos(), running.host, server, employee);
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Север");
    profile.makeActive = true;
    running.repos().companies().save(profile);
    const SqlRow row = *a.db()->queryOne("SELECT * FROM documents WHERE id = ?", {report});
    const ChangeRecorder recorder(running.clock);
    running.db()->transaction([&](Transaction& transaction) {
        QStringList names;
        QStringList marks;
        SqlParams params;
        for (const QString& column : row.columnNames()) {
            if (column != QLatin1String("server_rev") && column != QLatin1String("pdf_path")) {
                names << column;
                marks << QStringLiteral("?");
                params.push_back(row.value(column));
            }
        }
        transaction.execute(
            QStringLiteral("INSERT INTO documents (%1) VALUES (%2)").arg(names.join(u","), marks.join(u",")),
            params);
        recorder.queuePending(transaction, QStringLiteral("documents"), report, false);
    });
    ASSERT_TRUE(running.documents().autosave(report, {{"conclusion", QStringLiteral("Правка сотрудника")}}));
    QFuture<SyncSummary> run = running.repos().syncController().syncNow();
    ASSERT_TRUE(test::waitForFuture(run, 60000));
    ASSERT_EQ(run.resultCount(), 1);
    ASSERT_GE(run.result().heldForAnotherAuthor, 1);

    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    screen->reload();
    const QString held = QStringLiteral("Not sent — kept for another author: %1").arg(run.result().heldForAnotherAuthor);
    // The document whose change is held does not wait: it cannot go from here.
    EXPECT_TRUE(test::waitUntil([&] { return screen->syncBannerText()->text() == held; }))
        << screen->syncBannerText()->text().toStdString();
    EXPECT_NE(screen->syncBannerText()->text(), "All documents synced");
    EXPECT_FALSE(screen->offlineLabel()->isVisible());
    EXPECT_TRUE(screen->syncBannerText()->toolTip().startsWith("Changes the server keeps for another author"))
        << screen->syncBannerText()->toolTip().toStdString();
    shoot(running, QStringLiteral("dashboard_held_en"));
    // A new document waits too: the held changes stay named under it.
    running.repos().documentCreation().create(DocumentType::defectReport);
    screen->reload();
    EXPECT_TRUE(test::waitUntil([&] {
        const QStringList lines = screen->syncBannerText()->text().split(QLatin1Char('\n'));
        return lines.size() == 2 && lines[0].startsWith("Waiting for sync: ") && lines[1] == held;
    })) << screen->syncBannerText()->text().toStdString();
    running.setEnglish(false);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    const QString heldRu =
        QStringLiteral("Не отправлено — закреплено за другим автором: %1").arg(run.result().heldForAnotherAuthor);
    EXPECT_TRUE(test::waitUntil([&] {
        return screen->syncBannerText()->text().endsWith(QLatin1Char('\n') + heldRu);
    })) << screen->syncBannerText()->text().toStdString();
    shoot(running, QStringLiteral("dashboard_held_ru"));
}
