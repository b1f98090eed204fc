/*
 * Stores and reads back the log of applied imports. Writing goes through the caller's transaction,
 * so an entry is kept or rolled back together with whatever else that transaction holds, while
 * listing queries the database directly.
 */
#include "features/excel/data/import_log_repository.h"

#include "core/database/app_database.h"
#include "core/time/clock.h"

namespace tobrin {

QString ImportLogRepository::create(Transaction& transaction, ExcelDataType type, const QString& filePath,
                                    const QString& fileName, const ImportLogCounts& counts,
                                    DuplicateMode mode, const std::optional<QString>& errorReportPath) const {
    // The id is made before the insert, so it can be returned without reading the row back.
    const QString id = uuids_();
    // The values are bound by position, so their order must follow the column list.
    transaction.execute(
        QStringLiteral(
            "INSERT INTO import_logs (id, import_type, file_path, file_name, rows_total, rows_success, "
            "rows_updated, rows_skipped, rows_failed, duplicate_mode, error_report_path, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, excelDataTypeStorageValue(type), filePath, fileName, counts.total, counts.success,
         counts.updated, counts.skipped, counts.failed, duplicateModeStorageValue(mode), errorReportPath,
         clock_.now().toIsoString()});
    return id;
}

std::vector<ImportLogEntry> ImportLogRepository::list() const {
    std::vector<ImportLogEntry> entries;
    // Entries with the same created_at fall back to rowid, which normally puts the later insert
    // first.
    for (const SqlRow& row : database_.instance()->query(
             QStringLiteral("SELECT * FROM import_logs ORDER BY created_at DESC, rowid DESC"))) {
        entries.push_back(ImportLogEntry::fromRow(row));
    }
    return entries;
}

}  // namespace tobrin
