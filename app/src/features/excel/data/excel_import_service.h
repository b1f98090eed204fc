#pragma once

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class DuplicateDetectionService;
class ExcelValidationService;
class XlsxWorkbookService;

// Turns a chosen file into a preview: checks the request, reads the sheet named by the type (else the
// first), validates the rows and marks duplicates. Writes nothing.
class ExcelImportService {
  public:
    ExcelImportService(const XlsxWorkbookService& workbooks, const ExcelValidationService& validation,
                       const DuplicateDetectionService& duplicates)
        : workbooks_(workbooks), validation_(validation), duplicates_(duplicates) {}

    // ArgumentError("Unsupported import type") for a type that cannot be imported and
    // ArgumentError("Excel file not found") when there is no file; the reader's FormatError for a file
    // that is no workbook; DatabaseError from the duplicate search.
    ExcelImportPreview preview(DuplicateMode duplicateMode, const QString& filePath,
                               ExcelDataType type) const;

  private:
    const XlsxWorkbookService& workbooks_;
    const ExcelValidationService& validation_;
    const DuplicateDetectionService& duplicates_;
};

}  // namespace tobrin
