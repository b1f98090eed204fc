#include "features/excel/data/import_apply_service.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include <map>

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

namespace {

// One row the import writes: an update of the stored record `id`, or a new record under `id`.
struct PlannedWrite {
    bool update = false;
    QString id;
    RowWrite write;
};

// What an import writes, decided by reads only: the preview as judged now, its counts and its writes.
struct ImportPlan {
    ExcelImportPreview preview;
    std::vector<std::size_t> changedRows;  // rows judged otherwise than in the preview shown
    ImportLogCounts counts;
    std::vector<PlannedWrite> writes;
};

ImportPlan planImport(SqlSession& session, const ExcelImportPreview& shown, const QString& table,
                      const QString& now, const UuidGenerator& uuids) {
    ImportPlan plan;
    plan.counts.total = shown.rowsTotal();
    // The duplicates are judged again here: records may have arrived (a sync) or gone since the
    // preview was built. A row judged otherwise says so in its messages.
    plan.preview = shown;
    if (!shown.rows.empty() && shown.rows.front().validatedMessages >= 0) {
        plan.preview = DuplicateDetectionService::markDuplicates(session, std::move(plan.preview));
        for (std::size_t i = 0; i < plan.preview.rows.size(); ++i) {
            ExcelImportRow& row = plan.preview.rows[i];
            const ExcelImportRow& before = shown.rows[i];
            if (row.status != before.status || row.existingId != before.existingId) {
                row.messages.append(QStringLiteral("Changed since the preview (was %1)")
                                        .arg(importRowStatusName(before.status)));
                plan.changedRows.push_back(i);
            }
        }
    }
    const ExcelImportPreview& preview = plan.preview;
    plan.counts.skipped = preview.rowsSkipped();
    plan.counts.failed = preview.rowsErrors();
    const ClientKeyIndex clients =
        preview.type == ExcelDataType::equipment ? ClientKeyIndex::load(session) : ClientKeyIndex{};
    for (const ExcelImportRow& row : preview.rows) {
        if (row.status == ImportRowStatus::error || row.status == ImportRowStatus::willSkip) {
            continue;
        }
        const std::optional<QString>& target = row.existingId;
        const bool update = row.status == ImportRowStatus::willUpdate && target;
        RowWrite write = rowWrite(preview, row, clients, update);
        if (update && unchanged(session, table, *target, write)) {
            // Nothing to write: the record keeps its revision and goes to no outbox.
            ++plan.counts.skipped;
            continue;
        }
        write.add("updated_at", now);
        if (update) {
            plan.writes.push_back({true, *target, std::move(write)});
            ++plan.counts.updated;
        } else {
            const QString id = uuids();
            write.add("created_at", now);
            write.add("id", id);
            plan.writes.push_back({false, id, std::move(write)});
            ++plan.counts.success;
        }
    }
    return plan;
}

// Runs the plan's writes and marks every written row for the sync; a statement of the same columns is
// prepared once.
void writePlan(Transaction& tx, const QString& table, const std::vector<PlannedWrite>& writes,
               const ChangeRecorder& recorder) {
    std::map<QString, SqlStatement> statements;
    QStringList written;
    written.reserve(static_cast<qsizetype>(writes.size()));
    for (const PlannedWrite& planned : writes) {
        QString sql;
        SqlParams values = planned.write.values;
        if (planned.update) {
            QStringList assignments;
            for (const QString& column : planned.write.columns) {
                assignments.append(column + QStringLiteral(" = ?"));
            }
            values.push_back(planned.id);
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                      .arg(table, assignments.join(QStringLiteral(", ")));
        } else {
            const QString marks =
                QStringLiteral("?, ").repeated(planned.write.columns.size() - 1) + QStringLiteral("?");
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, planned.write.columns.join(QStringLiteral(", ")), marks);
        }
        auto statement = statements.find(sql);
        if (statement == statements.end()) {
            statement = statements.emplace(sql, tx.prepare(sql)).first;
        }
        tx.requireLiveTransaction();
        statement->second.reset();
        statement->second.bindAll(values);
        statement->second.run();
        written.append(planned.id);
    }
    recorder.markUpserts(tx, table, written);
}

}  // namespace

ImportApplyResult ImportApplyService::apply(const ExcelImportPreview& shown) const {
    const QString table = importTableOf(shown.type);
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    const QString now = clock_.now().toIsoString();
    // Judged and built under a lease that only reads, so that the writing transaction holds the lease
    // for the writes alone; the count of the connection's changes tells whether anything was written
    // in between, and then the transaction judges again.
    qint64 changesSeen = 0;
    ImportPlan plan = connection->withLease([&](SqlSession& session) {
        changesSeen = session.totalChanges();
        return planImport(session, shown, table, now, uuids_);
    });
    // A report written for an import that then fails tells of nothing stored: it goes.
    std::optional<QString> reportPath;
    bool committed = false;
    const auto dropReport = qScopeGuard([&] {
        if (!committed && reportPath) {
            QFile::remove(*reportPath);
        }
    });
    // Written before the transaction: a report that cannot be written stores nothing.
    reportPath = reports_.createReport(plan.preview, plan.changedRows);
    connection->transaction([&](Transaction& tx) {
        if (tx.totalChanges() != changesSeen) {
            plan = planImport(tx, shown, table, now, uuids_);
            if (reportPath) {
                QFile::remove(*reportPath);
                reportPath.reset();
            }
            reportPath = reports_.createReport(plan.preview, plan.changedRows);
        }
        writePlan(tx, table, plan.writes, recorder_);
        logs_.create(tx, plan.preview.type, plan.preview.filePath, plan.preview.fileName, plan.counts,
                     plan.preview.duplicateMode, reportPath);
    });
    committed = true;
    const ImportLogCounts& counts = plan.counts;
    return ImportApplyResult{
        shown.type,     counts.total,  counts.success, counts.updated,
        counts.skipped, counts.failed, reportPath,     static_cast<int>(plan.changedRows.size())};
}

}  // namespace tobrin
