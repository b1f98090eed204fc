#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "features/documents/domain/row_map.h"

namespace tobrin::test {

// Inserts a row as another writer (sync, photos, signatures) would have left it.
inline void insertRow(DatabaseConnection& db, const QString& table, const RowMap& row) {
    QStringList columns;
    QStringList marks;
    SqlParams params;
    for (const auto& [column, value] : row) {
        columns.append(DatabaseSchema::quoted(column));
        marks.append(QStringLiteral("?"));
        params.push_back(value);
    }
    db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(DatabaseSchema::quoted(table), columns.join(','), marks.join(',')),
               params);
}

inline qint64 countRows(DatabaseConnection& db, const QString& sql, const SqlParams& params = {}) {
    return db.queryValue(sql, params).toInt64();
}

inline qint64 outboxCount(DatabaseConnection& db, const QString& table, const QString& id) {
    return countRows(db, "SELECT COUNT(*) FROM sync_outbox WHERE entity_table = ? AND entity_id = ?", {table, id});
}

inline QString outboxOperation(DatabaseConnection& db, const QString& table, const QString& id) {
    return db.queryValue("SELECT operation FROM sync_outbox WHERE entity_table = ? AND entity_id = ?", {table, id})
        .toText();
}

}  // namespace tobrin::test
