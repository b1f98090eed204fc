// The organisation's logo between devices: it travels by its hash only, a device that takes it over keeps
// the others' logo files named as they are, and members get every later logo.

#include <gtest/gtest.h>

#include "core/storage/content_hash.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "logo_test_support.h"
#include "sync_engine/sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// Stores a logo of the given colour for the profile, the way the company editor does.
void giveLogo(SyncDevice& device, const QString& profileId, QColor colour) {
    const QString source = device.dir.writeFile(QStringLiteral("in/logo_%1.png").arg(colour.name().mid(1)),
                                                test::encodeImage(test::logoImage(1600, 500, colour), "png"));
    device.repos().logoStorage().saveLogo(profileId, source, [&](const StoredLogo& stored) {
        const CompanyProfile profile = *device.repos().companies().byId(profileId);
        CompanyProfileDraft draft;
        draft.id = profileId;
        draft.name = profile.name;
        draft.logoOriginalPath = stored.originalPath;
        draft.logoOptimizedPath = stored.optimizedPath;
        draft.logoType = stored.analysis.type;
        device.repos().companies().save(draft);
    });
}

// The hash of the active profile's full-size logo file here, or none.
std::optional<QString> activeLogoHash(SyncDevice& device) {
    const std::optional<CompanyProfile> profile = device.repos().companies().chosen();
    if (!profile || !profile->logoOriginalPath) {
        return std::nullopt;
    }
    return sha256OfFile(*profile->logoOriginalPath);
}

// The stored logo columns of the active profile.
QVariantList logoColumns(SyncDevice& device) {
    const std::optional<SqlRow> row = device.db()->queryOne(
        "SELECT logo_path, logo_original_path, logo_optimized_path FROM companies WHERE is_active = 1");
    QVariantList values;
    for (const char* column : {"logo_path", "logo_original_path", "logo_optimized_path"}) {
        values << (row ? row->value(QString::fromLatin1(column)).toText() : QString());
    }
    return values;
}

std::optional<QString> serverLogoHash(const LocalSyncServer& server,
                                      const LocalSyncServer::Account& account) {
    return SyncApiClient(server.baseUrl(), account.token).accountInfo().companies.value(0).logoContentHash;
}

TEST(TwoCoreLogo, ALogoTakenOverKeepsTheOthersFilesAndEveryLaterLogoReachesTheMembers) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    a.signIn(server, account);
    a.config().setIsAdmin(true);
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Север");
    profile.makeActive = true;
    const QString profileId = a.repos().companies().save(profile);
    giveLogo(a, profileId, QColor(30, 90, 160));
    a.syncNow();  // the profile row, then the pending logo
    const std::optional<QString> first = activeLogoHash(a);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(serverLogoHash(server, account), first);

    // A fresh member device: the profile arrives with its first sync, the logo with it.
    SyncDevice b;
    b.signIn(server, account);
    b.syncNow();
    ASSERT_TRUE(b.repos().companies().chosen().has_value());
    EXPECT_EQ(activeLogoHash(b), first);
    // Its files are its own: the row that goes back names no file of this device, and A keeps its logo
    // files as they were; the next syncs of both exchange nothing more.
    const QVariantList storedOnA = logoColumns(a);
    b.syncNow();
    a.syncNow();
    EXPECT_EQ(logoColumns(a), storedOnA);
    EXPECT_EQ(activeLogoHash(a), first);
    server.clearRequests();
    const SyncSummary again = a.syncNow();
    b.syncNow();
    EXPECT_EQ(again.pushed + again.pulled, 0);
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 0);

    // A later logo of the administrator reaches the member with the member's next sync.
    giveLogo(a, profileId, QColor(200, 40, 40));
    a.syncNow();
    const std::optional<QString> second = activeLogoHash(a);
    ASSERT_NE(second, first);
    EXPECT_EQ(serverLogoHash(server, account), second);
    b.syncNow();
    EXPECT_EQ(activeLogoHash(b), second);
    const CompanyProfile onB = *b.repos().companies().chosen();
    EXPECT_TRUE(onB.logoOriginalPath->startsWith(b.dir.path()));
    EXPECT_TRUE(QFileInfo(*onB.logoOptimizedPath).isFile());
}

}  // namespace
}  // namespace tobrin
