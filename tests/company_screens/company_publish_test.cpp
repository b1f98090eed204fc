#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "accounts/accounts_fixture.h"
#include "company_app.h"
#include "core/l10n/app_localizations.h"
#include "core/storage/content_hash.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/widgets/spinner_button.h"
#include "support/local_sync_server.h"
#include "support/screenshot.h"
#include "sync_engine/sync_engine_fixture.h"

using namespace tobrin;

namespace {

// The editor of a device signed in to the local sync server as a member of one organisation.
struct SignedInCompanyApp : test::CompanyApp {
    SignedInCompanyApp() {
        // Only the requests of the company screens count: no automatic sync joins in.
        repos().autoSyncCoordinator().dispose();
        admin = server.registerOrganisation("ООО Ромашка", "admin@romashka.example");
        test::signInTo(repos(), host, server, admin);
        server.clearRequests();
    }
    CompanySummary serverCompany() const {
        return SyncApiClient(server.baseUrl(), admin.token).accountInfo().companies.value(0);
    }
    // Types the profile and picks a 1600 x 500 logo, then saves.
    void editAndPickLogo(CompanyEditScreen* screen) {
        type(screen, "name", "ООО Ромашка-Сервис");
        type(screen, "inn", "7707083893");
        type(screen, "website", "romashka.example");
        panelAnswers({bytesFile("logo.png", test::encodeImage(test::logoImage(1600, 500), "png"))});
        EXPECT_TRUE(press(screen, screen->logoButton()));
    }

    test::LocalSyncServer server;
    test::LocalSyncServer::Account admin;
};

const QString kProfileNotSent =
    "Компания сохранена на устройстве, но не отправлена на сервер — попробуйте синхронизацию позже.";
const QString kLogoNotSent =
    "Логотип сохранён на устройстве, но не отправлен на сервер — попробуйте синхронизацию позже.";

}  // namespace

TEST(CompanyPublishing, AnAdministratorsSavesOfTheActiveProfileReachTheServer) {
    SignedInCompanyApp running;
    running.repos().syncConfigStore().setIsAdmin(true);
    const QString active = running.addCompany("ООО Ромашка", std::nullopt, std::nullopt, true);
    CompanyEditScreen* screen = running.openEditor(active);
    ASSERT_NE(screen, nullptr);
    running.editAndPickLogo(screen);
    const CompanySummary company = running.serverCompany();
    EXPECT_EQ(company.name, "ООО Ромашка-Сервис");
    EXPECT_EQ(company.inn, QString("7707083893"));
    EXPECT_EQ(company.website, QString("romashka.example"));
    const CompanyProfile profile = *running.repos().companies().byId(*screen->companyId());
    const QString hash = *sha256OfFile(*profile.logoOriginalPath);
    EXPECT_EQ(company.logoContentHash, hash);
    EXPECT_EQ(running.repos().syncConfigStore().logoContentHash(), hash);
    EXPECT_EQ(test::requestsOf(running.server, "PUT /blobs/{hash}"), 1);
    EXPECT_EQ(running.snackText(), "");

    ASSERT_TRUE(running.press(screen, screen->deleteLogoButton()));
    EXPECT_EQ(running.serverCompany().logoContentHash, std::nullopt);
    EXPECT_EQ(running.repos().syncConfigStore().logoContentHash(), std::nullopt);
}

TEST(CompanyPublishing, AMemberWhoIsNoAdministratorMakesNoServerCall) {
    SignedInCompanyApp running;
    CompanyEditScreen* screen = running.openEditor();
    ASSERT_NE(screen, nullptr);
    running.editAndPickLogo(screen);
    ASSERT_TRUE(screen->companyId().has_value());
    ASSERT_TRUE(running.press(screen, screen->deleteLogoButton()));
    EXPECT_EQ(running.server.requests().size(), 0u);
    EXPECT_EQ(running.snackText(), "");
    EXPECT_EQ(running.repos().companies().byId(*screen->companyId())->name, "ООО Ромашка-Сервис");
}

TEST(CompanyPublishing, AServerFailureLeavesTheLocalSaveAndSaysSo) {
    SignedInCompanyApp running;
    running.repos().syncConfigStore().setIsAdmin(true);
    running.server.addFault({.route = "POST /auth/company/profile", .status = 503, .body = "busy"});
    running.server.addFault({.route = "POST /auth/company/logo", .status = 503, .body = "busy"});
    CompanyEditScreen* screen =
        running.openEditor(running.addCompany("ООО Ромашка", std::nullopt, std::nullopt, true));
    ASSERT_NE(screen, nullptr);
    running.type(screen, "name", "ООО Ромашка-Сервис");
    ASSERT_TRUE(running.press(screen, screen->makeActiveButton()));
    EXPECT_EQ(running.snackText(), kProfileNotSent);
    EXPECT_TRUE(running.repos().companies().byId(*screen->companyId())->isActive);

    running.editAndPickLogo(screen);
    EXPECT_EQ(running.snackText(), kLogoNotSent);
    const CompanyProfile profile = *running.repos().companies().byId(*screen->companyId());
    EXPECT_TRUE(QFileInfo(profile.logoOriginalPath.value_or(QString())).isFile());
    EXPECT_EQ(running.repos().syncConfigStore().logoContentHash(), std::nullopt);  // still pending
}

TEST(CompanyPublishing, AnotherProfileThanTheActiveOneStaysOnThisDevice) {
    SignedInCompanyApp running;
    running.repos().syncConfigStore().setIsAdmin(true);
    const CompanySummary before = running.serverCompany();
    running.addCompany("ООО Ромашка", std::nullopt, std::nullopt, true);
    const QString second = running.addCompany("ИП Васильков");
    const auto serverCalls = [&] {
        return test::requestsOf(running.server, "POST /auth/company/profile") +
               test::requestsOf(running.server, "POST /auth/company/logo") +
               test::requestsOf(running.server, "POST /auth/company/logo/delete") +
               test::requestsOf(running.server, "PUT /blobs/{hash}");
    };

    // A new profile, then the second one: edits, a logo, its removal, and making it active.
    CompanyEditScreen* fresh = running.openEditor();
    ASSERT_NE(fresh, nullptr);
    running.editAndPickLogo(fresh);
    CompanyEditScreen* screen = running.openEditor(second);
    ASSERT_NE(screen, nullptr);
    running.editAndPickLogo(screen);
    ASSERT_TRUE(running.press(screen, screen->deleteLogoButton()));
    ASSERT_TRUE(running.press(screen, screen->makeActiveButton()));
    EXPECT_EQ(serverCalls(), 0);
    EXPECT_EQ(running.snackText(), "");
    const CompanySummary after = running.serverCompany();
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.inn, before.inn);
    EXPECT_EQ(after.website, before.website);
    EXPECT_EQ(after.logoContentHash, std::nullopt);
    EXPECT_EQ(running.repos().companies().byId(second)->name, "ООО Ромашка-Сервис");
    EXPECT_TRUE(running.repos().companies().byId(second)->isActive);
}

// A fresh device: the profile is typed in full, saved, opened again and made active, which ties it to the
// server. The server refuses the INN (its check digit is wrong), so the company is created without it; the
// profile keeps its address and INN all the same, and the editor says on the page why the INN is not on the
// server: the note stays when the editor is left and opened again, and goes once the user dismisses it.
TEST(CompanyPublishing, TyingAFreshProfileToTheServerKeepsItsAddressAndTheRefusedInn) {
    test::CompanyApp running;
    running.repos().autoSyncCoordinator().dispose();
    test::LocalSyncServer server;
    SyncService& sync = running.repos().syncService();
    sync.setDefaultServerUrl(server.baseUrl());
    sync.setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                     std::chrono::milliseconds(2000)});
    const SignupResponse signup = test::await(sync.signup("owner@vector.example"));
    ASSERT_TRUE(signup.tempPassword.has_value());
    test::await(sync.signIn(server.baseUrl(), "device", "owner@vector.example", *signup.tempPassword));
    test::await(sync.changePassword("own-password-1"));
    server.clearRequests();

    const QString badInn = "1234567890";  // the check digit should be 4
    CompanyEditScreen* screen = running.openEditor();
    ASSERT_NE(screen, nullptr);
    running.type(screen, "name", "ООО Вектор");
    running.type(screen, "inn", badInn);
    running.type(screen, "address", "г. Казань, ул. Баумана, 5");
    running.type(screen, "phone", "+7 843 000-00-00");
    ASSERT_TRUE(running.press(screen, screen->saveButton()));
    ASSERT_EQ(running.repos().companies().list().size(), 1u);
    const QString id = running.repos().companies().list().front().id;

    screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(running.press(screen, screen->makeActiveButton()));
    const QString note = CompanyEditScreen::innNotSentText(*AppLocalizations::of(screen), badInn);
    EXPECT_TRUE(note.startsWith("ИНН 1234567890 не отправлен на сервер")) << note.toStdString();
    const auto noteShown = [&](CompanyEditScreen* editor) {
        return editor->innNote() != nullptr && editor->innNote()->isVisible() &&
               editor->innNoteText()->text() == note &&
               editor->innNote()->geometry().top() >= editor->appBar()->geometry().bottom();
    };
    ASSERT_TRUE(test::waitUntil([&] { return noteShown(screen); }, 30000));

    const auto creations = test::requestsOfRoute(server, "POST /auth/companies");
    ASSERT_EQ(creations.size(), 2u);  // refused with the INN, then created without it
    const QString token = running.host.secureItems().value(QString::fromLatin1(SyncConfigStore::kAccessTokenKey));
    const AccountInfo account = SyncApiClient(server.baseUrl(), token).accountInfo();
    ASSERT_EQ(account.companies.size(), 1);
    EXPECT_EQ(account.companies[0].name, "ООО Вектор");
    EXPECT_FALSE(account.companies[0].inn.has_value());
    EXPECT_EQ(running.repos().syncConfigStore().orgId(), account.companies[0].orgId);

    const CompanyProfile profile = *running.repos().companies().byId(id);
    EXPECT_TRUE(profile.isActive);
    EXPECT_EQ(profile.name, "ООО Вектор");
    EXPECT_EQ(profile.inn, badInn);
    EXPECT_EQ(profile.address, QString("г. Казань, ул. Баумана, 5"));
    EXPECT_EQ(profile.phone, QString("+7 843 000-00-00"));

    // The note is still there after the snacks have gone, and after leaving and coming back; opening the
    // editor again writes nothing.
    running.settle();
    EXPECT_TRUE(noteShown(screen));
    test::saveScreenshot(running.app.get(), "company_inn_not_sent_ru");
    running.router().go("/dashboard");
    screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return noteShown(screen); }));
    EXPECT_EQ(running.repos().syncConfigStore().innNotSent(), badInn);

    // Dismissed, it is gone, also from the editor opened again.
    QTest::mouseClick(screen->innNoteDismissButton(), Qt::LeftButton);
    EXPECT_EQ(screen->innNote(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !running.repos().syncConfigStore().innNotSent().has_value(); }));
    running.router().go("/dashboard");
    screen = running.openEditor(id);
    ASSERT_NE(screen, nullptr);
    running.settle();
    EXPECT_EQ(screen->innNote(), nullptr);
}

// The note is the profile's own: it shows for the active profile whose INN it names, in the interface
// language, and not for another number.
TEST(CompanyPublishing, TheInnNoteNamesOnlyTheActiveProfileWithThatInn) {
    test::CompanyApp running;
    const QString active = running.addCompany("ООО Вектор", QString("1234567890"), std::nullopt, true);
    const QString other = running.addCompany("ООО Другая", QString("1234567890"));
    running.repos().syncConfigStore().setInnNotSent(QString("1234567890"));

    running.setEnglish(true);
    CompanyEditScreen* screen = running.openEditor(active);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->innNote(), nullptr);
    EXPECT_EQ(screen->innNoteText()->text(),
              "INN 1234567890 was not sent to the server: the server accepts only 10 or 12 digits with a correct "
              "check digit. The company is connected without the INN; it is kept on this device. Check the "
              "number.");
    EXPECT_EQ(screen->innNoteDismissButton()->text(), "Dismiss");
    test::saveScreenshot(running.app.get(), "company_inn_not_sent_en");

    // Another profile with the same number is not the one the server took.
    screen = running.openEditor(other);
    ASSERT_NE(screen, nullptr);
    running.settle();
    EXPECT_EQ(screen->innNote(), nullptr);

    // A corrected number: the note no longer applies.
    screen = running.openEditor(active);
    ASSERT_NE(screen, nullptr);
    running.type(screen, "inn", "7707083893");
    ASSERT_TRUE(running.press(screen, screen->saveButton()));
    screen = running.openEditor(active);
    ASSERT_NE(screen, nullptr);
    running.settle();
    EXPECT_EQ(screen->innNote(), nullptr);
}
