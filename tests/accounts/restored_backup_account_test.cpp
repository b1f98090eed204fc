// A backup made under one account and restored on a device where another account is signed in: the
// restored data stay their account's. Nothing of them goes to the signed-in account's organisation, and
// their unsent edit still reaches their own organisation when that account signs in.

#include <QtConcurrent/QtConcurrentRun>

#include "accounts_fixture.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/data/sync_api_client.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// The row of `table` with `id` as the organisation of `account` holds it now (null when it holds none).
Json serverRow(const LocalSyncServer& server, const LocalSyncServer::Account& account, const QString& table,
               const QString& id) {
    const SyncApiClient client(server.baseUrl(), account.token);
    Json found;
    qint64 cursor = 0;
    for (int page = 0; page < 50; ++page) {
        const PullResponse response = client.pull(cursor);
        for (const PullChange& change : response.changes) {
            if (change.table == table && change.data.value("id", std::string()) == id.toStdString()) {
                found = change.data;
            }
        }
        if (!response.hasMore) {
            break;
        }
        cursor = response.nextCursor;
    }
    return found;
}

QString serverText(const Json& row, const char* column) {
    if (!row.is_object()) {
        return {};
    }
    const auto value = row.find(column);
    return value != row.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

struct TwoAccounts {
    LocalSyncServer server;
    LocalSyncServer::Account x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    LocalSyncServer::Account y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
};

// Y's report, sent, then edited and backed up with the edit unsent. Y has no company profile of its own
// (an employee's device: nothing to match before a sync). Returns the report's id.
QString reportWithUnsentEdit(AccountDevice& device, TwoAccounts& accounts, QString& archive) {
    await(device.controller().signIn(accounts.server.baseUrl(), accounts.y.email, accounts.y.password));
    EXPECT_TRUE(device.settled());
    const QString report = device.repos().documentCreation().create(DocumentType::defectReport);
    test::editDocument(device, report, QStringLiteral("conclusion"), QStringLiteral("Вывод Y 1"));
    await(device.controller().syncNow());
    test::editDocument(device, report, QStringLiteral("conclusion"), QStringLiteral("Вывод Y 2"));
    EXPECT_GT(device.outboxCount(), 0);
    archive = device.repos().backupService().createBackup().path;
    return report;
}

TEST(RestoredBackupAccount, AnotherAccountsBackupNeverSyncsIntoTheSignedInOrganisation) {
    for (const bool sameDevice : {false, true}) {
        SCOPED_TRACE(sameDevice ? "restored on the device the backup came from" : "restored on another device");
        TwoAccounts accounts;
        AccountDevice first(accounts.server);
        QString archive;
        const QString report = reportWithUnsentEdit(first, accounts, archive);
        std::unique_ptr<AccountDevice> other;
        AccountDevice* device = &first;
        if (sameDevice) {
            // Y's edit leaves by a sync before X may sign in here; the backup still holds it unsent.
            await(first.controller().syncNow());
            test::editDocument(first, report, QStringLiteral("conclusion"), QStringLiteral("Вывод Y 3"));
            await(first.controller().syncNow());
            await(first.controller().signOut());
        } else {
            other = std::make_unique<AccountDevice>(accounts.server);
            device = other.get();
        }
        SyncController& controller = device->controller();
        await(controller.signIn(accounts.server.baseUrl(), accounts.x.email, accounts.x.password));
        device->addProfile(QStringLiteral("ООО Север"));
        ASSERT_TRUE(device->settled());

        device->restore(archive);
        // Whatever the device then does on its own or is asked to do, none of it goes to X.
        (void)failureOf(controller.ensureSyncReady());
        ASSERT_TRUE(device->settled());
        (void)failureOf(controller.syncNow());
        ASSERT_TRUE(device->settled());
        EXPECT_TRUE(serverRow(accounts.server, accounts.x, QStringLiteral("documents"), report).is_null())
            << "Y's report in X's organisation";
        // What the device says of who is signed in is true: not X over Y's data.
        const std::optional<QString> shown = device->setting(QStringLiteral("sync_account_email"));
        if (device->token().has_value()) {
            EXPECT_EQ(shown, device->setting(QStringLiteral("device_owner_account")));
        }
        EXPECT_NE(shown, std::optional<QString>(accounts.x.email));

        // Y signs in here and syncs: the edit reaches Y's organisation (merged with what was sent since).
        if (controller.state().phase == SyncPhase::syncing) {
            ASSERT_TRUE(device->settled());
        }
        if (device->token()) {
            await(controller.signOut());
        }
        await(controller.signIn(accounts.server.baseUrl(), accounts.y.email, accounts.y.password));
        ASSERT_TRUE(device->settled());
        await(controller.syncNow());
        EXPECT_EQ(device->outboxCount(), 0);
        EXPECT_EQ(serverText(serverRow(accounts.server, accounts.y, QStringLiteral("documents"), report),
                             "conclusion"),
                  sameDevice ? QStringLiteral("Вывод Y 3") : QStringLiteral("Вывод Y 2"));
        EXPECT_TRUE(serverRow(accounts.server, accounts.x, QStringLiteral("documents"), report).is_null());
    }
}

}  // namespace
}  // namespace tobrin
