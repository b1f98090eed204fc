#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppLocalizations;
class AppPaths;
class Clock;
class XlsxWorkbookService;

// Writes the rows an import leaves out (errors and skipped duplicates), and the rows judged otherwise
// when the import was applied than in its preview, into a workbook in <documents>/excel/errors, named
// to the second; a name already taken gets "_2", "_3"... so every
// import keeps its own report. Given a language, the report's first columns are named, and each row's status
// and messages written, in it; without one, as the import makes them ("row_number", "willSkip", English).
class ImportErrorReportService {
  public:
    ImportErrorReportService(const AppPaths& paths, const Clock& clock, const XlsxWorkbookService& workbooks)
        : paths_(paths), clock_(clock), workbooks_(workbooks) {}

    // The report's full path, or none when no row was left out or changed (nothing is written then).
    // `changedRows` are the indexes of the rows whose fate changed since the preview.
    std::optional<QString> createReport(const ExcelImportPreview& preview,
                                        const std::vector<std::size_t>& changedRows = {},
                                        const AppLocalizations* language = nullptr) const;

    static constexpr int kMaxNameAttempts = 1000;

  private:
    const AppPaths& paths_;
    const Clock& clock_;
    const XlsxWorkbookService& workbooks_;
};

}  // namespace tobrin
