// Another account's sign-in clears the previous account's documents in short transactions: what it leaves
// is what clearing them at once left, and a process that dies between two of them leaves nothing that the
// next sign-in does not finish to the same end.

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <memory>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/host/secure_key_store.h"
#include "support/killed_process.h"
#include "support/opened_folder.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

const QString kPrevious = QStringLiteral("first@example.org");
const QString kNext = QStringLiteral("second@example.org");

using Folder = test::OpenedFolder;

// What a claim leaves that matters: the rows of each table it touches, the waiting changes by table and
// every setting (without its time).
QMap<QString, QString> stateOf(Folder& folder) {
    QMap<QString, QString> state;
    QStringList tables = documentTables();
    tables << QStringLiteral("clients") << QStringLiteral("sync_deferred_rows") << QStringLiteral("sync_row_bases");
    for (const QString& table : tables) {
        state.insert(QStringLiteral("rows:") + table,
                     QString::number(folder.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)).toInt64()));
    }
    for (const SqlRow& row : folder.db()->query(
             QStringLiteral("SELECT entity_table, COUNT(*) AS n FROM sync_outbox GROUP BY entity_table"))) {
        state.insert(QStringLiteral("outbox:") + row.text(QStringLiteral("entity_table")),
                     QString::number(row.at(1).toInt64()));
    }
    for (const SqlRow& row : folder.db()->query(QStringLiteral("SELECT key, value FROM app_settings"))) {
        state.insert(QStringLiteral("setting:") + row.text(QStringLiteral("key")), row.text(QStringLiteral("value")));
    }
    return state;
}

// A device of `kPrevious` in an organisation, with 260 synchronised documents (more than a statement of
// the claim removes, in every table) and one client whose change waits.
void makeDevice(const QString& root) {
    QDir().mkpath(root);
    Folder folder(root);
    folder.config.writeSetting(kPrevious);
    folder.config.writeKey(QStringLiteral("device_owner_org"), QStringLiteral("org-1"));
    folder.config.setCursor(42);
    ChangeRecorder recorder(folder.clock);
    folder.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < 260; ++i) {
            const QString id = QStringLiteral("doc-%1").arg(i);
            tx.execute(QStringLiteral(
                           "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                           "updated_at, last_synced_at, deleted_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', "
                           "'x', 'x', '2026', ?)"),
                       {id, QString::number(i), i % 10 == 0 ? SqlValue("2026") : SqlValue()});
            tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                      "updated_at) VALUES (?, ?, 1, 'd', 'x', 'x')"),
                       {id + "-d", id});
            tx.execute(QStringLiteral("INSERT INTO document_photos (id, document_id, created_at, updated_at) "
                                      "VALUES (?, ?, 'x', 'x')"),
                       {id + "-p", id});
            tx.execute(QStringLiteral("INSERT INTO photo_annotations (id, photo_id, created_at, updated_at) "
                                      "VALUES (?, ?, 'x', 'x')"),
                       {id + "-a", id + "-p"});
            tx.execute(QStringLiteral("INSERT INTO signatures (id, document_id, person_name, created_at, "
                                      "updated_at) VALUES (?, ?, 'И', 'x', 'x')"),
                       {id + "-s", id});
        }
        tx.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'К', "
                                  "'x', 'x')"));
        recorder.markUpsert(tx, QStringLiteral("clients"), QStringLiteral("c1"));
        tx.execute(QStringLiteral("INSERT INTO sync_deferred_rows (table_name, row_id, server_rev, data, "
                                  "updated_at) VALUES ('defects', 'x', 1, '{}', 'x')"));
    });
    folder.database.close();
}

TEST(SlicedClaim, ClearsWhatOneTransactionClearedAndADeathBetweenSlicesIsFinishedToTheSameEnd) {
    test::TempDocumentsDir dir;
    const QString fixture = dir.path() + QStringLiteral("/fixture");
    makeDevice(fixture);

    // Run to its end in this process: everything of the documents goes, the rest stays as it was.
    const QString whole = dir.path() + QStringLiteral("/whole");
    test::copyTree(fixture, whole);
    ASSERT_FALSE(QFileInfo::exists(fixture + QStringLiteral("/tobrin_v0_001.sqlite-wal")));
    QMap<QString, QString> expected;
    {
        Folder folder(whole);
        EXPECT_EQ(DeviceOwner(folder.database, folder.config).claimFor(kNext), 260);
        expected = stateOf(folder);
        folder.database.close();
    }
    for (const QString& table : documentTables()) {
        EXPECT_EQ(expected.value(QStringLiteral("rows:") + table), QStringLiteral("0")) << table.toStdString();
    }
    EXPECT_EQ(expected.value(QStringLiteral("rows:clients")), QStringLiteral("1"));
    EXPECT_EQ(expected.value(QStringLiteral("outbox:clients")), QStringLiteral("1"));
    EXPECT_EQ(expected.value(QStringLiteral("rows:sync_deferred_rows")), QStringLiteral("0"));
    EXPECT_EQ(expected.value(QStringLiteral("setting:device_owner_account")), kNext);
    EXPECT_EQ(expected.value(QStringLiteral("setting:sync_cursor")), QStringLiteral("0"));
    EXPECT_EQ(expected.value(QStringLiteral("setting:device_unsent_work_account")), kPrevious);
    EXPECT_FALSE(expected.contains(QStringLiteral("setting:device_owner_org")));
    EXPECT_FALSE(expected.contains(QStringLiteral("setting:device_owner_claim")));

    // The same claim run by the helper to its end tells how many statements it runs.
    const QString counted = dir.path() + QStringLiteral("/counted");
    test::copyTree(fixture, counted);
    QProcess helper;
    helper.start(QStringLiteral(TOBRIN_KILLED_CLAIM), {counted, kNext, QStringLiteral("1000000")});
    ASSERT_TRUE(helper.waitForFinished(120000));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    const QStringList figures = QString::fromUtf8(helper.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(figures.size(), 2);
    const int statements = figures[0].toInt();
    // No statement removes more than a few rows: the claim can give the database up between any two.
    EXPECT_LE(figures[1].toInt(), DeviceOwner::kClaimRowsPerStatement);
    EXPECT_GT(figures[1].toInt(), 0);
    {
        Folder folder(counted);
        EXPECT_EQ(stateOf(folder), expected);
    }

    // Killed after each statement: the next sign-in of the new account finishes the claim to the same end.
    int killed = 0;
    for (int at = 1; at <= statements; ++at) {
        SCOPED_TRACE(at);
        const QString run = dir.path() + QStringLiteral("/run-%1").arg(at);
        test::copyTree(fixture, run);
        if (!test::runKilled(QStringLiteral(TOBRIN_KILLED_CLAIM), {run, kNext, QString::number(at)})) {
            continue;
        }
        ++killed;
        Folder folder(run);
        DeviceOwner(folder.database, folder.config).claimFor(kNext);
        EXPECT_EQ(stateOf(folder), expected);
        folder.database.close();
        QDir(run).removeRecursively();
    }
    EXPECT_GT(killed, 20);
}

}  // namespace
}  // namespace tobrin
