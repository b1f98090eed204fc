/*
 * Covers the steps of an import that need no workbook file: reading enum values from their storage
 * text, the column schema with its hints, and the validation that turns sheet rows into a preview.
 * The helpers build an XlsxSheetRows in memory and pass it to ExcelValidationService with the mode
 * fixed to skipDuplicates. The service returns either a fatal error without rows or one judged row
 * per sheet row, with its status, messages and normalised values. The schema links the parts: its
 * columns give the headers, and its hints are the texts validation must recognise as untouched
 * template content.
 */
#include <gtest/gtest.h>

#include "excel_test_support.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/domain/excel_models.h"

using namespace tobrin;
using test::row;

namespace {

// Headers come from the keys of the first row that has entries, so keys found only in later rows
// never become headers. Give all rows of a case the same keys.
XlsxSheetRows sheetOf(std::vector<ExcelRowValues> rows) {
    XlsxSheetRows sheet;
    int number = 1;
    for (ExcelRowValues& values : rows) {
        if (sheet.headers.isEmpty()) {
            for (const auto& entry : values.entries()) {
                sheet.headers.append(entry.first);
            }
        }
        // Counting up before use numbers the first row 2, as if the headers stood in row 1. The
        // headers are copied above, before the values are moved away.
        sheet.rows.push_back({++number, std::move(values)});
    }
    return sheet;
}

// The name and path are plain labels here: no test writes such a file, and the rows judged are
// those passed in.
ExcelImportPreview validate(ExcelDataType type, std::vector<ExcelRowValues> rows) {
    return ExcelValidationService().validate(DuplicateMode::skipDuplicates, "f.xlsx", "/tmp/f.xlsx",
                                             sheetOf(std::move(rows)), type);
}

}  // namespace

// Storage texts match exactly, case included, and an unknown or empty text gives a default instead
// of an error.
TEST(ExcelModels, StorageFormsAndCounts) {
    EXPECT_EQ(excelDataTypeFromStorage(u"defect_templates"), ExcelDataType::defectTemplates);
    EXPECT_EQ(excelDataTypeFromStorage(u"Defect_Templates"), ExcelDataType::clients);
    EXPECT_EQ(excelDataTypeFromStorage(u""), ExcelDataType::clients);
    EXPECT_EQ(excelDataTypeFromStorage(u"documents"), ExcelDataType::documents);
    EXPECT_FALSE(excelDataTypeImportable(ExcelDataType::documents));
    // An unknown mode falls back to skipping, the choice that leaves stored records as they are.
    EXPECT_EQ(duplicateModeFromStorage(u"update_existing"), DuplicateMode::updateExisting);
    EXPECT_EQ(duplicateModeFromStorage(u"other"), DuplicateMode::skipDuplicates);

    ExcelImportPreview preview;
    for (ImportRowStatus status : {ImportRowStatus::error, ImportRowStatus::willSkip}) {
        // The fields are row number, values, status, messages and the id of the existing record.
        preview.rows.push_back({2, {}, status, {}, std::nullopt});
    }
    EXPECT_FALSE(preview.canImport());
    // One duplicate row is enough to make the preview importable. Its id "x" is what the copy at
    // the end must still carry.
    preview.rows.push_back({4, {}, ImportRowStatus::duplicate, {}, QStringLiteral("x")});
    EXPECT_TRUE(preview.canImport());
    // A fatal error outweighs importable rows, so the same preview turns from true to false.
    preview.fatalError = QStringLiteral("fatal");
    EXPECT_FALSE(preview.canImport());
    for (ImportRowStatus status :
         {ImportRowStatus::valid, ImportRowStatus::warning, ImportRowStatus::willUpdate}) {
        preview.rows.push_back({5, {}, status, {}, std::nullopt});
    }
    // Six rows stand here, one for each status used. The four counts must add up to six, so no row
    // is counted twice or missed. Three warnings for a single row of that status show that other
    // statuses are counted there too.
    EXPECT_EQ(preview.rowsValid() + preview.rowsWarnings() + preview.rowsErrors() + preview.rowsSkipped(),
              preview.rowsTotal());
    EXPECT_EQ(preview.rowsWarnings(), 3);
    // Index 2 is the duplicate row, after the error and the skipped one. copyWith replaces
    // messages and status and must carry the id over.
    const ExcelImportRow kept = preview.rows[2].copyWith({QStringLiteral("m")}, ImportRowStatus::valid);
    EXPECT_EQ(kept.existingId, QStringLiteral("x"));
}

TEST(ExcelSchemaTest, ColumnListsAndHints) {
    // Adding or dropping a column means changing its number here, and checking the indexes used
    // below, which depend on column order.
    const std::pair<ExcelDataType, int> sizes[] = {{ExcelDataType::clients, 13},
                                                   {ExcelDataType::equipment, 12},
                                                   {ExcelDataType::defectTemplates, 8},
                                                   {ExcelDataType::documents, 11},
                                                   {ExcelDataType::defectsReport, 12}};
    for (const auto& [type, size] : sizes) {
        EXPECT_EQ(ExcelSchema::keys(type).size(), size);
    }
    EXPECT_EQ(ExcelSchema::keys(ExcelDataType::clients).first(), QStringLiteral("client_type"));
    // A hint joins "required" or "optional", the type and the allowed values with "; ", and leaves
    // out the last part when a column has no fixed values. The wording matters beyond display,
    // because a cell that still holds its hint is read as empty.
    EXPECT_EQ(ExcelSchema::hint(ExcelSchema::columns(ExcelDataType::clients)[0]),
              QStringLiteral("optional; string; organization|private_person|person|company"));
    EXPECT_EQ(ExcelSchema::hint(ExcelSchema::columns(ExcelDataType::defectTemplates)[1]),
              QStringLiteral("required; string"));
    EXPECT_EQ(ExcelSchema::hint(ExcelSchema::columns(ExcelDataType::defectTemplates)[6]),
              QStringLiteral("optional; boolean; true|false|1|0|yes|no|да|нет"));
    EXPECT_EQ(ExcelSchema::hint(ExcelSchema::columns(ExcelDataType::equipment)[10]),
              QStringLiteral("optional; number_or_string"));
}

// Each case is a sheet of one row. "Company" with the name " Acme " becomes "organization", and
// the trimmed "Acme" fills both name and organization_name. The phone "12-34" has four digits and
// is reported, while "1-2-3-4-5" has five and passes.
TEST(ExcelValidation, RowsAreNormalisedAndJudged) {
    const struct {
        const char* label;
        ExcelDataType type;
        // Raw cells. A key left out means the column is missing from the sheet, while a blank
        // value means the column is there but empty. The template without a name uses " " for that
        // reason: it gets a row error, not a fatal one.
        ExcelRowValues values;
        ImportRowStatus status;
        // Compared as a whole list, so order counts too: the email message comes before the phone
        // message, and the missing name follows both.
        QStringList messages;
        std::vector<std::pair<const char*, const char*>> expected;  // normalised values
    } cases[] = {
        {"company with a legacy name",
         ExcelDataType::clients,
         row({{"client_type", "Company"}, {"name", " Acme "}}),
         ImportRowStatus::valid,
         {},
         {{"client_type", "organization"}, {"organization_name", "Acme"}, {"name", "Acme"}}},
        {"person with a client name",
         ExcelDataType::clients,
         row({{"client_type", "person"}, {"full_name", ""}, {"client_name", "Иван Петров"}, {"inn", "7701"}}),
         ImportRowStatus::warning,
         {"INN 7701 of a private person is not stored"},
         {{"client_type", "private_person"},
          {"full_name", "Иван Петров"},
          {"name", "Иван Петров"},
          {"inn", ""}}},
        {"person with a full name",
         ExcelDataType::clients,
         row({{"client_type", "Person"}, {"full_name", "Иван Петров"}, {"organization_name", "x"}, {"inn", "7701"}}),
         ImportRowStatus::warning,
         {"INN 7701 of a private person is not stored"},
         {{"client_type", "private_person"}, {"full_name", "Иван Петров"}, {"name", "Иван Петров"}, {"inn", ""}}},
        {"private person without a name",
         ExcelDataType::clients,
         row({{"client_type", "private_person"}}),
         ImportRowStatus::error,
         {"Required value is empty: full_name or legacy name"},
         {}},
        {"unknown client type",
         ExcelDataType::clients,
         row({{"client_type", "Partner"}}),
         ImportRowStatus::error,
         {"Invalid value for client_type: partner",
          "Required value is empty: organization_name or legacy name"},
         {}},
        {"empty organisation name stays empty",
         ExcelDataType::clients,
         row({{"organization_name", ""}, {"name", ""}, {"phone", "12-34"}, {"email", "a@b"}}),
         ImportRowStatus::error,
         {"Email format looks unusual", "Phone format looks unusual",
          "Required value is empty: organization_name or legacy name"},
         {{"name", ""}}},
        {"five digits and a proper mail pass",
         ExcelDataType::clients,
         row({{"name", "Acme"}, {"phone", "1-2-3-4-5"}, {"email", "a@b.ru"}}),
         ImportRowStatus::valid,
         {},
         {}},
        {"unknown severity",
         ExcelDataType::defectTemplates,
         row({{"defect_name", "Leak"}, {"severity", "Urgent"}}),
         ImportRowStatus::warning,
         {"Unknown severity, medium will be used"},
         {{"severity", "medium"}, {"category", "other"}, {"is_active", "true"}}},
        {"severity in capitals, active in Russian",
         ExcelDataType::defectTemplates,
         row({{"defect_name", "Leak"}, {"severity", "HIGH"}, {"is_active", "Нет"}}),
         ImportRowStatus::valid,
         {},
         {{"severity", "high"}, {"is_active", "false"}}},
        {"is_active of another word",
         ExcelDataType::defectTemplates,
         row({{"defect_name", "Leak"}, {"is_active", "Maybe"}}),
         ImportRowStatus::error,
         {"Invalid value for is_active: maybe"},
         {}},
        {"template without a name",
         ExcelDataType::defectTemplates,
         row({{"defect_name", " "}}),
         ImportRowStatus::error,
         {"Required value is empty: defect_name"},
         {}},
        {"equipment without identification",
         ExcelDataType::equipment,
         row({{"equipment_type", "Crane"}, {"comment", "old"}}),
         ImportRowStatus::warning,
         {"Equipment has no brand, model, VIN, chassis or serial"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ExcelImportPreview preview = validate(c.type, {c.values});
        // An ASSERT ends the whole test, not just this case. It has to stand before rows[0],
        // because a fatal error leaves no rows.
        ASSERT_FALSE(preview.fatalError);
        ASSERT_EQ(preview.rows.size(), 1U);
        EXPECT_EQ(preview.rows[0].status, c.status);
        EXPECT_EQ(preview.rows[0].messages, c.messages);
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(preview.rows[0].values.text(QString::fromUtf8(key)), QString::fromUtf8(value)) << key;
        }
    }
}

TEST(ExcelValidation, FileLevelChecks) {
    // A template list without defect_name cannot be imported at all.
    const ExcelImportPreview missing = validate(ExcelDataType::defectTemplates, {row({{"category", "x"}})});
    // The header check comes before the rows, so the missing column is reported once for the file
    // and not for each row.
    EXPECT_EQ(missing.fatalError, QStringLiteral("Missing required columns: defect_name"));
    EXPECT_TRUE(missing.rows.empty());
    EXPECT_FALSE(missing.canImport());
    // Clients and equipment have no required column: an empty sheet is no error.
    const ExcelImportPreview empty = validate(ExcelDataType::equipment, {});
    EXPECT_FALSE(empty.fatalError);
    EXPECT_TRUE(empty.rows.empty());

    // Extra columns come first, sorted, and make every row a warning.
    const ExcelImportPreview extra =
        validate(ExcelDataType::clients, {row({{"name", "Acme"}, {"zeta", "1"}, {"alpha", ""}})});
    // The header alone makes a column extra: alpha is listed although its cell is empty.
    EXPECT_EQ(extra.rows[0].messages.first(), QStringLiteral("Extra columns ignored: alpha, zeta"));
    EXPECT_EQ(extra.rows[0].status, ImportRowStatus::warning);

    // Row numbers are those of the sheet; an unchanged hint row of a template is left out.
    XlsxSheetRows sheet;
    // Built from the schema and not typed out, so the row stays an exact hint row when a hint
    // changes.
    ExcelRowValues hint;
    for (const ExcelColumnDefinition& column : ExcelSchema::columns(ExcelDataType::clients)) {
        hint.set(column.keyText(), ExcelSchema::hint(column));
        sheet.headers.append(column.keyText());
    }
    sheet.rows.push_back({2, hint});
    // The gap between 2 and 7 matters: numbering by position would give 2 or 3, and sheetOf cannot
    // leave such a gap.
    sheet.rows.push_back({7, row({{"name", "Acme"}})});
    const ExcelImportPreview numbered = ExcelValidationService().validate(
        DuplicateMode::skipDuplicates, "f.xlsx", "/f.xlsx", sheet, ExcelDataType::clients);
    ASSERT_EQ(numbered.rows.size(), 1U);
    EXPECT_EQ(numbered.rows[0].rowNumber, 7);
}
