/*
 * Checks what the spreadsheet exports and templates contain, first as rows in memory and then as
 * files read back from disk. Both tests use the same seeded records, chosen so that sorting,
 * deletion marks and photo counts each change the expected result. The second test also runs its
 * templates through the import's preview and passes the exported file to the fake host. The row
 * checks address cells by position, so they depend on the column order of ExcelSchema.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/app_error.h"
#include "excel_env.h"
#include "features/excel/data/excel_schema.h"
#include "support/test_wait.h"

using namespace tobrin;

namespace {

void seedDocuments(DatabaseConnection& db) {
    db.execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Acme', 'x', 'x')");
    db.execute(
        "INSERT INTO equipment (id, brand, model, created_at, updated_at) VALUES "
        "('e1', 'Volvo', NULL, 'x', 'x'), ('e2', NULL, 'FH', 'x', 'x')");
    // d1 is the oldest by created_at but the newest by updated_at, so sorting by the wrong date
    // would put d2 first.
    db.execute(
        "INSERT INTO documents (id, document_type, document_number, client_id, equipment_id, status, "
        "language, "
        "created_at, updated_at, is_pdf_outdated) VALUES "
        "('d1', 'defectReport', 'DR-1', 'c1', 'e1', 'draft', 'ru', '2026-01-01', '2026-01-03', 1), "
        "('d2', 'defectReport', 'DR-2', NULL, NULL, 'draft', 'ru', '2026-01-02', '2026-01-02', 0), "
        "('d3', 'defectReport', 'DR-3', NULL, 'e2', 'draft', 'ru', '2026-01-02', '2026-01-01', 0)");
    db.execute("UPDATE documents SET deleted_at = '2026-02-01' WHERE id = 'd3'");
    // f1 is stored first but numbered 2, so a report in storage or id order would list Crack
    // before Leak. f3 carries no deletion mark of its own; only its document does.
    db.execute(
        "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) VALUES "
        "('f1', 'd1', 2, 'Crack', 'x', 'x'), ('f2', 'd1', 1, 'Leak', 'x', 'x'), "
        "('f3', 'd3', 1, 'Of a deleted document', 'x', 'x')");
    db.execute(
        "INSERT INTO document_photos (id, document_id, defect_id, created_at, updated_at) VALUES "
        "('p1', 'd1', 'f1', 'x', 'x'), ('p2', 'd1', 'f1', 'x', 'x'), ('p3', 'd1', 'f1', 'x', 'x')");
    db.execute("UPDATE document_photos SET deleted_at = '2026-02-01' WHERE id = 'p3'");
}

}  // namespace

TEST(ExcelExport, RowsPerType) {
    test::ExcelEnv env;
    auto db = env.connection();
    const ExcelExportService& exports = env.services.exportService();
    // With no documents stored the export still gives its header, so index 0 is the header and
    // records start at index 1.
    const auto empty = exports.rows(ExcelDataType::documents);
    ASSERT_EQ(empty.size(), 1U);
    EXPECT_EQ(empty[0], ExcelSchema::keys(ExcelDataType::documents));

    seedDocuments(*db);
    db->execute(
        "INSERT INTO defect_templates (id, defect_name, is_active, created_at, updated_at) VALUES "
        "('t1', 'Leak', 0, 'x', 'x')");
    const auto documents = exports.rows(ExcelDataType::documents);
    // The header, d1 and d2; d3 is marked deleted.
    ASSERT_EQ(documents.size(), 3U);
    EXPECT_EQ(documents[1].mid(0, 1), QStringList{"DR-1"});  // newest change first
    EXPECT_EQ(documents[1][5], QStringLiteral("Acme"));
    EXPECT_EQ(documents[1][6], QStringLiteral("Volvo"));  // brand without model
    EXPECT_EQ(documents[1][10], QStringLiteral("1"));
    EXPECT_EQ(documents[2][6], QString());  // no equipment

    const auto defects = exports.rows(ExcelDataType::defectsReport);
    // The header and the two defects of d1; f3 is left out along with its document d3.
    ASSERT_EQ(defects.size(), 3U);
    EXPECT_EQ(defects[1][7], QStringLiteral("Leak"));
    // A defect without photos shows 0 rather than an empty cell.
    EXPECT_EQ(defects[1][11], QStringLiteral("0"));
    EXPECT_EQ(defects[2][7], QStringLiteral("Crack"));
    EXPECT_EQ(defects[2][11], QStringLiteral("2"));  // two live photos, one deleted

    const auto clients = exports.rows(ExcelDataType::clients);
    ASSERT_EQ(clients.size(), 2U);
    EXPECT_EQ(clients[0].size(), 13);
    EXPECT_EQ(clients[1][1], QString());  // organization_name: no such column
    EXPECT_EQ(clients[1][8], QStringLiteral("Acme"));
    // An inactive template is exported too, with its is_active of 0 in the cell.
    EXPECT_EQ(exports.rows(ExcelDataType::defectTemplates)[1][6], QStringLiteral("0"));

    // The report counts photos through the index on their defect.
    QStringList plan;
    // EXPLAIN QUERY PLAN returns the steps SQLite would take instead of running the report, and a
    // step that uses an index names it in its detail.
    for (const SqlRow& row :
         db->query(QStringLiteral("EXPLAIN QUERY PLAN ") + ExcelExportService::defectsReportSql(), {1})) {
        plan.append(row.text("detail"));
    }
    EXPECT_TRUE(plan.join('\n').contains(QLatin1String("idx_photos_defect")))
        << plan.join('\n').toStdString();
}

TEST(ExcelExport, FilesTemplatesAndSharing) {
    test::ExcelEnv env;
    seedDocuments(*env.connection());
    const QString path = env.services.exportService().exportType(ExcelDataType::documents);
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Tobrin_documents_export_2026-03-01.xlsx"));
    const XlsxWorkbookService workbooks;
    // readRows takes a sheet's first row as the headers, so the first metadata pair shows up there
    // and not among the rows.
    EXPECT_EQ(workbooks.readRows(path, QStringLiteral("metadata")).headers,
              (QStringList{"export_type", "documents"}));
    // Two data rows, d1 and d2: the header is not counted here, while rows() gives three for the
    // same records.
    EXPECT_EQ(workbooks.readRows(path, QStringLiteral("documents")).rows.size(), 2U);

    // Templates: the header the import expects, the hint row, the metadata; the import reads it back as
    // no data at all.
    const QString clients = env.services.templates().createTemplate(ExcelDataType::clients);
    EXPECT_EQ(QFileInfo(clients).fileName(), QStringLiteral("Tobrin_clients_template.xlsx"));
    const XlsxSheetRows sheet = workbooks.readRows(clients, QStringLiteral("clients"));
    EXPECT_EQ(sheet.headers, ExcelSchema::keys(ExcelDataType::clients));
    // readRows returns the hint row like any data row; it is the import's preview below that
    // leaves it out.
    ASSERT_EQ(sheet.rows.size(), 1U);
    EXPECT_EQ(sheet.rows[0].values.text(u"client_type"),
              QStringLiteral("optional; string; organization|private_person|person|company"));
    for (ExcelDataType type :
         {ExcelDataType::clients, ExcelDataType::equipment, ExcelDataType::defectTemplates}) {
        const QString file = env.services.templates().createTemplate(type);
        // Unlike previewOf in the environment, this goes through the file on disk, so the hint row
        // has to be recognised on the way.
        const ExcelImportPreview preview =
            env.services.importService().preview(DuplicateMode::createNew, file, type);
        EXPECT_TRUE(preview.rows.empty()) << file.toStdString();
        EXPECT_FALSE(preview.canImport());
    }
    // The first metadata row became the headers, so the second column goes by the key clients, and
    // rows[1] is the third row of the sheet.
    EXPECT_EQ(workbooks.readRows(clients, QStringLiteral("metadata")).rows[1].values.text(u"clients"),
              QStringLiteral("Tobrin v0.005"));
    // Documents can be exported but have no template to fill in.
    EXPECT_THROW(env.services.templates().createTemplate(ExcelDataType::documents), ArgumentError);

    // Sharing hands the host one file of the spreadsheet type; a missing file never reaches the host.
    QFuture<void> shared = env.services.fileShare().share(path);
    // Ends the test if the share does not finish in time, before the host's calls are read.
    ASSERT_TRUE(test::waitUntil([&] { return shared.isFinished(); }));
    const auto calls = env.host.callsOn(QStringLiteral("tobrin/share"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments.toMap().value("paths").toStringList(), QStringList{path});
    EXPECT_EQ(calls[0].arguments.toMap().value("mimeTypes").toStringList(),
              QStringList{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"});
    // share() is called outside the try, so the error has to arrive through the future:
    // waitForFinished rethrows it.
    QFuture<void> missing = env.services.fileShare().share(env.db.dir.filePath("gone.xlsx"));
    try {
        missing.waitForFinished();
        ADD_FAILURE() << "a missing file was shared";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Excel file not found"));
    }
    // Still only the call from the first share, so the missing file added none.
    EXPECT_EQ(env.host.callsOn(QStringLiteral("tobrin/share")).size(), 1);
}
