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

namespace tobrin {

namespace {

// One stored column, filled from the row key of the same name: its name, the text when the key is absent
// (none: NULL), and the header keys whose presence lets an update write it.
struct ColumnSource {
    const char* column;
    const char* absent;
    std::vector<const char*> headers;
};

// The value-bearing columns of each table; client_id of equipment and is_active of templates are
// handled apart.
const std::vector<ColumnSource>& columnSources(ExcelDataType type) {
    static const std::vector<ColumnSource> clients = {
        {"client_type", "organization", {"client_type"}},
        {"name", "", {"name", "client_name", "organization_name", "full_name"}},
        {"inn", nullptr, {"inn"}},
        {"address", nullptr, {"address"}},
        {"phone", nullptr, {"phone"}},
        {"email", nullptr, {"email"}},
        {"contact_person", nullptr, {"contact_person"}},
        {"contact_position", nullptr, {"contact_position"}},
        {"comment", nullptr, {"comment"}},
    };
    static const std::vector<ColumnSource> equipment = {
        {"equipment_type", nullptr, {"equipment_type"}},
        {"brand", nullptr, {"brand"}},
        {"model", nullptr, {"model"}},
        {"vin", nullptr, {"vin"}},
        {"chassis_number", nullptr, {"chassis_number"}},
        {"serial_number", nullptr, {"serial_number"}},
        {"state_number", nullptr, {"state_number"}},
        {"inventory_number", nullptr, {"inventory_number"}},
        {"operating_hours", nullptr, {"operating_hours"}},
        {"comment", nullptr, {"comment"}},
    };
    static const std::vector<ColumnSource> templates = {
        {"category", "other", {"category"}},
        {"defect_name", "", {"defect_name"}},
        {"defect_description", nullptr, {"defect_description"}},
        {"default_recommendation", nullptr, {"default_recommendation"}},
        {"severity", "medium", {"severity"}},
        {"object_group", nullptr, {"object_group"}},
        {"comment", nullptr, {"comment"}},
    };
    switch (type) {
        case ExcelDataType::clients:
            return clients;
        case ExcelDataType::equipment:
            return equipment;
        case ExcelDataType::defectTemplates:
            return templates;
        default:
            throw ArgumentError("Unsupported import type");
    }
}

QString tableOf(ExcelDataType type) {
    switch (type) {
        case ExcelDataType::clients:
            return QStringLiteral("clients");
        case ExcelDataType::equipment:
            return QStringLiteral("equipment");
        case ExcelDataType::defectTemplates:
            return QStringLiteral("defect_templates");
        default:
            throw ArgumentError("Unsupported import type");
    }
}

bool isTrue(const QString& text) {
    const QString lower = text.toLower();
    return lower == QLatin1String("true") || lower == QLatin1String("1") || lower == QLatin1String("yes") ||
           lower == QStringLiteral("да");
}

// The columns and values one row writes. An insert writes every column; an update only those the
// file's header holds.
struct RowWrite {
    QStringList columns;
    SqlParams values;

    void add(const char* column, SqlValue value) {
        columns.append(QString::fromLatin1(column));
        values.push_back(std::move(value));
    }
};

// An update writes only what the file says: a cell left empty (or a column the file lacks, or a value
// the import filled in by default) keeps the stored value; a filled cell replaces it.
RowWrite rowWrite(const ExcelImportPreview& preview, const ExcelImportRow& row, const ClientKeyIndex& clients,
                  bool update) {
    const auto said = [&](const char* column) {
        const QString key = QString::fromLatin1(column);
        return !row.values.text(key).isEmpty() && !row.filledByDefault.contains(key);
    };
    RowWrite write;
    for (const ColumnSource& source : columnSources(preview.type)) {
        if (update && !said(source.column)) {
            continue;
        }
        const std::optional<QString> value = row.values.value(QString::fromLatin1(source.column));
        write.add(source.column,
                  value ? SqlValue(*value)
                        : (source.absent ? SqlValue(QString::fromLatin1(source.absent)) : SqlValue()));
    }
    if (preview.type == ExcelDataType::equipment) {
        const std::optional<QString> client =
            clients.find(row.values.text(u"client_inn"), row.values.text(u"client_name"));
        if (client || !update) {
            write.add("client_id", client);
        }
    } else if (preview.type == ExcelDataType::defectTemplates && (!update || said("is_active"))) {
        write.add("is_active", isTrue(row.values.text(u"is_active")) ? 1 : 0);
    }
    return write;
}

// Whether the stored record already holds every value the write would give it (the names of the
// columns are the import's own). A stored text differs from the file's only by blanks around it when
// the file shows the same text: the reader trims every cell.
bool unchanged(SqlSession& session, const QString& table, const QString& id, const RowWrite& write) {
    if (write.columns.isEmpty()) {
        return true;
    }
    const std::optional<SqlRow> stored = session.queryOne(
        QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(write.columns.join(QStringLiteral(", ")), table), {id});
    if (!stored) {
        return false;
    }
    for (int i = 0; i < write.columns.size(); ++i) {
        const SqlValue& now = stored->at(i);
        const SqlValue& next = write.values[static_cast<std::size_t>(i)];
        if (now.isNull() != next.isNull() ||
            (!now.isNull() && now.toText() != next.toText() && now.toText().trimmed() != next.toText())) {
            return false;
        }
    }
    return true;
}

}  // namespace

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
    const QString table = tableOf(shown.type);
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
        // The record each row stored or updated, by row number: a later row with the same key updates it.
        QHash<int, QString> recordOfRow;
        for (const ExcelImportRow& row : preview.rows) {
            if (row.status == ImportRowStatus::error || row.status == ImportRowStatus::willSkip) {
                continue;
            }
            std::optional<QString> target = row.existingId;
            if (!target && row.sameKeyAsRow > 0 && row.status == ImportRowStatus::willUpdate) {
                if (const auto it = recordOfRow.constFind(row.sameKeyAsRow); it != recordOfRow.constEnd()) {
                    target = *it;
                }
            }
            const bool update = row.status == ImportRowStatus::willUpdate && target;
            RowWrite write = rowWrite(preview, row, clients, update);
            if (update) {
                recordOfRow.insert(row.rowNumber, *target);
            }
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
                recordOfRow.insert(row.rowNumber, id);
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
