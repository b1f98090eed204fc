/*
 * Builds the spreadsheet services and connects them to each other and to the application's
 * database, paths, clock and messenger.
 */
#include "features/excel/data/excel_services.h"

#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/excel_export_service.h"
#include "features/excel/data/excel_file_service.h"
#include "features/excel/data/excel_import_service.h"
#include "features/excel/data/excel_template_service.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/data/import_apply_service.h"
#include "features/excel/data/import_error_report_service.h"
#include "features/excel/data/import_log_repository.h"
#include "features/excel/data/xlsx_workbook_service.h"

namespace tobrin {

// Members are initialised in the order the header declares them, whatever the order of this list,
// so a service must be declared after those it dereferences here. The export, template and share
// services keep references or a pointer to what they are given, so the database, paths, clock and
// messenger must outlive this object.
ExcelServices::ExcelServices(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                             engine::Messenger& messenger, UuidGenerator uuids)
    : workbooks_(std::make_unique<XlsxWorkbookService>()),
      validation_(std::make_unique<ExcelValidationService>()),
      duplicates_(std::make_unique<DuplicateDetectionService>(database)),
      import_(std::make_unique<ExcelImportService>(*workbooks_, *validation_, *duplicates_)),
      logs_(std::make_unique<ImportLogRepository>(database, clock, uuids)),
      reports_(std::make_unique<ImportErrorReportService>(paths, clock, *workbooks_)),
      apply_(std::make_unique<ImportApplyService>(database, *logs_, *reports_, clock, uuids)),
      export_(std::make_unique<ExcelExportService>(database, paths, clock, *workbooks_)),
      templates_(std::make_unique<ExcelTemplateService>(paths, clock, *workbooks_)),
      share_(std::make_unique<ExcelFileShareService>(&messenger)) {}

// Defined here because unique_ptr needs the complete service types to delete them, and the header
// only declares them.
ExcelServices::~ExcelServices() = default;

}  // namespace tobrin
