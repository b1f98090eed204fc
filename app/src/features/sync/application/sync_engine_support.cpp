#include "features/sync/application/sync_engine_support.h"

#include <QDir>
#include <QRegularExpression>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/sync/sync_table_lists.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

void SyncNotes::flush(const SyncLogger& logger) {
    std::vector<QString> lines;
    lines.swap(lines_);
    if (!logger) {
        return;
    }
    for (const QString& line : lines) {
        try {
            logger(line);
        } catch (...) {
            // A log that cannot be written must not end the sync.
        }
    }
}

const SyncColumnCache::Table& SyncColumnCache::columns(SqlSession& session, const QString& table) {
    auto found = tables_.find(table);
    if (found != tables_.end()) {
        return *found;
    }
    Table columns;
    if (isSyncedTable(table)) {
        const auto rows =
            session.query(QStringLiteral("PRAGMA table_info(%1)").arg(quotedSyncedTable(table)));
        for (const SqlRow& row : rows) {
            const QString name = row.text(QStringLiteral("name"));
            columns.names.insert(name);
            columns.ordered.append(name);
            if (row.int64Or(QStringLiteral("notnull"), 0) != 0 && row.isNull(QStringLiteral("dflt_value")) &&
                row.int64Or(QStringLiteral("pk"), 0) == 0) {
                columns.required.insert(name);
            }
        }
    }
    return *tables_.insert(table, columns);
}

SqlStatement& StatementCache::bound(const QString& sql, const SqlParams& params) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        found = statements_.emplace(sql, session_.prepare(sql)).first;
    } else {
        found->second.reset();
        found->second.clearBindings();
    }
    found->second.bindAll(params);
    return found->second;
}

QString quotedSyncedTable(const QString& table) {
    if (!isSyncedTable(table)) {
        throw ArgumentError(QStringLiteral("Not a synchronised table: %1").arg(table));
    }
    return DatabaseSchema::quoted(table);
}

QString quotedColumn(const QString& column) {
    return DatabaseSchema::quoted(column);
}

bool isContentHash(const QString& value) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(value).hasMatch();
}

const QStringList& pathColumnsOf(const QString& table) {
    static const QHash<QString, QStringList> columns = [] {
        QHash<QString, QStringList> map;
        for (const sync_tables::DevicePathColumn& entry : sync_tables::kDevicePathColumns) {
            map[toQString(entry.table)].append(toQString(entry.column));
        }
        return map;
    }();
    static const QStringList none;
    const auto found = columns.find(table);
    return found == columns.end() ? none : *found;
}

std::optional<QString> safeRelativePath(const QString& value) {
    if (value.isEmpty() || value.contains(QLatin1Char('\\')) || value.contains(QChar(0)) ||
        QDir::isAbsolutePath(value) || value.startsWith(QLatin1Char('~'))) {
        return std::nullopt;
    }
    const QString normalized = AppPaths::normalize(value);
    if (normalized.isEmpty() || normalized == QLatin1String(".") || normalized == QLatin1String("..") ||
        normalized.startsWith(QLatin1String("../")) || normalized.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return normalized;
}

LocalRowValues localRowFromServer(const QString& table, const Json& serverRow,
                                  const SyncColumnCache::Table& columns) {
    LocalRowValues row = serverRowToLocal(serverRow, columns.names);
    const QStringList& paths = pathColumnsOf(table);
    for (auto& [column, value] : row) {
        if (!paths.contains(column) || value.isNull()) {
            continue;
        }
        const std::optional<QString> safe = value.isText() ? safeRelativePath(value.toText()) : std::nullopt;
        if (safe) {
            value = *safe;
        } else {
            value = columns.required.contains(column) ? SqlValue(QStringLiteral("")) : SqlValue();
        }
    }
    return row;
}

void setRowValue(LocalRowValues& row, const SyncColumnCache::Table& columns, const QString& column,
                 const SqlValue& value) {
    if (!columns.names.contains(column)) {
        return;
    }
    for (auto& [name, current] : row) {
        if (name == column) {
            current = value;
            return;
        }
    }
    row.emplace_back(column, value);
}

Json jsonOfSqlValue(const SqlValue& value) {
    const auto& storage = value.storage();
    if (const auto* integer = std::get_if<qint64>(&storage)) {
        return Json(static_cast<std::int64_t>(*integer));
    }
    if (const auto* real = std::get_if<double>(&storage)) {
        return Json(*real);
    }
    if (const auto* text = std::get_if<QString>(&storage)) {
        return Json(text->toStdString());
    }
    if (const auto* bytes = std::get_if<QByteArray>(&storage)) {
        return Json(bytes->toStdString());
    }
    return Json();
}

}  // namespace tobrin
