/*
 * Runs the work order line store against a test database and checks what each call leaves in the
 * line tables, in sync_outbox and in documents. Raw SQL and the repository share one connection
 * and one clock, so a test can put rows into a chosen state, call the repository and compare the
 * stored columns with exact times. A save or delete writes the line and its outbox entry in one
 * transaction, and marks the document as changed in a later step. The two tests with failing
 * triggers fix both sides of that border. Time stands still unless a test advances the clock,
 * which is why the helpers step it.
 */
#include "features/work_order/data/work_order_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/app_error.h"
#include "core/database/database_error.h"
#include "features/documents/data/document_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

// GoogleTest builds a fresh fixture for each test, so rows, triggers and clock steps don't carry
// over. The order of the members matters: they are initialised from top to bottom, and the line
// repository takes the document repository, which in turn needs the database, paths and clock.
class WorkOrderRepositoryTest : public ::testing::Test {
protected:
    test::TestDatabase t;
    DocumentRepository documents{*t.database, t.paths, t.clock};
    WorkOrderRepository repository{*t.database, documents, t.clock};

    void SetUp() override {
        // Lines belong to a document, so two exist before each test; the second shows that work on
        // one leaves the other alone. The number is built from the id, for example "WO-doc-1".
        for (const char* id : {"doc-1", "doc-2"}) {
            db()->execute("INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                          "updated_at) VALUES (?, 'work_order', ?, 'draft', 'ru', ?, ?)",
                          {id, QString("WO-%1").arg(id), t.clock.now().toIsoString(), t.clock.now().toIsoString()});
        }
        // Moves past the documents' creation time, so a later write to a line or document gets a
        // different timestamp from the one inserted here.
        t.clock.advanceSeconds(1);
    }

    std::shared_ptr<DatabaseConnection> db() { return t.connection(); }

    // Leaves the line id unset, which makes the repository create a line and return its new id.
    QString addOperation(const QString& name, const QString& documentId = "doc-1") {
        WorkOrderOperationFields fields;
        fields.documentId = documentId;
        fields.operationName = name;
        const QString id = repository.saveOperation(fields);
        // Operations added one after another thus differ in creation time, and the next write can
        // be told from this one by its updated_at.
        t.clock.advanceSeconds(1);
        return id;
    }

    // Joins sort order and name, as in "5:c", in the order the repository lists them, so one
    // comparison covers numbering, content and sequence.
    QStringList operationNames(const QString& documentId = "doc-1") {
        QStringList names;
        for (const auto& op : repository.operations(documentId)) {
            names << QString("%1:%2").arg(op.sortOrder).arg(op.operationName);
        }
        return names;
    }

    // Reads past the repository, so soft-deleted rows are found too. The id must exist, because
    // the result is dereferenced unchecked. The table name goes into the SQL text since a
    // placeholder can stand only for a value.
    SqlRow row(const QString& table, const QString& id) {
        return *db()->queryOne(QString("SELECT * FROM %1 WHERE id = ?").arg(table), {id});
    }
    // Matches on the entity id alone, so the same helper serves lines of each kind and documents.
    std::vector<SqlRow> outbox(const QString& id) {
        return db()->query("SELECT * FROM sync_outbox WHERE entity_id = ?", {id});
    }
};

TEST_F(WorkOrderRepositoryTest, SortOrdersFollowTheLiveLines) {
    const QString first = addOperation("a");
    EXPECT_EQ(operationNames(), QStringList{"1:a"});
    addOperation("b");
    const QString third = addOperation("c");
    // Opens a gap to tell two ways of numbering apart: with orders 1, 2 and 5, the highest plus
    // one gives 6 for the next line, while counting the lines would give 4.
    db()->execute("UPDATE work_order_operations SET sort_order = 5 WHERE id = ?", {third});
    addOperation("d");
    EXPECT_EQ(operationNames(), (QStringList{"1:a", "2:b", "5:c", "6:d"}));
    // another document counts on its own
    addOperation("x", "doc-2");
    EXPECT_EQ(operationNames("doc-2"), QStringList{"1:x"});

    // after deleting every line the numbering starts again
    for (const auto& op : repository.operations("doc-1")) {
        repository.remove(WorkOrderLineKind::operation, "doc-1", op.id);
    }
    EXPECT_TRUE(repository.operations("doc-1").empty());
    addOperation("e");
    // The deleted rows are still in the table with orders up to 6; getting 1 here shows that they
    // don't take part in the numbering.
    EXPECT_EQ(operationNames(), QStringList{"1:e"});
    Q_UNUSED(first);
}

TEST_F(WorkOrderRepositoryTest, EqualSortOrdersListOldestFirstAndDeletedLinesAreAbsent) {
    const QString a = addOperation("a");
    const QString b = addOperation("b");
    const QString c = addOperation("c");
    // With one sort order for all rows, the creation time has to decide the sequence.
    db()->execute("UPDATE work_order_operations SET sort_order = 1");
    // The times differ by a single microsecond and run against the order of insertion: c, added
    // last, becomes the older one. Comparing by milliseconds or by insertion would not reliably
    // give c before a.
    db()->execute("UPDATE work_order_operations SET created_at = '2026-01-01T00:00:00.000002' WHERE id = ?", {a});
    db()->execute("UPDATE work_order_operations SET created_at = '2026-01-01T00:00:00.000001' WHERE id = ?", {c});
    repository.remove(WorkOrderLineKind::operation, "doc-1", b);
    EXPECT_EQ(operationNames(), (QStringList{"1:c", "1:a"}));
}

TEST_F(WorkOrderRepositoryTest, SavingAnExistingLineKeepsOrderAndCreationTime) {
    WorkOrderCostLineFields fields;
    fields.documentId = "doc-1";
    fields.name = "Travel";
    fields.unit = "h";
    fields.quantity = "2";
    const QString id = repository.saveCostLine(fields);
    const WorkOrderCostLine before = std::get<WorkOrderCostLine>(*repository.byId(WorkOrderLineKind::costLine, id));
    // The odd last microsecond is deliberate: a store that cut times to milliseconds would keep
    // 1.500 s of the step and fail the exact comparison below.
    t.clock.advanceMicros(1'500'001);

    // A set line id turns the same call into an edit of that row. The whole set of fields is
    // written, not just those that changed.
    fields.lineId = id;
    fields.quantity = std::nullopt;  // a field not passed is cleared
    fields.unitPrice = "1 500,00";
    EXPECT_EQ(repository.saveCostLine(fields), id);
    const WorkOrderCostLine after = std::get<WorkOrderCostLine>(*repository.byId(WorkOrderLineKind::costLine, id));
    EXPECT_EQ(after.sortOrder, before.sortOrder);
    EXPECT_EQ(after.createdAt, before.createdAt);
    EXPECT_EQ(after.updatedAt, t.clock.now());
    EXPECT_EQ(after.updatedAt, before.updatedAt.addMicros(1'500'001));  // microseconds survive the store
    EXPECT_EQ(after.quantity, std::nullopt);
    // The price comes back exactly as typed, with its space and decimal comma.
    EXPECT_EQ(after.unitPrice, QString("1 500,00"));
    EXPECT_EQ(row("work_order_cost_lines", id).int64("dirty"), 1);
    // Creating and then editing the line leaves one pending entry, not two.
    EXPECT_EQ(outbox(id).size(), 1u);
    EXPECT_EQ(outbox(id)[0].text("operation"), "upsert");
}

TEST_F(WorkOrderRepositoryTest, SyncedLineKeepsItsSyncColumnsAfterAnEdit) {
    WorkOrderMaterialFields fields;
    fields.documentId = "doc-1";
    fields.articleOrName = "Filter";
    const QString id = repository.saveMaterial(fields);
    // as a push leaves it: accepted by the server, entry removed
    db()->execute("UPDATE work_order_materials SET org_id = 'org-7', server_rev = 41, dirty = 0, "
                  "last_synced_at = '2026-03-01T10:00:00.000', created_by_user_id = 'user-3' WHERE id = ?",
                  {id});
    db()->execute("DELETE FROM sync_outbox");
    // Read after the direct UPDATE, so the difference checked below is the one step made by the
    // save itself.
    const qint64 rev = row("work_order_materials", id).int64("rev");

    fields.lineId = id;
    fields.articleOrName = "Filter, oil";
    fields.partId = "part-1";
    repository.saveMaterial(fields);

    // The edit has to change the row in place. Columns that the fields don't carry, such as org_id
    // and server_rev, would be lost if the row were deleted and inserted again.
    const SqlRow r = row("work_order_materials", id);
    EXPECT_EQ(r.text("article_or_name"), "Filter, oil");
    EXPECT_EQ(r.text("part_id"), "part-1");
    EXPECT_EQ(r.text("org_id"), "org-7");
    EXPECT_EQ(r.int64("server_rev"), 41);
    EXPECT_EQ(r.text("created_by_user_id"), "user-3");
    EXPECT_EQ(r.text("last_synced_at"), "2026-03-01T10:00:00.000");
    EXPECT_EQ(r.int64("dirty"), 1);
    EXPECT_EQ(r.int64("rev"), rev + 1);
    ASSERT_EQ(outbox(id).size(), 1u);
    // The entry names the server's revision the edit started from, 41, and not the local rev
    // counter.
    EXPECT_EQ(outbox(id)[0].int64("base_rev"), 41);
}

TEST_F(WorkOrderRepositoryTest, SoftDeleteRecordsTheChangeAndSaveRevivesTheLine) {
    const QString a = addOperation("a");
    const QString b = addOperation("b");
    // Clears the entries of the two inserts, so the one found below must come from the delete.
    db()->execute("DELETE FROM sync_outbox");
    repository.remove(WorkOrderLineKind::operation, "doc-1", a);

    const SqlRow deleted = row("work_order_operations", a);  // the row stays
    EXPECT_EQ(deleted.text("deleted_at"), t.clock.now().toIsoString());
    EXPECT_EQ(deleted.int64("dirty"), 1);
    ASSERT_EQ(outbox(a).size(), 1u);
    EXPECT_EQ(outbox(a)[0].text("operation"), "delete");
    EXPECT_EQ(repository.byId(WorkOrderLineKind::operation, a), std::nullopt);
    EXPECT_EQ(operationNames(), QStringList{"2:b"});

    // Separates the revival from the original creation, otherwise the createdAt check below would
    // prove little.
    t.clock.advanceSeconds(10);
    WorkOrderOperationFields fields;
    fields.documentId = "doc-1";
    fields.lineId = a;
    fields.operationName = "a again";
    repository.saveOperation(fields);
    const auto revived = std::get<WorkOrderOperation>(*repository.byId(WorkOrderLineKind::operation, a));
    // A revived line is numbered like a new one: b holds 2, so it gets 3 rather than its former 1.
    // Its creation time also starts again, unlike in an edit of a live line.
    EXPECT_EQ(revived.sortOrder, 3);
    EXPECT_EQ(revived.createdAt, t.clock.now());
    EXPECT_EQ(outbox(a)[0].text("operation"), "upsert");
    EXPECT_EQ(operationNames(), (QStringList{"2:b", "3:a again"}));

    // a given id that was never saved creates the line under that id
    fields.lineId = "chosen-id";
    fields.operationName = "new";
    EXPECT_EQ(repository.saveOperation(fields), "chosen-id");
    EXPECT_EQ(operationNames(), (QStringList{"2:b", "3:a again", "4:new"}));
}

TEST_F(WorkOrderRepositoryTest, EveryKindRoundTripsThroughItsTable) {
    // The fields are filled by position: document, line id, then the content. An empty second
    // value asks for a new line.
    WorkOrderOperationFields op{"doc-1", std::nullopt, QString("worn"), QString("Replace"), QString("1,5")};
    const QString opId = repository.saveOperation(op);
    const auto readOp = std::get<WorkOrderOperation>(*repository.byId(WorkOrderLineKind::operation, opId));
    EXPECT_EQ(readOp.defectReason, QString("worn"));
    EXPECT_EQ(readOp.laborHours, QString("1,5"));

    WorkOrderPeriodFields period{"doc-1", std::nullopt, QString("14.12.2026"), QString("08:00"), QString("12:30"),
                                 std::nullopt};
    const QString periodId = repository.savePeriod(period);
    const auto readPeriod = repository.periods("doc-1").at(0);
    EXPECT_EQ(readPeriod.id, periodId);
    EXPECT_EQ(readPeriod.workDate, QString("14.12.2026"));
    EXPECT_EQ(readPeriod.endTime, QString("12:30"));
    EXPECT_EQ(readPeriod.comment, std::nullopt);

    WorkOrderMaterialFields material{"doc-1", std::nullopt, QString(""), QString("pcs"), QString("2"),
                                     QString("10"), QString("20,00"), std::nullopt};
    const QString materialId = repository.saveMaterial(material);
    const auto readMaterial = repository.materials("doc-1").at(0);
    EXPECT_EQ(readMaterial.id, materialId);
    // An empty name is stored and read back as empty text; it is not refused.
    EXPECT_EQ(readMaterial.articleOrName, "");
    EXPECT_EQ(readMaterial.totalPrice, QString("20,00"));

    // byId looks only in the kind's own table
    EXPECT_EQ(repository.byId(WorkOrderLineKind::material, opId), std::nullopt);
    EXPECT_EQ(kindOf(*repository.byId(WorkOrderLineKind::period, periodId)), WorkOrderLineKind::period);
}

TEST_F(WorkOrderRepositoryTest, SeedingAddsTheFourStandardCostLinesOnce) {
    repository.seedStandardCostLines("doc-1");
    // The second call finds live cost lines and adds nothing.
    repository.seedStandardCostLines("doc-1");
    const auto lines = repository.costLines("doc-1");
    // Stops the test on a wrong count, because the loop below uses the index on the four expected
    // rows as well.
    ASSERT_EQ(lines.size(), 4u);
    const QStringList expected[] = {{"1", "Время в пути", "ч"},
                                    {"2", "Выполненные работы", "н/ч"},
                                    {"3", "Пробег автомобиля", "км"},
                                    {"4", "Прочие расходы", "шт"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ((QStringList{QString::number(lines[i].sortOrder), lines[i].name, lines[i].unit.value_or("")}),
                  expected[i]);
        EXPECT_EQ(lines[i].quantity, std::nullopt);
        EXPECT_EQ(lines[i].unitPrice, std::nullopt);
        EXPECT_EQ(lines[i].totalPrice, std::nullopt);
        EXPECT_EQ(outbox(lines[i].id).size(), 1u);
    }

    // one live cost line of the user's own: nothing is added
    WorkOrderCostLineFields own{"doc-2", std::nullopt, QString("Own"), std::nullopt};
    repository.saveCostLine(own);
    repository.seedStandardCostLines("doc-2");
    EXPECT_EQ(repository.costLines("doc-2").size(), 1u);

    // every cost line deleted: the four come back with orders 1 to 4
    for (const auto& line : lines) {
        repository.remove(WorkOrderLineKind::costLine, "doc-1", line.id);
    }
    repository.seedStandardCostLines("doc-1");
    const auto again = repository.costLines("doc-1");
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again.front().sortOrder, 1);
    EXPECT_EQ(again.back().sortOrder, 4);
    // Seeding again inserts new rows with new ids; the deleted ones are not revived.
    EXPECT_NE(again.front().id, lines.front().id);
}

TEST_F(WorkOrderRepositoryTest, FailureInsideTheTransactionRollsBackRowAndOutboxTogether) {
    const QString kept = addOperation("kept");
    db()->execute("DELETE FROM sync_outbox");
    const QString touchedAt = row("documents", "doc-1").text("updated_at");
    // RAISE(ABORT) undoes just the failing statement, so a line already written in the same
    // transaction disappears only through a rollback. A TEMP trigger belongs to this connection
    // and ends with it.
    db()->execute("CREATE TEMP TRIGGER fail_outbox BEFORE INSERT ON sync_outbox "
                  "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

    WorkOrderOperationFields fields;
    fields.documentId = "doc-1";
    fields.operationName = "lost";
    EXPECT_THROW(repository.saveOperation(fields), DatabaseError);
    // Counts the whole table, deleted rows included, so the failed insert left nothing behind; the
    // one row is "kept".
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM work_order_operations").toInt64(), 1);

    // The same fields with an existing id take the edit path; the delete follows, so all three
    // kinds of write are tried.
    fields.lineId = kept;
    EXPECT_THROW(repository.saveOperation(fields), DatabaseError);
    EXPECT_EQ(row("work_order_operations", kept).text("operation_name"), "kept");

    EXPECT_THROW(repository.remove(WorkOrderLineKind::operation, "doc-1", kept), DatabaseError);
    EXPECT_TRUE(row("work_order_operations", kept).isNull("deleted_at"));
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM sync_outbox").toInt64(), 0);
    // the document is not touched when the line write failed
    EXPECT_EQ(row("documents", "doc-1").text("updated_at"), touchedAt);
    EXPECT_EQ(operationNames(), QStringList{"1:kept"});
}

TEST_F(WorkOrderRepositoryTest, UnreadableRowFailsTheWholeList) {
    addOperation("good");
    const QString bad = addOperation("bad");
    // One unreadable time makes the whole list throw. The good line is not returned alone, which
    // would hide the damaged one from the caller.
    db()->execute("UPDATE work_order_operations SET updated_at = 'soon' WHERE id = ?", {bad});
    EXPECT_THROW(repository.operations("doc-1"), FormatError);
    EXPECT_THROW(repository.byId(WorkOrderLineKind::operation, bad), FormatError);
}

TEST_F(WorkOrderRepositoryTest, EveryWriteMarksTheDocumentAsChanged) {
    struct Step {
        const char* name;
        std::function<void()> write;
    };
    // Shared by the steps and captured by reference: the first step sets the id, and the edit and
    // delete read it when they run. Their order therefore matters.
    QString line;
    const std::vector<Step> steps = {
        {"new line",
         [&] { line = repository.saveOperation({"doc-1", std::nullopt, std::nullopt, QString("a"), std::nullopt}); }},
        {"edit", [&] { repository.saveOperation({"doc-1", line, std::nullopt, QString("b"), std::nullopt}); }},
        {"delete", [&] { repository.remove(WorkOrderLineKind::operation, "doc-1", line); }},
        {"seed", [&] { repository.seedStandardCostLines("doc-1"); }},
    };
    for (const Step& step : steps) {
        // as after PDF generation: generated, up to date, and already sent
        db()->execute("UPDATE documents SET status = 'pdf_generated', is_pdf_outdated = 0, "
                      "pdf_generated_at = '2026-03-01T09:00:00.000' WHERE id = 'doc-1'");
        // Removes the document's own entry, so the single one counted below comes from this step.
        // Entries of lines stay and don't disturb the count.
        db()->execute("DELETE FROM sync_outbox WHERE entity_table = 'documents'");
        t.clock.advanceSeconds(1);
        step.write();
        const SqlRow doc = row("documents", "doc-1");
        EXPECT_EQ(doc.text("status"), "changed_after_pdf_generation") << step.name;
        EXPECT_EQ(doc.int64("is_pdf_outdated"), 1) << step.name;
        EXPECT_EQ(doc.text("updated_at"), t.clock.now().toIsoString()) << step.name;
        // Seeding writes four lines, yet the document still gets one entry.
        EXPECT_EQ(outbox("doc-1").size(), 1u) << step.name;
    }
    // the other document is left alone
    EXPECT_EQ(row("documents", "doc-2").text("status"), "draft");
}

TEST_F(WorkOrderRepositoryTest, FailedTouchKeepsTheCommittedLine) {
    // Blocks the update of the document but not the write of the line or its outbox entry, so the
    // failure falls after the line's transaction has been committed.
    db()->execute("CREATE TEMP TRIGGER fail_touch BEFORE UPDATE ON documents "
                  "BEGIN SELECT RAISE(ABORT, 'injected touch failure'); END");
    WorkOrderOperationFields fields;
    fields.documentId = "doc-1";
    fields.operationName = "kept";
    // DatabaseError doesn't mean that nothing was stored. Here the line and its entry are in
    // place, so repeating the call without a line id would add a second line.
    EXPECT_THROW(repository.saveOperation(fields), DatabaseError);
    ASSERT_EQ(repository.operations("doc-1").size(), 1u);
    EXPECT_EQ(outbox(repository.operations("doc-1")[0].id).size(), 1u);
}

TEST_F(WorkOrderRepositoryTest, LinesGoWithTheirDocument) {
    addOperation("a");
    repository.seedStandardCostLines("doc-1");
    // Deletes the document directly, with no repository call afterwards: the database itself has
    // to clear the lines. Both tables are counted in full, so soft-deleted rows would show as
    // well.
    db()->execute("DELETE FROM documents WHERE id = 'doc-1'");
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM work_order_operations").toInt64(), 0);
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM work_order_cost_lines").toInt64(), 0);
}

}  // namespace
}  // namespace tobrin
