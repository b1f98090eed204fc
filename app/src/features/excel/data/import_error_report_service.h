#pragma once

#include <optional>
#include <vector>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppPaths;
class Clock;
class XlsxWorkbookService;

// Writes the rows an import leaves out (errors and skipped duplicates), and the rows judged otherwise
// when the import was applied than in its preview, into a workbook in <documents>/excel/errors, named
// to the second; a name already taken gets "_2", "_3"... so every
// import keeps its own report.
class ImportErrorReportService {
  public:
    ImportErrorReportService(const AppPaths& paths, const Clock& clock, const XlsxWorkbookService& workbooks)
        : paths_(paths), clock_(clock), workbooks_(workbooks) {}

    // The report's full path, or none when no row was left out or changed (nothing is written then).
    // `changedRows` are the indexes of the rows whose fate changed since the preview.
    std::optional<QString> createReport(const ExcelImportPreview& preview,
                                        const std::vector<std::size_t>& changedRows = {}) const;

    static constexpr int kMaxNameAttempts = 1000;

  private:
    const AppPaths& paths_;
    const Clock& clock_;
    const XlsxWorkbookService& workbooks_;
};

}  // namespace tobrin
