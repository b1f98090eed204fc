// The merge's bookkeeping lives in device-local tables keyed by table and id: a database that kept it in
// the settings (as earlier versions did) has it moved over once when it is opened, unreadable entries
// dropped, and a pull after that finds the bases and the waiting rows where they now are. The losses a
// device is told of are kept there too, each once while unseen.

#include "core/database/database_connection.h"
#include "features/sync/application/sync_row_base.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::SyncDevice;

TEST(SyncBookkeeping, EntriesKeptInTheSettingsMoveOnceToTheirTablesWhenTheDatabaseOpens) {
    SyncDevice device;
    const auto setting = [&](const QString& key, const QString& value) {
        device.db()->execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, "
                                            "'2026-04-01T10:00:00')"),
                             {key, value});
    };
    setting("sync_base:documents|d1", R"({"server_rev": 5, "data": {"conclusion": "Вывод", "rev": 3}})");
    setting("sync_base:defects|a|b", R"({"server_rev": 7, "data": {"description": "Течь"}})");  // '|' in the id
    setting("sync_base:documents|broken", "not json");
    setting("sync_base:documents|nodata", R"({"server_rev": 5})");
    setting("sync_deferred:defects|f1",
            R"({"table": "defects", "server_rev": 9, "data": {"id": "f1", "document_id": "late"}})");
    setting("sync_base_url", "http://127.0.0.1:1");  // an ordinary setting that shares the start of the key
    device.reopen();

    EXPECT_EQ(device.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'sync_base:%' OR key LIKE "
                           "'sync_deferred:%'"),
              0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM app_settings WHERE key = 'sync_base_url'"), 1);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_row_bases"), 2);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_deferred_rows WHERE table_name = 'defects' AND row_id = "
                           "'f1' AND server_rev = 9 AND updated_at = '2026-04-01T10:00:00'"),
              1);
    device.db()->withLease([](SqlSession& session) {
        StatementCache statements(session);
        const std::optional<RowImage> base = SyncRowBase::load(statements, "documents", "d1", 5);
        ASSERT_TRUE(base.has_value());
        EXPECT_EQ(base->value("conclusion").toText(), "Вывод");
        EXPECT_FALSE(SyncRowBase::load(statements, "documents", "d1", 4).has_value());  // another version
        const std::optional<RowImage> split = SyncRowBase::load(statements, "defects", "a|b", 7);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->value("description").toText(), "Течь");
    });

    // A second opening finds nothing more to move and keeps what was moved.
    device.reopen();
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_row_bases"), 2);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_deferred_rows"), 1);
}

// A loss is kept once while unseen: the same loss met again (the same row, field and value, on another
// path or in a later exchange) is not named a second time; another value, another kind, or the same loss
// after it was seen is. "Deleted elsewhere" is taken back, while unseen, when its row lives again.
TEST(SyncBookkeeping, ALossIsNamedOnceWhileUnseenAndADeletionToldIsTakenBackWhenItsRowLivesAgain) {
    SyncDevice device;
    const auto loss = [](SyncLostField::Kind kind, const QString& id, const QString& column,
                         const SqlValue& value) {
        SyncLostField field;
        field.kind = kind;
        field.table = QStringLiteral("defects");
        field.id = id;
        field.column = column;
        field.lostValue = value;
        return field;
    };
    const auto named = [&] {
        QStringList entries;
        for (const SqlRow& row : device.db()->query(
                 "SELECT kind, row_id, column_name, lost_value, seen FROM sync_lost_fields ORDER BY id")) {
            entries << QStringLiteral("%1 %2 %3=%4 seen=%5")
                           .arg(row.textOr("kind", QString()), row.textOr("row_id", QString()),
                                row.textOr("column_name", QString()), row.textOr("lost_value", "<none>"),
                                row.textOr("seen", QString()));
        }
        return entries;
    };
    const auto record = [&](const std::vector<SyncLostField>& lost) {
        device.db()->withLease(
            [&](SqlSession& session) { SyncLostFieldLog::record(session, lost, "2026-04-01T10:00:00"); });
    };
    using Kind = SyncLostField::Kind;
    record({loss(Kind::field, "f1", "description", QStringLiteral("Течь")),
            loss(Kind::deletedElsewhere, "f2", QString(), SqlValue())});
    record({loss(Kind::field, "f1", "description", QStringLiteral("Течь")),  // the same: not again
            loss(Kind::deletedElsewhere, "f2", QString(), SqlValue()),
            loss(Kind::field, "f1", "description", QStringLiteral("Течь масла")),  // another value
            loss(Kind::deleteCancelled, "f2", QString(), SqlValue())});            // another kind
    EXPECT_EQ(named(),
              (QStringList{"field f1 description=Течь seen=0", "deleted_elsewhere f2 =<none> seen=0",
                           "field f1 description=Течь масла seen=0", "delete_cancelled f2 =<none> seen=0"}));

    const auto markSeen = [&](const QString& where) {
        std::vector<qint64> ids;
        for (const SqlRow& row : device.db()->query("SELECT id FROM sync_lost_fields WHERE " + where)) {
            ids.push_back(row.int64Or("id", 0));
        }
        device.db()->withLease([&](SqlSession& session) { SyncLostFieldLog::markSeen(session, ids); });
    };
    markSeen("lost_value = 'Течь'");
    record({loss(Kind::field, "f1", "description", QStringLiteral("Течь"))});  // seen before: named again
    EXPECT_EQ(named().size(), 5);
    EXPECT_EQ(named().last(), "field f1 description=Течь seen=0");

    markSeen("kind = 'deleted_elsewhere'");
    record({loss(Kind::deletedElsewhere, "f2", QString(), SqlValue()),
            loss(Kind::deletedElsewhere, "f3", QString(), SqlValue())});
    device.db()->withLease(
        [](SqlSession& session) { SyncLostFieldLog::withdrawDeletion(session, "defects", "f2"); });
    EXPECT_EQ(named(),
              (QStringList{"field f1 description=<none> seen=1", "deleted_elsewhere f2 =<none> seen=1",
                           "field f1 description=Течь масла seen=0", "delete_cancelled f2 =<none> seen=0",
                           "field f1 description=Течь seen=0", "deleted_elsewhere f3 =<none> seen=0"}));
}

}  // namespace
}  // namespace tobrin
