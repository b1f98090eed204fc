/*
 * Owns the spreadsheet services and lends them out as const references, which are valid only while
 * the owner lives. Forward declarations keep the services' headers out of every file that includes
 * this one.
 */
#pragma once

#include <memory>

#include "core/sync/uuid_generator.h"

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class DuplicateDetectionService;
class ExcelExportService;
class ExcelFileShareService;
class ExcelImportService;
class ExcelTemplateService;
class ExcelValidationService;
class ImportApplyService;
class ImportErrorReportService;
class ImportLogRepository;
class XlsxWorkbookService;

// The spreadsheet subsystem as the registry builds it: one of each service, wired once.
class ExcelServices {
  public:
    ExcelServices(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                  engine::Messenger& messenger, UuidGenerator uuids);
    // Declaring it also rules out an implicit move, and the unique_ptr members rule out copying,
    // so the object stays where it was built.
    ~ExcelServices();

    const ExcelImportService& importService() const { return *import_; }
    const ImportLogRepository& importLogs() const { return *logs_; }
    const ImportApplyService& importApply() const { return *apply_; }
    const ExcelExportService& exportService() const { return *export_; }
    const ExcelTemplateService& templates() const { return *templates_; }
    const ExcelFileShareService& fileShare() const { return *share_; }

  private:
    // Declaration order matters from here on: it is the order of construction, and destruction
    // runs in reverse. This one comes first because the import, report, export and template
    // services are built on it, and so it goes last.
    std::unique_ptr<XlsxWorkbookService> workbooks_;
    std::unique_ptr<ExcelValidationService> validation_;
    std::unique_ptr<DuplicateDetectionService> duplicates_;
    std::unique_ptr<ExcelImportService> import_;
    std::unique_ptr<ImportLogRepository> logs_;
    std::unique_ptr<ImportErrorReportService> reports_;
    // Must stay below logs_ and reports_, which its constructor call dereferences.
    std::unique_ptr<ImportApplyService> apply_;
    std::unique_ptr<ExcelExportService> export_;
    std::unique_ptr<ExcelTemplateService> templates_;
    std::unique_ptr<ExcelFileShareService> share_;
};

}  // namespace tobrin
