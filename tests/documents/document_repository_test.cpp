/*
 * Runs the document repository on a test database and checks what its calls leave in `documents`,
 * `document_counters` and `sync_outbox`. Each test has its own fixture, so numbers start at 1
 * again and time stands still until the test moves the clock. Typed results come back through
 * byId(), list() and the summary pages; raw SQL reads sync columns and deleted rows, and plants
 * states such as an unreadable date. Most edits are checked from several sides: the columns
 * written, the status, updated_at, rev and the outbox entry.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <thread>

#include "core/app_error.h"
#include "document_test_support.h"
#include "features/documents/data/document_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::countRows;
using test::insertRow;
using test::outboxCount;
using test::outboxOperation;

class DocumentRepositoryTest : public ::testing::Test {
protected:
    DocumentRepositoryTest() : repo(*t.database, t.paths, t.clock) {}

    DatabaseConnection& db() { return *t.connection(); }
    QString number(const QString& id) {
        return db().queryValue("SELECT document_number FROM documents WHERE id = ?", {id}).toText();
    }
    // A column name cannot be bound as a parameter, so it is quoted into the statement while the
    // id is bound. Reading the table directly also reaches deleted rows and columns such as rev
    // that a DocumentRecord does not carry.
    SqlValue column(const QString& id, const QString& name) {
        return db().queryValue(QStringLiteral("SELECT %1 FROM documents WHERE id = ?").arg(DatabaseSchema::quoted(name)),
                               {id});
    }

    // Must stay declared before repo: members are built in this order, and repo is constructed
    // from the database, paths and clock held in t.
    test::TestDatabase t;
    DocumentRepository repo;
};

TEST_F(DocumentRepositoryTest, NumbersCountPerTypeAndYear) {
    // One second before the year ends. The year in a number comes from the clock, so the next
    // setting, two seconds later, has to start a new count at 000001.
    t.clock.set(LocalDateTime::fromParts(2025, 12, 31, 23, 59, 59));
    EXPECT_EQ(number(repo.create(DocumentType::defectReport, std::nullopt)), "DV-2025-000001");
    EXPECT_EQ(number(repo.create(DocumentType::defectReport, std::nullopt)), "DV-2025-000002");

    t.clock.set(LocalDateTime::fromParts(2026, 1, 1, 0, 0, 1));
    EXPECT_EQ(number(repo.create(DocumentType::defectReport, std::nullopt)), "DV-2026-000001");
    EXPECT_EQ(number(repo.create(DocumentType::defectReport, std::nullopt)), "DV-2026-000002");
    EXPECT_EQ(number(repo.create(DocumentType::inspectionAct, std::nullopt)), "IA-2026-000001");
    const QString order = repo.create(DocumentType::workOrder, QString("co-1"));
    const QString act = repo.create(DocumentType::workCompletionAct, std::nullopt);
    EXPECT_EQ(number(order), "WO-2026-000001");
    EXPECT_EQ(number(act), "WCA-2026-000001");
    // The counter of 2025 still stands at 2 after numbers were given out for 2026, which shows
    // that each year has a row of its own.
    EXPECT_EQ(countRows(db(), "SELECT last_number FROM document_counters WHERE document_type = 'defect_report' "
                              "AND year = 2025"),
              2);

    const DocumentRecord created = *repo.byId(order);
    EXPECT_EQ(created.status, DocumentStatus::draft);
    EXPECT_EQ(created.language, "ru");
    EXPECT_EQ(created.companyId, QString("co-1"));
    EXPECT_EQ(created.workOrderRequestDate, QString("01.01.2026"));  // as the date picker writes it
    // Equal times mark a document as not yet edited; findReusableDraft() depends on that.
    EXPECT_EQ(created.createdAt, created.updatedAt);
    EXPECT_FALSE(created.isPdfOutdated);
    // The request date is filled in for the work order, but not for the completion act created at
    // the same moment.
    EXPECT_EQ(repo.byId(act)->workOrderRequestDate, std::nullopt);
    EXPECT_EQ(outboxOperation(db(), "documents", order), "upsert");
    EXPECT_EQ(column(order, "rev").toInt64(), 1);
}

// Taking the next number and storing the document must hold together across threads. If two calls
// read the same counter value, the set below would end up smaller than the 400 documents created.
TEST_F(DocumentRepositoryTest, ParallelCreationsNeverShareANumber) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([this] {
            for (int index = 0; index < kPerThread; ++index) {
                repo.create(DocumentType::defectReport, std::nullopt);
            }
        });
    }
    // The threads use the fixture's repository and count towards the result, so they have to end
    // before the query runs. Destroying a thread that is still joinable would also terminate the
    // program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    QSet<QString> numbers;
    for (const SqlRow& row : db().query("SELECT document_number FROM documents")) {
        numbers.insert(row.text("document_number"));
    }
    EXPECT_EQ(numbers.size(), kThreads * kPerThread);
    // 8 threads times 50 creations give 400 distinct numbers. With 000400 present and 000401
    // absent, the count ended where it should and skipped nothing on the way there.
    EXPECT_TRUE(numbers.contains("DV-2026-000400"));
    EXPECT_FALSE(numbers.contains("DV-2026-000401"));
}

TEST_F(DocumentRepositoryTest, CreateLaysExtraColumnsOverTheRecordAndRefusesUnknownOnes) {
    const QString id = repo.create(DocumentType::defectReport, QString("co"),
                                   {{"client_id", QString("cl-1")}, {"language", QString("en")}, {"is_demo", 1}});
    const DocumentRecord record = *repo.byId(id);
    EXPECT_EQ(record.clientId, QString("cl-1"));
    EXPECT_EQ(record.language, "en");
    EXPECT_TRUE(record.isDemo);

    // The extra columns may not replace the id, set the deletion mark or touch a sync column, and
    // a key that is no column name at all is refused as well.
    const RowMap refused[] = {{{"id", QString("mine")}},
                              {{"deleted_at", QString("2026-01-01T00:00:00")}},
                              {{"name; DROP TABLE documents", QString("x")}},
                              {{"org_id", QString("other")}}};
    for (const RowMap& extra : refused) {
        EXPECT_THROW(repo.create(DocumentType::defectReport, std::nullopt, extra), ArgumentError);
    }
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM documents"), 1);
    // The four refused calls left no row and used up no number: the first document has 000001 and
    // this one gets 000002.
    EXPECT_EQ(number(repo.create(DocumentType::defectReport, std::nullopt)), "DV-2026-000002");
}

TEST_F(DocumentRepositoryTest, ReusableDraftIsTheNewestUntouchedOne) {
    EXPECT_EQ(repo.findReusableDraft(DocumentType::defectReport), std::nullopt);
    const QString first = repo.create(DocumentType::defectReport, std::nullopt);
    // Gives the two drafts different creation times, so "newest" does not hang on a tie.
    t.clock.advanceSeconds(1);
    const QString second = repo.create(DocumentType::defectReport, std::nullopt);
    EXPECT_EQ(repo.findReusableDraft(DocumentType::defectReport), second);
    EXPECT_EQ(repo.findReusableDraft(DocumentType::inspectionAct), std::nullopt);

    // A touch ends "untouched" even when the clock has not moved since the creation.
    repo.touch(second);
    // touch() has to store a later time even though the clock still shows the moment of creation.
    // With equal times the draft would count as untouched and be handed out again, edits included.
    EXPECT_NE(column(second, "updated_at"), column(second, "created_at"));
    EXPECT_EQ(repo.findReusableDraft(DocumentType::defectReport), first);

    const QString reviewed = repo.create(DocumentType::inspectionAct, std::nullopt);
    // The direct UPDATE changes the status and leaves both times equal, so it is the status alone
    // that rules this document out.
    db().execute("UPDATE documents SET status = 'ready_for_review' WHERE id = ?", {reviewed});
    EXPECT_EQ(repo.findReusableDraft(DocumentType::inspectionAct), std::nullopt);

    repo.remove(first);
    EXPECT_EQ(repo.findReusableDraft(DocumentType::defectReport), std::nullopt);
}

// Crosses each status with and without a generation time. Either a stored time or one of the two
// PDF statuses counts as having a PDF, and an edit then makes the document
// changedAfterPdfGeneration and outdated. For example, `sent` with a time changes, while `sent`
// without one stays `sent`.
TEST_F(DocumentRepositoryTest, AutosaveStatusMatrix) {
    for (const DocumentStatus status : kAllDocumentStatuses) {
        for (const bool generated : {false, true}) {
            const QString id = repo.create(DocumentType::defectReport, std::nullopt);
            // Sets the starting state past the repository, so it adds nothing to rev: creation
            // gives 1 and the autosave below makes it 2.
            db().execute("UPDATE documents SET status = ?, pdf_generated_at = ? WHERE id = ?",
                         {storageValue(status),
                          generated ? SqlValue(QString("2026-02-01T10:00:00.000")) : SqlValue(), id});
            t.clock.advanceSeconds(1);
            ASSERT_TRUE(repo.autosave(id, {{"conclusion", QString("Годен")}}));

            const bool hasPdf =
                generated || status == DocumentStatus::pdfGenerated ||
                status == DocumentStatus::changedAfterPdfGeneration;
            const DocumentRecord record = *repo.byId(id);
            const std::string label = storageValue(status).toStdString() + (generated ? " +pdf" : "");
            EXPECT_EQ(record.status, hasPdf ? DocumentStatus::changedAfterPdfGeneration : status) << label;
            EXPECT_EQ(record.isPdfOutdated, hasPdf) << label;
            EXPECT_EQ(record.conclusion, QString("Годен")) << label;
            EXPECT_EQ(record.updatedAt, t.clock.now()) << label;
            // Creation and autosave are two writes but leave one outbox row, since an entity's
            // pending entry is not added a second time.
            EXPECT_EQ(outboxCount(db(), "documents", id), 1) << label;
            EXPECT_EQ(column(id, "rev").toInt64(), 2) << label;
        }
    }
}

TEST_F(DocumentRepositoryTest, AutosaveWritesOnlyGivenColumnsAndKeepsSyncColumns) {
    const QString id = repo.create(DocumentType::defectReport, std::nullopt);
    // Plants values that a save of the whole record would lose. The type shows it best:
    // `future_type` reads as defectReport, so writing the record back would store `defect_report`.
    db().execute("UPDATE documents SET org_id = 'org-7', server_rev = 12, created_by_user_id = 'u1', "
                 "completion_works = 'kept', document_type = 'future_type' WHERE id = ?",
                 {id});
    t.clock.advanceSeconds(5);
    ASSERT_TRUE(repo.autosave(id, {{"status", QString("ready_for_review")}, {"client_id", SqlValue()}}));
    EXPECT_EQ(column(id, "org_id").toText(), "org-7");
    EXPECT_EQ(column(id, "server_rev").toInt64(), 12);
    EXPECT_EQ(column(id, "created_by_user_id").toText(), "u1");
    EXPECT_EQ(column(id, "completion_works").toText(), "kept");
    EXPECT_EQ(column(id, "document_type").toText(), "future_type");  // an unknown type is not rewritten
    EXPECT_EQ(column(id, "status").toText(), "ready_for_review");
    EXPECT_EQ(column(id, "is_pdf_outdated").toInt64(), 0);

    const QString before = column(id, "updated_at").toText();
    // One forbidden column refuses the whole call. The valid conclusion next to it must not be
    // stored either, and updated_at must stay, as the checks below confirm.
    EXPECT_THROW(repo.autosave(id, {{"conclusion", QString("x")}, {"deleted_at", SqlValue()}}), ArgumentError);
    EXPECT_THROW(repo.autosave(id, {{"id", QString("other")}}), ArgumentError);
    // A key is compared as a whole with the allowed column names, so a piece of SQL with a column
    // name inside it does not pass.
    EXPECT_THROW(repo.autosave(id, {{"\"status\" = 'x', conclusion", QString("x")}}), ArgumentError);
    EXPECT_EQ(column(id, "updated_at").toText(), before);
    EXPECT_EQ(column(id, "conclusion"), SqlValue());
}

// remove() keeps the row and marks it deleted, so a late autosave from an open editor still finds
// it in the table. It must report false and leave rev, the content and the pending "delete" alone;
// an "upsert" in its place would lose the deletion for sync.
TEST_F(DocumentRepositoryTest, AutosaveOfADeletedDocumentChangesNothing) {
    const QString id = repo.create(DocumentType::defectReport, std::nullopt);
    repo.remove(id);
    // Taken after the removal, because only writes from here on are of interest.
    const qint64 rev = column(id, "rev").toInt64();
    EXPECT_FALSE(repo.touch(id));
    EXPECT_FALSE(repo.autosave(id, {{"conclusion", QString("late edit")}}));
    EXPECT_FALSE(repo.touch("no-such-document"));
    EXPECT_EQ(column(id, "rev").toInt64(), rev);
    EXPECT_FALSE(column(id, "deleted_at").isNull());
    EXPECT_EQ(column(id, "conclusion"), SqlValue());
    EXPECT_EQ(outboxOperation(db(), "documents", id), "delete");
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox WHERE entity_id = 'no-such-document'"), 0);
}

TEST_F(DocumentRepositoryTest, ListSkipsUnreadableRowsButByIdReportsThem) {
    const QString a = repo.create(DocumentType::defectReport, std::nullopt);
    t.clock.advanceSeconds(10);
    const QString b = repo.create(DocumentType::inspectionAct, std::nullopt);
    t.clock.advanceSeconds(10);
    const QString broken = repo.create(DocumentType::workOrder, std::nullopt);
    t.clock.advanceSeconds(10);
    repo.touch(a);
    // By update time the order is a at 30 seconds, this row at 20 and b at 10. It would stand
    // between the other two, so the list has to leave it out without stopping there.
    db().execute("UPDATE documents SET created_at = 'last tuesday' WHERE id = ?", {broken});

    const QList<DocumentRecord> records = repo.list();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].id, a);  // most recently updated first
    EXPECT_EQ(records[1].id, b);
    // An unreadable document throws and an unknown id gives nullopt, so a caller can tell damage
    // from absence.
    EXPECT_THROW(repo.byId(broken), FormatError);
    EXPECT_EQ(repo.byId("unknown"), std::nullopt);
}

// A long history is read in pages, each under its own hold of the connection. Every live document comes
// exactly once, in table order, also when rows change, come and go between two pages.
TEST_F(DocumentRepositoryTest, SummaryPagesHoldEveryLiveDocumentOnce) {
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        ids << repo.create(i % 2 == 0 ? DocumentType::defectReport : DocumentType::workOrder, std::nullopt);
    }
    // Leaves 0, 2, 3, 4, 5 and 7 readable; 6 stays live but cannot be parsed.
    repo.remove(ids.at(1));
    db().execute("UPDATE documents SET created_at = 'last tuesday' WHERE id = ?", {ids.at(6)});
    repo.autosave(ids.at(2),
                  {{"work_order_brand", QString("Komatsu")}, {"employee_name", QString("Петров")}});

    QList<int> pageSizes;
    QStringList seen;
    QString added;
    // Page by page with size 3: the first holds 0, 2 and 3. The second covers 4, 5 and the
    // unreadable 6, so it delivers two. The third has only the new document, because 7 was removed
    // in the meantime. That gives the sizes 3, 2 and 1.
    repo.readSummaryPages(3, [&](QList<DocumentSummary>& page) {
        pageSizes << static_cast<int>(page.size());
        for (const DocumentSummary& summary : page) {
            seen << summary.id;
        }
        if (pageSizes.size() == 1) {
            // Between the first two pages: a row already read changes, one not read yet goes, one comes.
            repo.autosave(ids.at(0), {{"conclusion", QString("changed")}});
            repo.remove(ids.at(7));
            added = repo.create(DocumentType::inspectionAct, std::nullopt);
        }
    });
    EXPECT_EQ(seen, (QStringList{ids.at(0), ids.at(2), ids.at(3), ids.at(4), ids.at(5), added}));
    EXPECT_EQ(pageSizes, (QList<int>{3, 2, 1})) << "the unreadable row still counts towards its page";

    QList<DocumentSummary> all;
    // A page larger than the history brings everything in one go. Document 1 was removed, so index
    // 1 holds ids.at(2), the one with brand and employee name.
    repo.readSummaryPages(100, [&](QList<DocumentSummary>& page) { all << page; });
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all.at(1).id, ids.at(2));
    EXPECT_EQ(all.at(1).workOrderBrand, QString("Komatsu"));
    EXPECT_EQ(all.at(1).employeeName, QString("Петров"));
    EXPECT_EQ(all.at(1).documentType, DocumentType::defectReport);
    EXPECT_EQ(all.at(1).updatedAt, repo.byId(ids.at(2))->updatedAt.toIsoString());

    int calls = 0;
    repo.remove(added);
    // Removes what is still readable; 1 and 7 went earlier and 6 is left on purpose. A page on
    // which no row can be read must not reach the callback as an empty list.
    for (const int live : {0, 2, 3, 4, 5}) {
        repo.remove(ids.at(live));
    }
    repo.readSummaryPages(3, [&](QList<DocumentSummary>&) { ++calls; });
    EXPECT_EQ(calls, 0) << "no page for a history whose only row cannot be read";
}

}  // namespace
}  // namespace tobrin
