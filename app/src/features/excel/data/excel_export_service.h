#pragma once

#include <functional>
#include <vector>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class XlsxWorkbookService;

// Writes the live rows of one data type into a workbook in <documents>/excel/exports, one file per type
// and day: the three directories, the documents list, or the report of all defects.
class ExcelExportService {
  public:
    ExcelExportService(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                       const XlsxWorkbookService& workbooks)
        : database_(database), paths_(paths), clock_(clock), workbooks_(workbooks) {}

    // The export's full path.
    QString exportType(ExcelDataType type) const;
    // The header row and one row per record, as written.
    std::vector<QStringList> rows(ExcelDataType type) const;

    // The header row, then each record's row, handed over one by one while the records are read.
    void forEachRow(ExcelDataType type, const std::function<void(const QStringList&)>& row) const;

    // The statement of the defects report (tests read its plan).
    static QString defectsReportSql();

  private:
    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    const XlsxWorkbookService& workbooks_;
};

}  // namespace tobrin
