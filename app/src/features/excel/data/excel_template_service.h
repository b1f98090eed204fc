#pragma once

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppPaths;
class Clock;
class XlsxWorkbookService;

// Writes the empty import workbook of an importable type into <documents>/excel/templates: the header
// the import expects, a row that explains each column, and a metadata sheet.
class ExcelTemplateService {
  public:
    static inline const QString kAppVersion = QStringLiteral("Tobrin v0.005");

    ExcelTemplateService(const AppPaths& paths, const Clock& clock, const XlsxWorkbookService& workbooks)
        : paths_(paths), clock_(clock), workbooks_(workbooks) {}

    // The template's full path; ArgumentError("Templates exist only for imports") for other types.
    QString createTemplate(ExcelDataType type) const;

  private:
    const AppPaths& paths_;
    const Clock& clock_;
    const XlsxWorkbookService& workbooks_;
};

}  // namespace tobrin
