#include <gtest/gtest.h>

#include "company_app.h"
#include "core/storage/content_hash.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/widgets/spinner_button.h"
#include "support/local_sync_server.h"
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
