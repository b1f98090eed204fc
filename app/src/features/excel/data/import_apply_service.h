#pragma once

#include <functional>
#include <memory>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppDatabase;
class AppLocalizations;
class Clock;
class ImportErrorReportService;
class ImportLogRepository;

// How an import cuts its reads and its staging: rows per slice, and what runs after each slice once its
// lease is given back (nothing in the application).
struct ImportSlicing {
    int rowsPerSlice = kImportRowsPerSlice;
    std::function<void()> afterSlice;
};

// Writes a confirmed preview into its directory table: the error report first, then in one transaction
// every inserted and updated row with its change record and the log entry, all of them or none. The
// duplicates are judged again, the rows built and staged in a temporary table in slices, each under a
// short lease, as one read would judge them (a write between two slices, or after the last, makes the
// judgement start again, and from then on the writers in slices, a pull or a peer's rows, wait until the
// import is in: WriteTurns); the transaction only publishes the staged rows. Only when the slices are
// broken each time even so does the transaction judge and stage them itself.
// An update writes only the columns the file's header holds; an equipment row keeps its client link
// unless the file names a client that is found.
class ImportApplyService {
  public:
    ImportApplyService(AppDatabase& database, const ImportLogRepository& logs,
                       const ImportErrorReportService& reports, const Clock& clock,
                       UuidGenerator uuids = randomUuidV4, ImportSlicing slicing = {});

    // Takes the preview (move it in): its rows are judged again where they stand, never copied. The error
    // report is written in `language` (the interface's), or as the import makes its messages without one.
    ImportApplyResult apply(ExcelImportPreview preview,
                            std::shared_ptr<const AppLocalizations> language = nullptr) const;
    // The same on the caller's preview, whose rows hold the judgement made now when it returns (or throws).
    ImportApplyResult applyInPlace(ExcelImportPreview& preview,
                                   std::shared_ptr<const AppLocalizations> language = nullptr) const;

  private:
    AppDatabase& database_;
    const ImportLogRepository& logs_;
    const ImportErrorReportService& reports_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
    ImportSlicing slicing_;
};

}  // namespace tobrin
