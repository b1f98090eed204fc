// Accounts across devices: a company made on one core reaches an employee who joins on another, and
// on one core the unsent work of one account keeps another account out until it was sent.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include "accounts_fixture.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_error_text.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

TEST(TwoCoreAccounts, AnEmployeeWhoJoinsByInvitationGetsTheCompanyProfileAndClientsWithTheFirstSync) {
    LocalSyncServer server;
    AccountDevice a(server);
    a.newAccount(QStringLiteral("boss@example.org"));
    const QString profileId = a.addProfile(QStringLiteral("ООО Север"), QStringLiteral("1234567894"));
    await(a.controller().ensureSyncReady());  // makes the company on the server, A its administrator
    EXPECT_TRUE(await(a.controller().accountStatus()).canViewAllDocuments);
    // The new organisation starts one sync by itself, which sends the company profile.
    ASSERT_TRUE(a.settled());
    ASSERT_TRUE(a.controller().state().summary.has_value());
    EXPECT_EQ(a.controller().state().summary->pushed, 1);
    test::queueClients(a, 3);
    const SyncSummary pushed = await(a.controller().syncNow());
    EXPECT_EQ(pushed.pushed, 3);
    const QString code = server.invite(QStringLiteral("1234567894"));

    AccountDevice b(server);
    b.newAccount(QStringLiteral("worker@example.org"));
    const AuthSession joined = await(b.controller().joinByInvite(code));
    EXPECT_TRUE(joined.hasCompany());
    // The join starts one sync by itself: the profile and the clients arrive without another action.
    ASSERT_TRUE(test::waitUntil([&] { return b.controller().state().summary.has_value(); }, 30000));
    EXPECT_EQ(b.controller().state().summary->pulled, 4);
    EXPECT_EQ(b.controller().state().phase, SyncPhase::idle);
    const std::optional<CompanyProfile> adopted = b.repos().companies().chosen();
    ASSERT_TRUE(adopted.has_value());
    EXPECT_EQ(adopted->id, profileId);
    EXPECT_EQ(adopted->name, QStringLiteral("ООО Север"));
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE deleted_at IS NULL")), 3);
    const SyncAccountStatus status = await(b.controller().accountStatus());
    EXPECT_TRUE(status.hasCompany);
    EXPECT_FALSE(status.canViewAllDocuments);

    // From now on B's syncs check the organisation of its profile: the joined one, nothing to change.
    server.clearRequests();
    await(b.controller().syncNow());
    EXPECT_EQ(test::requestsOf(server, "POST /auth/select-company"), 0);
    EXPECT_EQ(test::requestsOf(server, "POST /auth/companies"), 0);
}

TEST(TwoCoreAccounts, AFreshDeviceSignedInHoldsTheOtherDevicesDocumentsWithoutAnyOtherAction) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "boss@example.org", "boss-password");
    AccountDevice a(server);
    await(a.controller().signIn(server.baseUrl(), account.email, account.password));
    a.addProfile(QStringLiteral("ООО Север"));
    const QString documentId = a.repos().documentCreation().create(DocumentType::defectReport);
    await(a.controller().syncNow());

    AccountDevice b(server);
    server.clearRequests();
    const AuthSession session =
        await(b.controller().signIn(server.baseUrl(), account.email, account.password));
    EXPECT_TRUE(session.hasCompany());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return b.controller().state().phase == SyncPhase::idle &&
                   b.count(QStringLiteral("SELECT COUNT(*) FROM documents")) == 1;
        },
        30000));
    EXPECT_EQ(b.db()->queryValue(QStringLiteral("SELECT id FROM documents")).toText(), documentId);
    EXPECT_EQ(b.repos().companies().chosen()->name, QStringLiteral("ООО Север"));
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 1) << "one sync, not more";

    // Selecting another company of the account (by making a profile of it active) syncs once too.
    const QString south = QStringLiteral("ООО Юг");
    const AddedCompany added =
        await(a.sync().addCompany(std::nullopt, std::nullopt, QStringLiteral("a"), south, std::nullopt));
    ASSERT_FALSE(added.orgId.isEmpty());
    b.addProfile(south);
    server.clearRequests();
    await(b.controller().ensureSyncReady());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return test::requestsOf(server, "POST /sync/pull") == 1 &&
                   b.controller().state().phase == SyncPhase::idle;
        },
        30000));
    EXPECT_EQ(b.config().orgId(), added.orgId);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 1);
}

TEST(TwoCoreAccounts, UnsentWorkOfOneAccountKeepsAnotherOutUntilItWasSent) {
    LocalSyncServer server;
    server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    AccountDevice device(server);
    SyncController& controller = device.controller();
    await(controller.signIn(server.baseUrl(), QStringLiteral("x@example.org"), QStringLiteral("x-password")));
    device.addProfile(QStringLiteral("ООО Север"));
    const QString documentId = device.repos().documentCreation().create(DocumentType::defectReport);
    SignatureRepository::SaveRequest signature;
    signature.documentId = documentId;
    signature.personName = QStringLiteral("Иванов И. И.");
    signature.signatureType = QStringLiteral("executor");
    device.repos().signatures().save(signature);
    await(controller.syncNow());
    // One more signature, not sent yet.
    signature.personName = QStringLiteral("Петров П. П.");
    signature.signatureType = QStringLiteral("customer");
    device.repos().signatures().save(signature);
    const qint64 outbox = device.outboxCount();
    const std::optional<QString> token = device.token();
    const std::optional<QString> orgId = device.setting(QStringLiteral("sync_org_id"));

    const std::exception_ptr refused =
        failureOf(controller.signIn(server.baseUrl(), QStringLiteral("Y@example.org"), y.password));
    EXPECT_THROW(std::rethrow_exception(refused), DeviceHasUnsentWork);
    EXPECT_EQ(device.outboxCount(), outbox);
    EXPECT_EQ(device.token(), token);
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), orgId);
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("x@example.org"));
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM signatures")), 4);  // with the report's two

    await(controller.syncNow());
    EXPECT_EQ(device.outboxCount(), 0);
    server.clearRequests();
    await(controller.signIn(server.baseUrl(), QStringLiteral("Y@example.org"), y.password));
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 0);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM signatures")), 0);
    // The other account's cursor is gone: the sync that the sign-in starts (it may have run by now) asks
    // for everything from the start.
    std::optional<qint64> firstPull;
    for (const server::RecordedRequest& request : server.requests()) {
        if (request.route == "POST /sync/pull" && !firstPull) {
            firstPull = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                            .object()
                            .value(QStringLiteral("cursor"))
                            .toInteger(-1);
        }
    }
    EXPECT_EQ(firstPull.value_or(device.config().cursor()), 0);
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("y@example.org"));
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), y.orgId);
    // The company profile stays on the device (it is no document), but it is X's organisation's: Y neither
    // sees nor uses it.
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM companies WHERE deleted_at IS NULL")), 1);
    EXPECT_TRUE(device.repos().companies().list().empty());
    EXPECT_FALSE(device.repos().companies().active().has_value());
}

TEST(TwoCoreAccounts, AfterAColleaguesBackupIsRestoredTheOwnUserSetsTheirUnsentWorkAsideAndSignsIn) {
    LocalSyncServer server;
    const auto colleagueAccount = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto mine = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    // The colleague's device: a report with one signature sent and one not, then a backup.
    AccountDevice colleague(server);
    await(colleague.controller().signIn(server.baseUrl(), QStringLiteral("x@example.org"), colleagueAccount.password));
    colleague.addProfile(QStringLiteral("ООО Север"));
    const QString documentId = colleague.repos().documentCreation().create(DocumentType::defectReport);
    SignatureRepository::SaveRequest signature;
    signature.documentId = documentId;
    signature.personName = QStringLiteral("Иванов И. И.");
    signature.signatureType = QStringLiteral("executor");
    colleague.repos().signatures().save(signature);
    ASSERT_TRUE(colleague.settled());
    await(colleague.controller().syncNow());
    signature.personName = QStringLiteral("Петров П. П.");
    signature.signatureType = QStringLiteral("customer");
    colleague.repos().signatures().save(signature);
    ASSERT_GT(colleague.outboxCount(), 0);
    const QString archive = colleague.repos().backupService().createBackup().path;

    // This device's user, signed in, restores it by mistake.
    AccountDevice device(server);
    SyncController& controller = device.controller();
    await(controller.signIn(server.baseUrl(), QStringLiteral("y@example.org"), mine.password));
    ASSERT_TRUE(device.settled());
    device.restore(archive);
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("x@example.org"));

    // The restored data are the colleague's: the device is signed out of this user's account (it says so),
    // and no sync runs under it.
    EXPECT_FALSE(device.token().has_value());
    EXPECT_FALSE(device.setting(QStringLiteral("sync_account_email")).has_value());
    EXPECT_FALSE(device.setting(QStringLiteral("sync_org_id")).has_value());
    server.clearRequests();
    EXPECT_TRUE(failureOf(controller.syncNow()));
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 0);

    // Taking the colleague's organisation over is refused and says whose data it is and what to do: the
    // organisation by the name its company profile holds, never by its id; with no table on the device
    // knowing it, plainly another organisation's data.
    const struct {
        const char* companyOrg;  // what the restored company profile says of its organisation
        QString whose;
    } cases[] = {
        {nullptr, QStringLiteral("изменения организации «ООО Север»")},
        {"NULL", QStringLiteral("данные другой организации")},
    };
    for (const auto& c : cases) {
        if (c.companyOrg != nullptr) {
            device.db()->execute(QStringLiteral("UPDATE companies SET org_id = %1").arg(QLatin1String(c.companyOrg)));
        }
        std::exception_ptr refusal;
        try {
            DeviceOwner(device.core->database(), device.config()).claimOrganisation(mine.orgId, QString());
        } catch (const DeviceHasUnsentWork&) {
            refusal = std::current_exception();
        }
        ASSERT_TRUE(refusal);
        const QString text = syncFailureMessage(refusal, server.baseUrl());
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.contains(c.whose));
        EXPECT_FALSE(text.contains(colleagueAccount.orgId)) << "no raw organisation id";
        EXPECT_TRUE(text.contains(QStringLiteral("Попросите её сотрудника войти на этом устройстве")));
        EXPECT_TRUE(text.contains(QStringLiteral("«Отложить в файл и войти»")));
    }
    EXPECT_GT(device.outboxCount(), 0) << "nothing of the colleague's work was dropped";

    // Their own sign-in is refused while the colleague's work waits ...
    const std::exception_ptr refused =
        failureOf(controller.signIn(server.baseUrl(), QStringLiteral("y@example.org"), mine.password));
    ASSERT_TRUE(refused);
    EXPECT_THROW(std::rethrow_exception(refused), DeviceHasUnsentWork);

    // ... until it is set aside in a file they keep: then they sign in, and the device is theirs.
    const std::optional<QString> file = await(controller.setAsideUnsentWork());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->startsWith(device.paths().root() + QStringLiteral("/set_aside/Tobrin_unsent_x_example.org_")))
        << file->toStdString();
    QFile kept(*file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QJsonObject aside = QJsonDocument::fromJson(kept.readAll()).object();
    EXPECT_EQ(aside.value(QStringLiteral("owner")).toString(), QStringLiteral("x@example.org"));
    EXPECT_TRUE(QJsonDocument(aside).toJson().contains("Петров П. П.")) << "the unsent signature is in the file";
    await(controller.signIn(server.baseUrl(), QStringLiteral("y@example.org"), mine.password));
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("y@example.org"));
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), mine.orgId);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM signatures")), 0);
    ASSERT_TRUE(device.settled());
    // A second set-aside finds nothing waiting.
    EXPECT_FALSE(await(controller.setAsideUnsentWork()).has_value());
}

}  // namespace
}  // namespace tobrin
