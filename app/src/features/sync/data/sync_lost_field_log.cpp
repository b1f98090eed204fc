#include "features/sync/data/sync_lost_field_log.h"

#include "core/database/database_connection.h"

namespace tobrin {

QString SyncLostFieldLog::kindText(SyncLostField::Kind kind) {
    switch (kind) {
        case SyncLostField::Kind::deletedElsewhere:
            return QStringLiteral("deleted_elsewhere");
        case SyncLostField::Kind::deleteCancelled:
            return QStringLiteral("delete_cancelled");
        case SyncLostField::Kind::field:
            break;
    }
    return QStringLiteral("field");
}

SyncLostField::Kind SyncLostFieldLog::kindOf(const QString& text) {
    if (text == QLatin1String("deleted_elsewhere")) {
        return SyncLostField::Kind::deletedElsewhere;
    }
    if (text == QLatin1String("delete_cancelled")) {
        return SyncLostField::Kind::deleteCancelled;
    }
    return SyncLostField::Kind::field;
}

void SyncLostFieldLog::record(SqlSession& session, const std::vector<SyncLostField>& lost, const QString& now) {
    if (lost.empty()) {
        return;
    }
    for (const SyncLostField& field : lost) {
        session.execute(
            QStringLiteral("INSERT INTO sync_lost_fields (kind, table_name, row_id, column_name, document_id, "
                           "document_number, recorded_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {kindText(field.kind), field.table, field.id, field.column,
             field.documentId.isEmpty() ? SqlValue() : SqlValue(field.documentId),
             field.documentNumber.isEmpty() ? SqlValue() : SqlValue(field.documentNumber), now});
    }
    session.execute(QStringLiteral("DELETE FROM sync_lost_fields WHERE id <= (SELECT MAX(id) FROM sync_lost_fields) - ?"),
                    {kMaxKept});
}

std::vector<SyncLostFieldLog::Entry> SyncLostFieldLog::unseen(SqlSession& session, const QString& documentId) {
    const QString sql = QStringLiteral(
                            "SELECT id, kind, table_name, row_id, column_name, document_id, document_number, "
                            "recorded_at FROM sync_lost_fields WHERE seen = 0%1 ORDER BY id")
                            .arg(documentId.isEmpty() ? QString() : QStringLiteral(" AND document_id = ?"));
    std::vector<Entry> entries;
    for (const SqlRow& row : session.query(sql, documentId.isEmpty() ? SqlParams{} : SqlParams{documentId})) {
        Entry entry;
        entry.id = row.int64Or(QStringLiteral("id"), 0);
        entry.recordedAt = row.textOr(QStringLiteral("recorded_at"), QString());
        entry.field.kind = kindOf(row.textOr(QStringLiteral("kind"), QString()));
        entry.field.table = row.textOr(QStringLiteral("table_name"), QString());
        entry.field.id = row.textOr(QStringLiteral("row_id"), QString());
        entry.field.column = row.textOr(QStringLiteral("column_name"), QString());
        entry.field.documentId = row.textOr(QStringLiteral("document_id"), QString());
        entry.field.documentNumber = row.textOr(QStringLiteral("document_number"), QString());
        entries.push_back(std::move(entry));
    }
    return entries;
}

void SyncLostFieldLog::markSeen(SqlSession& session, const std::vector<qint64>& ids) {
    for (const qint64 id : ids) {
        session.execute(QStringLiteral("UPDATE sync_lost_fields SET seen = 1 WHERE id = ?"), {id});
    }
}

void SyncLostFieldLog::markDocumentSeen(SqlSession& session, const QString& documentId) {
    session.execute(QStringLiteral("UPDATE sync_lost_fields SET seen = 1 WHERE seen = 0 AND document_id = ?"),
                    {documentId});
}

QStringList SyncLostFieldLog::unseenColumns(SqlSession& session, const QString& table, const QString& rowId,
                                            const QStringList& columns) {
    QStringList lost;
    for (const SqlRow& row : session.query(
             QStringLiteral("SELECT DISTINCT column_name FROM sync_lost_fields WHERE seen = 0 AND kind = ? AND "
                            "table_name = ? AND row_id = ?"),
             {kindText(SyncLostField::Kind::field), table, rowId})) {
        lost << row.textOr(QStringLiteral("column_name"), QString());
    }
    QStringList ordered;
    for (const QString& column : columns) {
        if (lost.contains(column)) {
            ordered << column;
        }
    }
    return ordered;
}

void SyncLostFieldLog::markColumnsSeen(SqlSession& session, const QString& table, const QString& rowId,
                                       const QStringList& columns) {
    for (const QString& column : columns) {
        session.execute(QStringLiteral("UPDATE sync_lost_fields SET seen = 1 WHERE seen = 0 AND kind = ? AND "
                                       "table_name = ? AND row_id = ? AND column_name = ?"),
                        {kindText(SyncLostField::Kind::field), table, rowId, column});
    }
}

}  // namespace tobrin
