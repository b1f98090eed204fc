#include "features/documents/data/row_statements.h"

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"

namespace tobrin::rowsql {

QString placeholders(int count) { return QStringList(count, QStringLiteral("?")).join(QLatin1Char(',')); }

namespace {

QString insertSql(const QString& table, const RowMap& row, SqlParams& params, QStringList* assignments) {
    QStringList columns;
    for (const auto& [column, value] : row) {
        const QString quoted = DatabaseSchema::quoted(column);
        columns.append(quoted);
        if (assignments != nullptr && column != u"id") {
            assignments->append(QStringLiteral("%1 = excluded.%1").arg(quoted));
        }
        params.push_back(value);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(DatabaseSchema::quoted(table), columns.join(QLatin1Char(',')), placeholders(row.size()));
}

}  // namespace

void insert(SqlSession& session, const QString& table, const RowMap& row) {
    SqlParams params;
    const QString sql = insertSql(table, row, params, nullptr);
    session.execute(sql, params);
}

void upsert(SqlSession& session, const QString& table, const RowMap& row, const QStringList& extraAssignments) {
    SqlParams params;
    QStringList assignments;
    const QString sql = insertSql(table, row, params, &assignments);
    assignments += extraAssignments;
    session.execute(sql + QStringLiteral(" ON CONFLICT(id) DO UPDATE SET ") + assignments.join(QStringLiteral(", ")),
                    params);
}

int updateById(SqlSession& session, const QString& table, const RowMap& values, const QString& id,
               const QString& condition) {
    QStringList assignments;
    SqlParams params;
    for (const auto& [column, value] : values) {
        assignments.append(DatabaseSchema::quoted(column) + QStringLiteral(" = ?"));
        params.push_back(value);
    }
    params.push_back(id);
    return session.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ? %3")
                               .arg(DatabaseSchema::quoted(table), assignments.join(QStringLiteral(", ")), condition),
                           params);
}

}  // namespace tobrin::rowsql
