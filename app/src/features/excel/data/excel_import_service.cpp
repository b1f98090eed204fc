/*
 * Runs an import up to the point where a person can look at it, storing no rows. The type and path
 * are checked first, then a read request is built from the schema, and the rows read go through
 * validation and on to the duplicate search. The request carries the validator's own record test
 * into the reader, so both judge a row by the same rule.
 */
#include "features/excel/data/excel_import_service.h"

#include <QFileInfo>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/data/xlsx_workbook_service.h"

namespace tobrin {

ExcelImportPreview ExcelImportService::preview(DuplicateMode duplicateMode, const QString& filePath,
                                               ExcelDataType type, const std::optional<QString>& sheet) const {
    if (!excelDataTypeImportable(type)) {
        throw ArgumentError("Unsupported import type");
    }
    const QFileInfo file(filePath);
    if (!file.isFile()) {
        throw ArgumentError("Excel file not found");
    }
    XlsxReadRequest request;
    request.sheetName = excelDataTypeStorageValue(type);
    request.keep = ExcelSchema::keys(type);
    // Without a value here the reader picks the sheet itself, helped by the names and the record
    // test set below.
    request.chosenSheet = sheet;
    // The list's name in the interface's languages names its sheet as well as the stored one does.
    const QString labelKey = type == ExcelDataType::clients     ? QStringLiteral("clients")
                             : type == ExcelDataType::equipment ? QStringLiteral("equipment")
                                                                : QStringLiteral("defectTemplates");
    for (const char* language : {"en", "ru"}) {
        request.listNames.append(AppLocalizations(QLocale(QString::fromLatin1(language))).text(labelKey));
    }
    // The type is captured by value, so the test does not depend on this call's parameter.
    request.isRecord = [type](const ExcelRowValues& values) { return ExcelValidationService::isRecord(type, values); };
    request.recordlessLimit = ExcelValidationService::kRecordlessRows;
    ExcelImportPreview preview =
        validation_.validate(duplicateMode, file.fileName(), filePath, workbooks_.readRows(filePath, request), type);
    // Validation sets a fatal error before it adds any row, so there is nothing to compare and the
    // database is left alone.
    if (preview.fatalError) {
        return preview;
    }
    return duplicates_.markDuplicates(std::move(preview));
}

}  // namespace tobrin
