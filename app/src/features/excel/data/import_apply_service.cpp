#include "features/excel/data/import_apply_service.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/import_error_report_service.h"
#include "features/excel/data/import_log_repository.h"
#include "features/excel/data/import_row_write.h"

namespace tobrin {

ImportApplyService::ImportApplyService(AppDatabase& database, const ImportLogRepository& logs,
                                       const ImportErrorReportService& reports, const Clock& clock,
                                       UuidGenerator uuids)
    : database_(database),
      logs_(logs),
      reports_(reports),
      clock_(clock),
      uuids_(uuids),
      recorder_(clock, uuids) {}

ImportApplyResult ImportApplyService::apply(const ExcelImportPreview& shown) const {
    const QString table = importTableOf(shown.type);
    ImportLogCounts counts{shown.rowsTotal(), 0, 0, 0, 0};
    std::optional<QString> reportPath;
    int changed = 0;

    std::vector<std::size_t> changedRows;
    // A report written inside a transaction that then fails tells of nothing stored: it goes.
    bool committed = false;
    const auto dropReport = qScopeGuard([&] {
        if (!committed && reportPath) {
            QFile::remove(*reportPath);
        }
    });
    database_.instance()->transaction([&](Transaction& tx) {
        // The duplicates are judged again here: records may have arrived (a sync) or gone since the
        // preview was built. A row judged otherwise says so in its messages.
        ExcelImportPreview preview = shown;
        if (!preview.rows.empty() && preview.rows.front().validatedMessages >= 0) {
            preview = DuplicateDetectionService::markDuplicates(tx, std::move(preview));
            for (std::size_t i = 0; i < preview.rows.size(); ++i) {
                ExcelImportRow& row = preview.rows[i];
                const ExcelImportRow& before = shown.rows[i];
                if (row.status != before.status || row.existingId != before.existingId) {
                    row.messages.append(QStringLiteral("Changed since the preview (was %1)")
                                            .arg(importRowStatusName(before.status)));
                    ++changed;
                    changedRows.push_back(i);
                }
            }
        }
        counts.skipped = preview.rowsSkipped();
        counts.failed = preview.rowsErrors();
        // Written inside the transaction: a report that cannot be written stores nothing.
        reportPath = reports_.createReport(preview, changedRows);
        const ClientKeyIndex clients =
            preview.type == ExcelDataType::equipment ? ClientKeyIndex::load(tx) : ClientKeyIndex{};
        const QString now = clock_.now().toIsoString();
        for (const ExcelImportRow& row : preview.rows) {
            if (row.status == ImportRowStatus::error || row.status == ImportRowStatus::willSkip) {
                continue;
            }
            const std::optional<QString>& target = row.existingId;
            const bool update = row.status == ImportRowStatus::willUpdate && target;
            RowWrite write = rowWrite(preview, row, clients, update);
            if (update && unchanged(tx, table, *target, write)) {
                // Nothing to write: the record keeps its revision and goes to no outbox.
                ++counts.skipped;
                continue;
            }
            write.add("updated_at", now);
            if (update) {
                QStringList assignments;
                for (const QString& column : write.columns) {
                    assignments.append(column + QStringLiteral(" = ?"));
                }
                write.values.push_back(*target);
                tx.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                               .arg(table, assignments.join(QStringLiteral(", "))),
                           write.values);
                recorder_.markUpsert(tx, table, *target);
                ++counts.updated;
            } else {
                const QString id = uuids_();
                write.add("created_at", now);
                write.add("id", id);
                const QString marks =
                    QStringLiteral("?, ").repeated(write.columns.size() - 1) + QStringLiteral("?");
                tx.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, write.columns.join(QStringLiteral(", ")), marks),
                           write.values);
                recorder_.markUpsert(tx, table, id);
                ++counts.success;
            }
        }
        logs_.create(tx, preview.type, preview.filePath, preview.fileName, counts, preview.duplicateMode,
                     reportPath);
    });
    committed = true;
    return ImportApplyResult{shown.type,    counts.total,  counts.success, counts.updated,
                             counts.skipped, counts.failed, reportPath,     changed};
}

}  // namespace tobrin
