#pragma once

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class DuplicateDetectionService;
class ExcelValidationService;
class XlsxWorkbookService;

// Turns a chosen file into a preview: checks the request, reads the sheet that holds the list (see
// XlsxWorkbookService::readRows), validates the rows and marks duplicates. Writes nothing.
class ExcelImportService {
  public:
    ExcelImportService(const XlsxWorkbookService& workbooks, const ExcelValidationService& validation,
                       const DuplicateDetectionService& duplicates)
        : workbooks_(workbooks), validation_(validation), duplicates_(duplicates) {}

    // ArgumentError("Unsupported import type") for a type that cannot be imported and
    // ArgumentError("Excel file not found") when there is no file; the reader's FormatError for a file
    // that is no workbook; DatabaseError from the duplicate search.
    // The sheet read is `sheet` when one is given (FormatError("Sheet not found") when no sheet has that
    // name), else the one that holds the most records; a sheet whose first rows hold no record gives a
    // preview with a fatal error, read no further.
    ExcelImportPreview preview(DuplicateMode duplicateMode, const QString& filePath, ExcelDataType type,
                               const std::optional<QString>& sheet = std::nullopt) const;

  private:
    const XlsxWorkbookService& workbooks_;
    const ExcelValidationService& validation_;
    const DuplicateDetectionService& duplicates_;
};

}  // namespace tobrin
