#include "features/excel/data/excel_import_service.h"

#include <QFileInfo>

#include "core/app_error.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/data/xlsx_workbook_service.h"

namespace tobrin {

ExcelImportPreview ExcelImportService::preview(DuplicateMode duplicateMode, const QString& filePath,
                                               ExcelDataType type) const {
    if (!excelDataTypeImportable(type)) {
        throw ArgumentError("Unsupported import type");
    }
    const QFileInfo file(filePath);
    if (!file.isFile()) {
        throw ArgumentError("Excel file not found");
    }
    ExcelImportPreview preview = validation_.validate(
        duplicateMode, file.fileName(), filePath,
        workbooks_.readRows(filePath, excelDataTypeStorageValue(type), ExcelSchema::keys(type)), type);
    if (preview.fatalError) {
        return preview;
    }
    return duplicates_.markDuplicates(std::move(preview));
}

}  // namespace tobrin
