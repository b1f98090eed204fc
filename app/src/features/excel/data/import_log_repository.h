#pragma once

#include <optional>
#include <vector>

#include "core/sync/uuid_generator.h"
#include "features/excel/domain/excel_models.h"

namespace tobrin {

class AppDatabase;
class Clock;
class Transaction;

// The counts of one applied import, as the log keeps them.
struct ImportLogCounts {
    int total = 0;
    int success = 0;
    int updated = 0;
    int skipped = 0;
    int failed = 0;
};

// Table import_logs: one row per applied import, listed newest first.
class ImportLogRepository {
  public:
    ImportLogRepository(AppDatabase& database, const Clock& clock, UuidGenerator uuids = randomUuidV4)
        : database_(database), clock_(clock), uuids_(std::move(uuids)) {}

    // Inserts the entry inside the caller's transaction; returns its id.
    QString create(Transaction& transaction, ExcelDataType type, const QString& filePath,
                   const QString& fileName, const ImportLogCounts& counts, DuplicateMode mode,
                   const std::optional<QString>& errorReportPath) const;
    // Newest first; FormatError when a stored row cannot be read.
    std::vector<ImportLogEntry> list() const;

  private:
    AppDatabase& database_;
    const Clock& clock_;
    UuidGenerator uuids_;
};

}  // namespace tobrin
