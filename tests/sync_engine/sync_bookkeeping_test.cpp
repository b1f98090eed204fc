// The merge's bookkeeping lives in device-local tables keyed by table and id: a database that kept it in
// the settings (as earlier versions did) has it moved over once when it is opened, unreadable entries
// dropped, and a pull after that finds the bases and the waiting rows where they now are.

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

}  // namespace
}  // namespace tobrin
