/*
 * Checks what deleting a document does to the database and to the disk. Rows are inserted with
 * direct SQL helpers and files are written below the test folder; then remove is called, and the
 * tests look at deleted_at, the outbox and the files that are left. Rows are marked as deleted and
 * stay in their tables, while the document's own folders are really removed. The ids and stored
 * paths that lead elsewhere must not cost any other file.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QDir>
#include <QFileInfo>

#include "document_test_support.h"
#include "features/documents/data/document_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::countRows;
using test::insertRow;
using test::outboxOperation;

const QString kTime = "2026-03-01T10:00:00.000";

// The repository reaches the disk through t.paths, while the tests write and check the same files
// through t.dir.
class DocumentDeletionTest : public ::testing::Test {
protected:
    DocumentDeletionTest() : repo(*t.database, t.paths, t.clock) {}

    DatabaseConnection& db() { return *t.connection(); }

    // A document row written directly (as synchronisation would), so that any id can be used.
    void insertDocument(const QString& id, const std::optional<QString>& pdfPath = std::nullopt) {
        insertRow(db(), "documents",
                  {{"id", id}, {"document_type", QString("defect_report")}, {"document_number", QString("DV-1")},
                   {"status", QString("pdf_generated")}, {"language", QString("ru")}, {"created_at", kTime},
                   {"updated_at", kTime}, {"pdf_path", pdfPath}});
    }

    // Gives a document 12 dependent rows: one in each child table, a second defect, a second
    // photo, and an annotation. The row ids start with the document id, so two documents can both
    // have children without a clash.
    void insertChildren(const QString& documentId) {
        auto& d = db();
        const auto child = [&](const QString& table, const QString& id, RowMap extra) {
            RowMap row{{"id", id}, {"document_id", documentId}, {"created_at", kTime}, {"updated_at", kTime}};
            // The extra columns are set last, on top of the four common ones.
            for (const auto& [column, value] : extra) {
                row.set(column, value);
            }
            insertRow(d, table, row);
        };
        child("defects", documentId + "-d1", {{"number", 1}, {"description", QString("Трещина")}});
        child("defects", documentId + "-d2", {{"number", 2}, {"description", QString("Течь")}});
        child("inspection_stages", documentId + "-s1", {{"number", 1}, {"title", QString("Осмотр")}});
        child("work_order_operations", documentId + "-op", {{"operation_name", QString("Замена")}});
        child("work_order_cost_lines", documentId + "-cl", {{"name", QString("Работа")}});
        child("work_order_materials", documentId + "-m", {{"article_or_name", QString("Фильтр")}});
        child("work_order_periods", documentId + "-pe", {});
        child("document_photos", documentId + "-p1",
              {{"original_path", QString("tobrin/documents/%1/photos/p1.jpg").arg(documentId)}});
        // A photo row with no original_path, so the deletion also has to cope with a photo that
        // names no file.
        child("document_photos", documentId + "-p2", {});
        child("signatures", documentId + "-sig",
              {{"person_name", QString("Петров")},
               {"signature_image_path", QString("documents/%1/signatures/s.png").arg(documentId)}});
        child("generated_files", documentId + "-pdf",
              {{"file_type", QString("pdf")}, {"file_path", QString("generated/%1/old.pdf").arg(documentId)}});
        // An annotation has a photo_id and no document_id, so it can be reached only through its
        // photo.
        insertRow(d, "photo_annotations",
                  {{"id", documentId + "-a1"}, {"photo_id", documentId + "-p1"}, {"created_at", kTime},
                   {"updated_at", kTime}});
    }

    test::TestDatabase t;
    DocumentRepository repo;
};

TEST_F(DocumentDeletionTest, SoftDeletesEveryChildAndRemovesTheFolders) {
    const QString id = "5b7e1c7e-0d3c-4c55-9d43-0a5e2f9b1a01";
    const QString other = "other-document";
    insertDocument(id, QString("generated/%1/DV-1.pdf").arg(id));
    insertDocument(other);
    insertChildren(id);
    insertChildren(other);
    // A child that was already deleted keeps its deletion time and gets no new change.
    db().execute("UPDATE defects SET deleted_at = '2026-01-01T00:00:00.000', rev = 5 WHERE id = ?", {id + "-d2"});

    // The files lie in all three folders a document can have. The last one, under annotations, is
    // named by no row and can disappear only because the whole folder goes.
    const QStringList files = {QString("generated/%1/DV-1.pdf").arg(id), QString("generated/%1/old.pdf").arg(id),
                               QString("documents/%1/signatures/s.png").arg(id),
                               QString("tobrin/documents/%1/photos/p1.jpg").arg(id),
                               QString("tobrin/documents/%1/photos/annotations/p1.jpg").arg(id)};
    for (const QString& file : files) {
        t.dir.writeFile(file, "bytes");
    }
    // The other document has files in the same three places, and loose.pdf lies directly in
    // generated, outside any document's folder.
    const QStringList kept = {QString("generated/%1/other.pdf").arg(other), QString("documents/%1/x.png").arg(other),
                              QString("tobrin/documents/%1/photos/p.jpg").arg(other), "generated/loose.pdf"};
    for (const QString& file : kept) {
        t.dir.writeFile(file, "keep");
    }

    repo.remove(id);

    const QStringList tables = {"defects",          "inspection_stages", "work_order_operations",
                                "work_order_cost_lines", "work_order_materials", "work_order_periods",
                                "signatures",       "document_photos",   "generated_files"};
    // photo_annotations is left out because it has no document_id to select by; it is checked on
    // its own further down.
    for (const QString& table : tables) {
        const auto rows = db().query(
            QStringLiteral("SELECT id, deleted_at, dirty FROM %1 WHERE document_id = ?").arg(table), {id});
        // Without this check an empty result would skip the inner loop and pass with nothing
        // tested.
        ASSERT_FALSE(rows.empty()) << table.toStdString();
        for (const SqlRow& row : rows) {
            EXPECT_FALSE(row.isNull("deleted_at")) << row.text("id").toStdString();
            // The row "-d2" was deleted beforehand, so it must have no operation in the outbox;
            // the others must have "delete".
            EXPECT_EQ(outboxOperation(db(), table, row.text("id")), row.text("id") == id + "-d2" ? "" : "delete")
                << row.text("id").toStdString();
        }
        // No row of the other document may carry a deletion time.
        EXPECT_EQ(countRows(db(), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = ? AND deleted_at IS NOT "
                                                 "NULL")
                                      .arg(table),
                            {other}),
                  0)
            << table.toStdString();
    }
    EXPECT_EQ(db().queryValue("SELECT deleted_at FROM defects WHERE id = ?", {id + "-d2"}).toText(),
              "2026-01-01T00:00:00.000");
    EXPECT_EQ(outboxOperation(db(), "photo_annotations", id + "-a1"), "delete");
    EXPECT_EQ(outboxOperation(db(), "documents", id), "delete");
    // Of the 12 dependent rows, the defect deleted earlier adds nothing, which leaves 11, and the
    // document itself makes 12. The other document adds none.
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox WHERE operation = 'delete'"), 12);
    EXPECT_EQ(repo.byId(id), std::nullopt);

    for (const QString& folder : {"documents/" + id, "generated/" + id, "tobrin/documents/" + id}) {
        EXPECT_FALSE(t.dir.exists(folder)) << folder.toStdString();
    }
    for (const QString& file : kept) {
        EXPECT_TRUE(t.dir.exists(file)) << file.toStdString();
    }
}

TEST_F(DocumentDeletionTest, HostileIdsAndForeignPathsDeleteNothingOnDisk) {
    // Each file lies where one of the ids or paths below could lead. As a folder name, ".." under
    // documents means the root and under tobrin/documents it means tobrin, while "." and the empty
    // id mean the shared folder itself. The folder a_b is what "a/b" or "a b" would become if the
    // odd character were replaced by an underscore.
    const QStringList protectedFiles = {"generated/report.pdf", "documents/keep.txt", "tobrin/keep.txt",
                                        "tobrin/documents/a_b/photo.jpg", "tobrin_v0_001.keep",
                                        "generated/victim/DV.pdf"};
    for (const QString& file : protectedFiles) {
        t.dir.writeFile(file, "keep");
    }
    QDir parent(t.dir.path());
    parent.cdUp();
    // The file sits next to the test folder and carries its name, so that runs with different
    // folders do not share it.
    const QString outside = parent.filePath(QFileInfo(t.dir.path()).fileName() + "-outside.txt");
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.write("outside");
    outsideFile.close();

    const QString hostileIds[] = {"..", "a/b", ".", "", "../..", "a b"};
    for (const QString& id : hostileIds) {
        // The stored PDF path is inside generated but not in a folder of this document, so it may
        // not be deleted either.
        insertDocument(id, QString("generated/report.pdf"));
        insertRow(db(), "generated_files",
                  {{"id", "gf" + id}, {"document_id", id}, {"file_type", QString("pdf")},
                   {"file_path", outside}, {"created_at", kTime}});
        repo.remove(id);
        // Only the work on disk is held back: the row itself is still marked as deleted for every
        // one of these ids.
        EXPECT_FALSE(db().queryValue("SELECT deleted_at FROM documents WHERE id = ?", {id}).isNull());
    }
    // A safe id whose stored paths point at another document's file, outside the root, or climb out.
    insertDocument("safe-id", QString("generated/victim/DV.pdf"));
    insertRow(db(), "signatures",
              {{"id", QString("sig")}, {"document_id", QString("safe-id")}, {"person_name", QString("X")},
               {"signature_image_path", QString("../") + QFileInfo(outside).fileName()},
               {"created_at", kTime}, {"updated_at", kTime}});
    insertRow(db(), "generated_files",
              {{"id", QString("gf-safe")}, {"document_id", QString("safe-id")}, {"file_type", QString("pdf")},
               {"file_path", outside}, {"created_at", kTime}});
    repo.remove("safe-id");

    for (const QString& file : protectedFiles) {
        EXPECT_TRUE(t.dir.exists(file)) << file.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    // The file is outside the test folder, so the test removes it itself.
    QFile::remove(outside);
}

TEST_F(DocumentDeletionTest, DeletingAnUnknownIdRecordsADeletion) {
    // There is no row to mark here, yet the deletion is still queued for sync.
    repo.remove("never-existed");
    EXPECT_EQ(outboxOperation(db(), "documents", "never-existed"), "delete");
}

}  // namespace
}  // namespace tobrin
