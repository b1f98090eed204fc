#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "core/database/database_error.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// SQLite gives a transaction up by itself after some failures: a full disk while the page cache spills
// ends the whole transaction. A callback that catches the failure and goes on must not write the rest of
// its change outside any transaction.
TEST(TransactionAfterSqliteRolledBack, RefusesFurtherStatementsAndTheCommit) {
    TestDatabase t;
    auto db = t.connection();
    db->execute("CREATE TABLE spill_test (x BLOB)");
    db->execute("PRAGMA cache_size = 2");
    const qint64 pages = db->queryValue("PRAGMA page_count").toInt64();
    db->execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 50));

    bool sawFull = false;
    QString refusal;
    EXPECT_THROW(db->transaction([&](Transaction& tx) {
        tx.execute("INSERT INTO spill_test VALUES (zeroblob(1000))");
        try {
            for (int i = 0; i < 500; ++i) {
                tx.execute("INSERT INTO spill_test VALUES (randomblob(3000))");
            }
        } catch (const DatabaseError&) {
            sawFull = true;  // caught, as a careless callback would, and it goes on
        }
        try {
            tx.execute("INSERT INTO spill_test VALUES (x'01')");
        } catch (const StateError& error) {
            refusal = error.message();
            throw;
        }
    }),
                 StateError);
    EXPECT_TRUE(sawFull);
    EXPECT_TRUE(refusal.contains("rolled back")) << refusal.toStdString();

    db->execute("PRAGMA max_page_count = 1000000");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM spill_test").toInt64(), 0);

    // The same when the callback swallows the refusal too: the commit reports the failure.
    EXPECT_THROW(db->transaction([&](Transaction& tx) {
        tx.execute("INSERT INTO spill_test VALUES (x'02')");
        tx.execute("ROLLBACK");  // what SQLite does by itself after such a failure
        try {
            tx.execute("INSERT INTO spill_test VALUES (x'03')");
        } catch (const StateError&) {
        }
    }),
                 StateError);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM spill_test").toInt64(), 0);

    // The connection works normally afterwards.
    db->transaction([](Transaction& tx) { tx.execute("INSERT INTO spill_test VALUES (x'04')"); });
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM spill_test").toInt64(), 1);
}

}  // namespace
}  // namespace tobrin::test
