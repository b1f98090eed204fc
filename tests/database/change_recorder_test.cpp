/*
 * Checks how a local change to a synchronised row is recorded: the row's own bookkeeping columns
 * are updated and one entry for the row is kept in sync_outbox. The fixture writes a document, a
 * defect and a client with plain SQL, so the outbox starts empty, and the tests then call the
 * recorder inside transactions and read both tables back. The manual clock and the numbered ids
 * make times and entry ids predictable. The recorder works in the caller's transaction, so the row
 * change and its outbox entry stand or fall together.
 */
#include <gtest/gtest.h>

#include "core/database/database_error.h"
#include "core/sync/change_recorder.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

class ChangeRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = t.connection();
        const QString now = t.clock.now().toIsoString();
        db->execute("INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                    "updated_at) VALUES ('d1', 'defectReport', 'N-1', 'draft', 'ru', ?, ?)",
                    {now, now});
        db->execute("INSERT INTO defects (id, document_id, number, description, created_at, updated_at, rev) "
                    "VALUES ('f1', 'd1', 1, 'leak', ?, ?, 0)",
                    {now, now});
        db->execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Client', ?, ?)", {now, now});
    }

    // Changes the stored user id that the recorder takes the author from. The conflict clause lets
    // a test call this again to switch users.
    void signIn(const QString& user) {
        db->execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('sync_user_id', ?, 'x') "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {user});
    }
    void upsert(const QString& table, const QString& id) {
        db->transaction([&](Transaction& tx) { recorder.markUpsert(tx, table, id); });
    }
    // The result is dereferenced unchecked, so the row must exist. Rows deleted through the
    // recorder still do, because their deletion is only a mark.
    SqlRow row(const QString& table, const QString& id) {
        return *db->queryOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), {id});
    }
    std::vector<SqlRow> outbox() { return db->query("SELECT * FROM sync_outbox ORDER BY entity_table, entity_id"); }

    // Members are initialised in this order, and the recorder is built from the clock inside t, so
    // t has to stay above it.
    TestDatabase t;
    std::shared_ptr<DatabaseConnection> db;
    int nextId = 0;
    // Ids come out as uuid-1, uuid-2 and so on, which lets a test tell a kept entry from a newly
    // made one.
    ChangeRecorder recorder{t.clock, [this] { return QStringLiteral("uuid-%1").arg(++nextId); }};
};

TEST_F(ChangeRecorderTest, TenEditsOfOneRowKeepOneEntry) {
    signIn("u1");
    upsert("defects", "f1");
    auto entries = outbox();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text("id"), "uuid-1");
    EXPECT_EQ(entries[0].text("operation"), "upsert");
    // The defect has never had a server revision, so there is no base to record.
    EXPECT_FALSE(entries[0].optionalInt64("base_rev"));
    EXPECT_EQ(entries[0].int64("attempts"), 0);
    EXPECT_EQ(row("defects", "f1").int64("rev"), 1);
    EXPECT_EQ(row("defects", "f1").text("created_by_user_id"), "u1");

    for (int i = 0; i < 10; ++i) {
        // Each edit gets its own time, so the check of created_at below can tell the last edit
        // from the earlier ones.
        t.clock.advanceSeconds(1);
        upsert("defects", "f1");
    }
    entries = outbox();
    ASSERT_EQ(entries.size(), 1u);
    // The entry keeps its first id while its created_at moves to the latest edit. The row's rev
    // counts every change: 1 from the first upsert plus 10 from the loop gives 11.
    EXPECT_EQ(entries[0].text("id"), "uuid-1");
    EXPECT_EQ(entries[0].text("created_at"), t.clock.now().toIsoString());
    EXPECT_EQ(row("defects", "f1").int64("rev"), 11);
    EXPECT_EQ(row("defects", "f1").int64("dirty"), 1);
}

// The author stays null while nobody is signed in, is filled by the first change made under a
// user, and is not replaced when another user edits the row later.
TEST_F(ChangeRecorderTest, AuthorIsFilledOnceAndOnlyOnTheDocumentFamily) {
    upsert("documents", "d1");  // signed out
    EXPECT_TRUE(row("documents", "d1").isNull("created_by_user_id"));
    signIn("u1");
    upsert("documents", "d1");
    EXPECT_EQ(row("documents", "d1").text("created_by_user_id"), "u1");
    signIn("u2");
    upsert("documents", "d1");
    EXPECT_EQ(row("documents", "d1").text("created_by_user_id"), "u1");

    upsert("clients", "c1");  // clients has no author column: a statement naming it would fail
    EXPECT_EQ(row("clients", "c1").int64("rev"), 1);
}

TEST_F(ChangeRecorderTest, EntryKeepsBaseRevAndIsResetByTheNextChange) {
    db->execute("UPDATE clients SET server_rev = 7, dirty = 0 WHERE id = 'c1'");
    upsert("clients", "c1");
    db->execute("UPDATE sync_outbox SET attempts = 3, last_error = 'boom'");
    // Moves the server revision on while the entry is still waiting. The second upsert must keep
    // base_rev at 7, the revision the pending edits started from, and not take 9, while attempts
    // and last_error are cleared.
    db->execute("UPDATE clients SET server_rev = 9");
    upsert("clients", "c1");
    const auto entry = outbox().at(0);
    EXPECT_EQ(entry.int64("base_rev"), 7);
    EXPECT_EQ(entry.int64("attempts"), 0);
    EXPECT_FALSE(entry.optionalText("last_error"));
}

TEST_F(ChangeRecorderTest, DeleteIsSoftAndTurnsTheEntryIntoDelete) {
    upsert("defects", "f1");
    const QString updatedBefore = row("defects", "f1").text("updated_at");
    // Without this step the deletion would carry the same time as the upsert, and the check that
    // updated_at moved could not pass.
    t.clock.advanceSeconds(60);
    db->transaction([&](Transaction& tx) { recorder.markDelete(tx, "defects", "f1"); });
    const SqlRow defect = row("defects", "f1");
    EXPECT_EQ(defect.text("deleted_at"), t.clock.now().toIsoString());
    // A row deleted on its own records its deletion as its last change.
    EXPECT_NE(defect.text("updated_at"), updatedBefore);
    EXPECT_EQ(defect.text("updated_at"), defect.text("deleted_at"));
    // A deletion counts as a change like any other: the upsert made rev 1 and the delete makes it
    // 2.
    EXPECT_EQ(defect.int64("rev"), 2);
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].text("operation"), "delete");
    // The pending entry works in both directions: a later upsert turns the same row's delete back
    // into an upsert.
    upsert("defects", "f1");
    EXPECT_EQ(outbox()[0].text("operation"), "upsert");
}

TEST_F(ChangeRecorderTest, ARowTakenWithAnotherDeletionKeepsItsLastChangeAndTakesTheGivenTime) {
    upsert("defects", "f1");
    const QString updatedBefore = row("defects", "f1").text("updated_at");
    t.clock.advanceSeconds(60);
    // The given time differs from the clock's, so the checks show that deleted_at comes from the
    // argument. Unlike markDelete, this call leaves updated_at alone, though rev still goes up to
    // 2.
    db->transaction([&](Transaction& tx) { recorder.markDeleteAt(tx, "defects", "f1", "2026-03-01T10:00:05.000"); });
    const SqlRow defect = row("defects", "f1");
    EXPECT_EQ(defect.text("deleted_at"), "2026-03-01T10:00:05.000");
    EXPECT_EQ(defect.text("updated_at"), updatedBefore);
    EXPECT_EQ(defect.int64("rev"), 2);
    EXPECT_EQ(outbox().at(0).text("operation"), "delete");
}

TEST_F(ChangeRecorderTest, QueuePendingLeavesTheRowAlone) {
    db->execute("UPDATE defects SET rev = 4, dirty = 0, deleted_at = 'then' WHERE id = 'f1'");
    // The last argument chooses the operation: true queues a delete. Only the outbox is written,
    // so rev 4, the cleared dirty flag and deleted_at stay as set above.
    db->transaction([&](Transaction& tx) { recorder.queuePending(tx, "defects", "f1", true); });
    const SqlRow defect = row("defects", "f1");
    EXPECT_EQ(defect.int64("rev"), 4);
    EXPECT_EQ(defect.int64("dirty"), 0);
    EXPECT_EQ(defect.text("deleted_at"), "then");
    EXPECT_EQ(outbox().at(0).text("operation"), "delete");
}

TEST_F(ChangeRecorderTest, RefusesTablesOutsideTheSynchronisedOnesBeforeAnyStatement) {
    // The names cover real tables that are not synchronised, SQL text, an empty name and a wrong
    // case. SQLite itself ignores case in table names, so "Defects" is refused only by the
    // recorder's own exact match.
    for (const QString table : {"app_settings", "sync_outbox", "error_logs", "defects; DROP TABLE defects", "",
                                "Defects"}) {
        // The exceptions are caught inside the callback, so the transaction commits. A statement
        // run before the refusal would therefore be kept and show up in the two checks after the
        // loop.
        db->transaction([&](Transaction& tx) {
            EXPECT_THROW(recorder.markUpsert(tx, table, "f1"), ArgumentError) << table.toStdString();
            EXPECT_THROW(recorder.markDelete(tx, table, "f1"), ArgumentError);
            EXPECT_THROW(recorder.queuePending(tx, table, "f1", false), ArgumentError);
        });
    }
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(row("defects", "f1").int64("rev"), 0);
}

TEST_F(ChangeRecorderTest, AFailedOutboxWriteRollsTheRowChangeBack) {
    // A trigger makes the outbox insert fail after the entity update has run.
    db->execute("CREATE TRIGGER refuse_outbox BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
    EXPECT_THROW(db->transaction([&](Transaction& tx) {
        // The caller's own edit comes first in the same transaction. RAISE(ABORT) undoes just the
        // failing insert, so the old description and rev 0 below prove that the whole transaction
        // was rolled back once the error left the callback.
        tx.execute("UPDATE defects SET description = 'changed' WHERE id = 'f1'");
        recorder.markUpsert(tx, "defects", "f1");
    }),
                 DatabaseError);
    const SqlRow defect = row("defects", "f1");
    EXPECT_EQ(defect.int64("rev"), 0);
    EXPECT_EQ(defect.text("description"), "leak");
    EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace tobrin::test
