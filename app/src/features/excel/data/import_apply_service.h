#pragma once

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppDatabase;
class Clock;
class ImportErrorReportService;
class ImportLogRepository;

// Writes a confirmed preview into its directory table: the error report first, then in one transaction
// every inserted and updated row with its change record and the log entry, all of them or none. The
// duplicates are judged again and the rows built under a lease that only reads; the transaction holds
// the lease for the writes alone (and judges again itself when anything was written in between).
// An update writes only the columns the file's header holds; an equipment row keeps its client link
// unless the file names a client that is found.
class ImportApplyService {
  public:
    ImportApplyService(AppDatabase& database, const ImportLogRepository& logs,
                       const ImportErrorReportService& reports, const Clock& clock,
                       UuidGenerator uuids = randomUuidV4);

    ImportApplyResult apply(const ExcelImportPreview& preview) const;

  private:
    AppDatabase& database_;
    const ImportLogRepository& logs_;
    const ImportErrorReportService& reports_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
