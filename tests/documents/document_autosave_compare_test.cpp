/*
 * Checks which repository calls count as a change to a document whose PDF is current. Each test
 * starts from the same prepared document, calls autosave, touch or renewUpdateTime, and then reads
 * the stored columns and the sync outbox with direct SQL. An autosave that differs nowhere writes
 * nothing, while one real difference writes all the given columns and outdates the PDF.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/database/database_schema.h"
#include "document_test_support.h"
#include "features/documents/data/document_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::outboxCount;

// Saves that change nothing must leave a document exactly as it is: a review, a Next without edits or
// a repeated debounce save may never push a document with a PDF to "changed after PDF".
class DocumentAutosaveCompareTest : public ::testing::Test {
  protected:
    DocumentAutosaveCompareTest() : repo(*t.database, t.paths, t.clock) {}

    DatabaseConnection& db() { return *t.connection(); }
    // A column name cannot be a bound parameter, so it is quoted and put into the statement, while
    // the id is bound.
    SqlValue column(const QString& id, const QString& name) {
        return db().queryValue(
            QStringLiteral("SELECT %1 FROM documents WHERE id = ?").arg(DatabaseSchema::quoted(name)), {id});
    }
    // A document whose PDF is current, its outbox emptied as after a sync.
    QString documentWithCurrentPdf() {
        const QString id = repo.create(DocumentType::defectReport, std::nullopt);
        repo.autosave(id, {{"conclusion", QString("Годен")}, {"client_id", QString("c1")}});
        // Set after the autosave above and by plain SQL, because an autosave that changes a value
        // would move "pdf_generated" on to "changed_after_pdf_generation".
        db().execute(
            "UPDATE documents SET status = 'pdf_generated', pdf_generated_at = '2026-03-01T10:00:00.000', "
            "is_pdf_outdated = 0 WHERE id = ?",
            {id});
        db().execute("DELETE FROM sync_outbox");
        // Moves the clock on so that a write made by the test shows up as a new updated_at; at an
        // unchanged time it could go unnoticed.
        t.clock.advanceSeconds(30);
        return id;
    }

    test::TestDatabase t;
    DocumentRepository repo;
};

TEST_F(DocumentAutosaveCompareTest, UnchangedValuesWriteNothing) {
    const QString id = documentWithCurrentPdf();
    const SqlValue updatedAt = column(id, "updated_at");
    const qint64 rev = column(id, "rev").toInt64();
    struct Case {
        const char* label;
        RowMap values;
    };
    // All cases run on one document, which works because none of them may alter it. NULL and the
    // empty text compare as equal here, so giving "" to the NULL inspection_basis is no change.
    const Case cases[] = {
        {"same texts", {{"conclusion", QString("Годен")}, {"client_id", QString("c1")}}},
        {"NULL column given an empty text",
         {{"inspection_basis", QString("")}, {"conclusion", QString("Годен")}}},
        {"NULL column given NULL", {{"equipment_id", SqlValue()}}},
        {"no columns", {}},
    };
    for (const Case& c : cases) {
        // The return value tells whether the document was found, not whether anything was written:
        // it is true for these saves and false for the unknown id below.
        ASSERT_TRUE(repo.autosave(id, c.values)) << c.label;
        EXPECT_EQ(column(id, "updated_at"), updatedAt) << c.label;
        EXPECT_EQ(column(id, "rev").toInt64(), rev) << c.label;
        EXPECT_EQ(column(id, "status").toText(), "pdf_generated") << c.label;
        EXPECT_EQ(column(id, "is_pdf_outdated").toInt64(), 0) << c.label;
        EXPECT_EQ(outboxCount(db(), "documents", id), 0) << c.label;
        EXPECT_TRUE(column(id, "inspection_basis").isNull()) << c.label;
    }
    EXPECT_FALSE(repo.autosave("missing", {{"conclusion", QString("x")}}));
}

TEST_F(DocumentAutosaveCompareTest, OneChangedColumnWritesEveryGivenColumnAndOutdatesThePdf) {
    const QString id = documentWithCurrentPdf();
    // Only client_id differs, from "c1" to "c2". That is enough for the whole map to be written,
    // including the "" that would have left inspection_basis NULL if it had come alone.
    ASSERT_TRUE(repo.autosave(
        id,
        {{"conclusion", QString("Годен")}, {"inspection_basis", QString("")}, {"client_id", QString("c2")}}));
    EXPECT_EQ(column(id, "client_id").toText(), "c2");
    EXPECT_FALSE(column(id, "inspection_basis").isNull());  // written as the empty text with the change
    EXPECT_EQ(column(id, "status").toText(), "changed_after_pdf_generation");
    EXPECT_EQ(column(id, "is_pdf_outdated").toInt64(), 1);
    EXPECT_EQ(column(id, "updated_at").toText(), t.clock.now().toIsoString());
    EXPECT_EQ(outboxCount(db(), "documents", id), 1);

    // A stored text emptied is a change.
    ASSERT_TRUE(repo.autosave(id, {{"conclusion", QString("")}}));
    EXPECT_EQ(column(id, "conclusion").toText(), "");
}

TEST_F(DocumentAutosaveCompareTest, TouchOutdatesAndRenewKeepsThePdfCurrent) {
    const QString id = documentWithCurrentPdf();
    const qint64 rev = column(id, "rev").toInt64();
    // Renewing writes a new time, raises rev by one and queues the document for sync, but leaves
    // the PDF state as it was. A touch at the later time outdates the PDF.
    ASSERT_TRUE(repo.renewUpdateTime(id));
    EXPECT_EQ(column(id, "updated_at").toText(), t.clock.now().toIsoString());
    EXPECT_EQ(column(id, "status").toText(), "pdf_generated");
    EXPECT_EQ(column(id, "is_pdf_outdated").toInt64(), 0);
    EXPECT_EQ(column(id, "rev").toInt64(), rev + 1);
    EXPECT_EQ(outboxCount(db(), "documents", id), 1);

    t.clock.advanceSeconds(5);
    ASSERT_TRUE(repo.touch(id));  // a child row changed
    EXPECT_EQ(column(id, "status").toText(), "changed_after_pdf_generation");
    EXPECT_EQ(column(id, "is_pdf_outdated").toInt64(), 1);
    EXPECT_FALSE(repo.renewUpdateTime("missing"));
}

}  // namespace
}  // namespace tobrin
