/*
 * Checks how a `documents` row turns into a DocumentRecord and back, together with the storage
 * texts of the two enums and the format of document numbers. No database is opened: documentRow()
 * builds a readable row, a test overwrites the columns it is about, toSqlRow() hands it to
 * fromMap(), and the typed fields are compared. An AppPaths goes into both directions because PDF
 * paths are stored relative to the documents directory. Tests that look at a path root it in a
 * temporary directory, the others take a default one.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "features/documents/domain/document_record.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

// A complete `documents` row as a query returns it: every record column, the extra columns the record
// does not carry, and the sync columns.
RowMap documentRow() {
    // Each record column starts as NULL, so the row has the full set of columns and a test can
    // leave alone what it does not check. The values set below make the row readable; a test that
    // breaks one column relies on the others being valid.
    RowMap row;
    for (const QString& column : DocumentRecord::columns()) {
        row.set(column, SqlValue());
    }
    row.set("id", QString("doc-1"));
    row.set("document_type", QString("inspection_act"));
    row.set("document_number", QString("IA-2026-000007"));
    row.set("status", QString("ready_for_review"));
    row.set("language", QString("en"));
    // The two times differ in precision on purpose: .123 must read as 123000 microseconds and
    // .000456 as 456.
    row.set("created_at", QString("2026-03-01T10:15:30.123"));
    row.set("updated_at", QString("2026-03-02T08:00:00.000456"));
    row.set("is_pdf_outdated", 0);
    row.set("is_demo", 0);
    row.set("completion_works", QString("ignored"));
    row.set("org_id", QString("local-default"));
    row.set("rev", 3);
    return row;
}

TEST(DocumentTypeAndStatus, StorageTextsAndFallbacks) {
    struct TypeCase {
        QString text;
        DocumentType expected;
    };
    // The match is exact. Upper case or a leading space already makes a text unknown, and an
    // unknown text reads as defectReport instead of failing. After reading, such a row looks the
    // same as a real defect report, so the record's type must not be written back over the stored
    // text.
    const TypeCase types[] = {
        {"defect_report", DocumentType::defectReport},
        {"inspection_act", DocumentType::inspectionAct},
        {"work_order", DocumentType::workOrder},
        {"work_completion_act", DocumentType::workCompletionAct},
        {"WORK_ORDER", DocumentType::defectReport},
        {" work_order", DocumentType::defectReport},
        {"", DocumentType::defectReport},
        {"invoice", DocumentType::defectReport},
    };
    for (const TypeCase& c : types) {
        EXPECT_EQ(documentTypeFromStorage(c.text), c.expected) << c.text.toStdString();
    }
    // Guards the pair of conversions: a type in kAllDocumentTypes whose storage text the reader
    // does not know would come back as defectReport and fail here.
    for (const DocumentType type : kAllDocumentTypes) {
        EXPECT_EQ(documentTypeFromStorage(storageText(type)), type);
    }

    struct StatusCase {
        QString text;
        DocumentStatus expected;
    };
    // The same exact matching as for types, with draft as the fallback; "synced " with a trailing
    // space is therefore a draft.
    const StatusCase statuses[] = {
        {"draft", DocumentStatus::draft},
        {"ready_for_review", DocumentStatus::readyForReview},
        {"pdf_generated", DocumentStatus::pdfGenerated},
        {"changed_after_pdf_generation", DocumentStatus::changedAfterPdfGeneration},
        {"sent", DocumentStatus::sent},
        {"waiting_for_sync", DocumentStatus::waitingForSync},
        {"synced", DocumentStatus::synced},
        {"SYNCED", DocumentStatus::draft},
        {"archived", DocumentStatus::draft},
        {"synced ", DocumentStatus::draft},
    };
    for (const StatusCase& c : statuses) {
        EXPECT_EQ(documentStatusFromStorage(c.text), c.expected) << c.text.toStdString();
    }
    for (const DocumentStatus status : kAllDocumentStatuses) {
        EXPECT_EQ(documentStatusFromStorage(storageValue(status)), status);
    }
}

// Six digits are a minimum width, not a limit: 42 is padded to 000042, while 1234567 keeps its
// seven digits. Prefixes have two or three letters, so code that takes a number apart cannot count
// on fixed positions.
TEST(DocumentNumbering, FormatsPrefixYearAndSixDigits) {
    EXPECT_EQ(DocumentNumbering::format(DocumentType::defectReport, 2026, 1), "DV-2026-000001");
    EXPECT_EQ(DocumentNumbering::format(DocumentType::inspectionAct, 2025, 42), "IA-2025-000042");
    EXPECT_EQ(DocumentNumbering::format(DocumentType::workOrder, 2026, 999999), "WO-2026-999999");
    EXPECT_EQ(DocumentNumbering::format(DocumentType::workCompletionAct, 2026, 3), "WCA-2026-000003");
    EXPECT_EQ(DocumentNumbering::format(DocumentType::workOrder, 2026, 1234567), "WO-2026-1234567");
}

TEST(DocumentRecord, ReadsEveryColumnByItsRule) {
    test::TempDocumentsDir dir;
    const AppPaths paths(dir.path());
    RowMap row = documentRow();
    // Optional texts are neither trimmed nor normalised. Spaces survive, an empty string stays an
    // empty string, and only NULL becomes nullopt, as companyId shows below.
    row.set("client_id", QString("  c1 "));
    row.set("work_order_note", QString(""));
    row.set("pdf_path", QString("generated/doc-1/report.pdf"));
    const DocumentRecord record = DocumentRecord::fromMap(row.toSqlRow(), paths);
    EXPECT_EQ(record.id, "doc-1");
    EXPECT_EQ(record.documentType, DocumentType::inspectionAct);
    EXPECT_EQ(record.documentNumber, "IA-2026-000007");
    EXPECT_EQ(record.status, DocumentStatus::readyForReview);
    EXPECT_EQ(record.language, "en");
    EXPECT_EQ(record.clientId, QString("  c1 "));  // kept as stored
    EXPECT_EQ(record.workOrderNote, QString(""));
    EXPECT_EQ(record.companyId, std::nullopt);
    EXPECT_EQ(record.createdAt, LocalDateTime::fromParts(2026, 3, 1, 10, 15, 30, 123000));
    EXPECT_EQ(record.updatedAt, LocalDateTime::fromParts(2026, 3, 2, 8, 0, 0, 456));
    EXPECT_EQ(record.pdfPath, dir.filePath("generated/doc-1/report.pdf"));
    // pdf_generated_at NULL gives no generation time even with a path.
    EXPECT_EQ(record.pdfGeneratedAt, std::nullopt);
}

TEST(DocumentRecord, NullNumberAndLanguageAndFlags) {
    const AppPaths paths;
    RowMap row = documentRow();
    row.set("document_number", SqlValue());
    row.set("language", SqlValue());
    const DocumentRecord record = DocumentRecord::fromMap(row.toSqlRow(), paths);
    EXPECT_EQ(record.documentNumber, "");
    EXPECT_EQ(record.language, "ru");

    struct FlagCase {
        SqlValue stored;
        bool expected;
    };
    // A flag is true for the integer 1 alone. Another integer, the text "1" and the real number
    // 1.0 read as false and raise no error.
    const FlagCase flags[] = {
        {SqlValue(1), true},  {SqlValue(2), false},          {SqlValue(QString("1")), false},
        {SqlValue(), false},  {SqlValue(0), false},          {SqlValue(1.0), false},
    };
    for (const FlagCase& c : flags) {
        row.set("is_pdf_outdated", c.stored);
        row.set("is_demo", c.stored);
        const DocumentRecord flagged = DocumentRecord::fromMap(row.toSqlRow(), paths);
        EXPECT_EQ(flagged.isPdfOutdated, c.expected) << c.stored.toText().toStdString();
        EXPECT_EQ(flagged.isDemo, c.expected);
    }
}

// An empty path must not be joined to the documents directory, or it would come back as the
// directory itself and look like a PDF location. NULL stays distinct from it as nullopt.
TEST(DocumentRecord, EmptyAndNullPdfPathsStayAsTheyAre) {
    test::TempDocumentsDir dir;
    const AppPaths paths(dir.path());
    RowMap row = documentRow();
    row.set("pdf_path", QString(""));
    EXPECT_EQ(DocumentRecord::fromMap(row.toSqlRow(), paths).pdfPath, QString(""));
    row.set("pdf_path", SqlValue());
    EXPECT_EQ(DocumentRecord::fromMap(row.toSqlRow(), paths).pdfPath, std::nullopt);
}

TEST(DocumentRecord, BrokenRequiredColumnsFail) {
    const AppPaths paths;
    struct BrokenCase {
        const char* column;
        SqlValue value;
    };
    // Unknown type and status texts have a fallback, but NULL in those columns is an error. The id
    // must be text, so the integer 17 fails too. pdf_generated_at may be NULL, yet once it holds a
    // value that value has to parse.
    const BrokenCase cases[] = {
        {"id", SqlValue()},
        {"id", SqlValue(17)},
        {"document_type", SqlValue()},
        {"status", SqlValue()},
        {"created_at", SqlValue()},
        {"created_at", SqlValue(QString("yesterday"))},
        {"updated_at", SqlValue(QString("2026-13-45T10:00:00"))},
        {"pdf_generated_at", SqlValue(QString("not a time"))},
    };
    for (const BrokenCase& c : cases) {
        // A fresh row for each case keeps the exception tied to the one column broken here.
        RowMap row = documentRow();
        row.set(c.column, c.value);
        EXPECT_THROW(DocumentRecord::fromMap(row.toSqlRow(), paths), FormatError) << c.column;
    }
}

TEST(DocumentRecord, ToMapWritesTheSixtyOneColumnsInOrderAndRoundTrips) {
    test::TempDocumentsDir dir;
    const AppPaths paths(dir.path());
    DocumentRecord record;
    record.id = "doc-9";
    record.documentType = DocumentType::workOrder;
    record.documentNumber = "WO-2026-000001";
    record.status = DocumentStatus::draft;
    record.companyId = "co-1";
    record.workOrderRequestDate = "2026-03-01";
    // One microsecond needs all six fractional digits in the stored text; a writer that rounds to
    // milliseconds would lose it and break the round trip.
    record.createdAt = LocalDateTime::fromParts(2026, 3, 1, 9, 0, 0, 1);
    record.updatedAt = record.createdAt;

    const RowMap map = record.toMap(paths);
    ASSERT_EQ(map.size(), 61);
    // toMap() and columns() must agree in content and order, so a new column has to be added to
    // both, and to the count above.
    EXPECT_EQ(map.columns(), DocumentRecord::columns());
    EXPECT_EQ(map.columns().first(), "id");
    EXPECT_EQ(map.columns().last(), "is_demo");
    EXPECT_EQ(map.value("document_type"), SqlValue(QString("work_order")));
    EXPECT_EQ(map.value("status"), SqlValue(QString("draft")));
    EXPECT_EQ(map.value("created_at"), SqlValue(QString("2026-03-01T09:00:00.000001")));
    EXPECT_EQ(map.value("pdf_generated_at"), SqlValue());
    EXPECT_EQ(map.value("pdf_path"), SqlValue());
    // Flags are written as the integers 0 and 1, the form the reader needs to see true.
    EXPECT_EQ(map.value("is_pdf_outdated"), SqlValue(0));
    EXPECT_EQ(map.value("client_id"), SqlValue());
    // Compares whole records. A field left at its default would compare equal even if its column
    // were dropped, so a new field is covered here once it gets another value above.
    EXPECT_EQ(DocumentRecord::fromMap(map.toSqlRow(), paths), record);

    // With a PDF: the path is stored relative to the documents directory and read back absolute.
    DocumentRecord withPdf = record;
    withPdf.status = DocumentStatus::synced;
    withPdf.pdfPath = dir.filePath("generated/doc-9/WO.pdf");
    withPdf.pdfGeneratedAt = LocalDateTime::fromParts(2026, 3, 2, 12, 0);
    withPdf.isPdfOutdated = true;
    withPdf.isDemo = true;
    const RowMap pdfMap = withPdf.toMap(paths);
    EXPECT_EQ(pdfMap.value("pdf_path"), SqlValue(QString("generated/doc-9/WO.pdf")));
    EXPECT_EQ(pdfMap.value("is_pdf_outdated"), SqlValue(1));
    EXPECT_EQ(DocumentRecord::fromMap(pdfMap.toSqlRow(), paths), withPdf);
}

}  // namespace
}  // namespace tobrin
