#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/row_statements.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

// The place a saved row takes in its document's list.
struct ChildPlacement {
    QString id;
    qint64 number = 0;
    qint64 sortOrder = 0;
    LocalDateTime createdAt;
    LocalDateTime updatedAt;
};

// The rows of one document kept in a gapless order 1..n (defects, inspection stages): list, save, delete
// with renumbering and move. Every write is one transaction with its change records and is followed by a
// touch of the document. `Record` has `id`, `number`, `sortOrder`, `createdAt` and a static
// fromMap(const SqlRow&).
template <typename Record>
class OrderedChildTable {
public:
    OrderedChildTable(AppDatabase& database, DocumentRepository& documents, const Clock& clock,
                      UuidGenerator uuids, QString table)
        : database_(database),
          documents_(documents),
          clock_(clock),
          uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
          recorder_(clock, uuids_),
          table_(std::move(table)),
          quotedTable_(DatabaseSchema::quoted(table_)) {}

    // The live rows of the document by sort order, then number. A row that cannot be read is logged and
    // skipped.
    QList<Record> list(const QString& documentId) const {
        return database_.instance()->withLease([&](SqlSession& session) { return listIn(session, documentId); });
    }

    std::optional<Record> byId(const QString& id) const {
        const auto row = database_.instance()->queryOne(
            QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1").arg(quotedTable_), {id});
        if (!row) {
            return std::nullopt;
        }
        return Record::fromMap(*row);
    }

    // Saves a row: an existing live row keeps its number, sort order and creation time; a new one (also a
    // given id without a live row) goes to the end. `build` turns the placement into the record's row.
    // Only the record's own columns are written, so the sync columns of an existing row stay.
    QString save(const QString& documentId, const std::optional<QString>& id,
                 const std::function<RowMap(const ChildPlacement&)>& build) {
        const LocalDateTime now = clock_.now();
        const QString savedId = database_.instance()->transaction([&](Transaction& tx) {
            std::optional<Record> existing;
            if (id) {
                if (const auto row = tx.queryOne(
                        QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1").arg(quotedTable_),
                        {*id})) {
                    existing = Record::fromMap(*row);
                }
            }
            ChildPlacement placement;
            placement.id = id ? *id : uuids_();
            placement.sortOrder = existing ? existing->sortOrder : nextOrder(tx, documentId);
            placement.number = existing ? existing->number : placement.sortOrder;
            placement.createdAt = existing ? existing->createdAt : now;
            placement.updatedAt = now;
            // A row deleted earlier becomes live again: the save stands for a new row under that id.
            rowsql::upsert(tx, table_, build(placement), {QStringLiteral("deleted_at = NULL")});
            recorder_.markUpsert(tx, table_, placement.id);
            return placement.id;
        });
        documents_.touch(documentId);
        return savedId;
    }

    // Soft-deletes the row and renumbers the rest in one transaction; `alongside` runs inside that transaction
    // once the row is deleted (the removal of what belongs to the row), so a failure anywhere changes nothing.
    void remove(const QString& documentId, const QString& id,
                const std::function<void(Transaction&)>& alongside = {}) {
        database_.instance()->transaction([&](Transaction& tx) {
            // The row first: what goes with it takes its deletion time.
            recorder_.markDelete(tx, table_, id);
            if (alongside) {
                alongside(tx);
            }
            persistOrder(tx, listIn(tx, documentId));
        });
        documents_.touch(documentId);
    }

    // Moves a row by `offset` places; a move past either end or of an unknown row writes nothing.
    void move(const QString& documentId, const QString& id, int offset) {
        const bool moved = database_.instance()->transaction([&](Transaction& tx) {
            QList<Record> rows = listIn(tx, documentId);
            const auto found =
                std::find_if(rows.begin(), rows.end(), [&](const Record& record) { return record.id == id; });
            if (found == rows.end()) {
                return false;
            }
            const qsizetype position = found - rows.begin();
            const qsizetype target = position + offset;
            if (target < 0 || target >= rows.size()) {
                return false;
            }
            rows.move(position, target);
            persistOrder(tx, rows);
            return true;
        });
        if (moved) {
            documents_.touch(documentId);
        }
    }

private:
    QList<Record> listIn(SqlSession& session, const QString& documentId) const {
        const auto rows = session.query(QStringLiteral("SELECT * FROM %1 WHERE document_id = ? AND deleted_at IS NULL "
                                                       "ORDER BY sort_order ASC, number ASC")
                                            .arg(quotedTable_),
                                        {documentId});
        QList<Record> records;
        records.reserve(static_cast<qsizetype>(rows.size()));
        for (const SqlRow& row : rows) {
            try {
                records.append(Record::fromMap(row));
            } catch (const FormatError& error) {
                qWarning().noquote() << "Skipping unreadable row of" << table_ << row.value("id").toText() << ":"
                                     << error.message();
            }
        }
        return records;
    }

    qint64 nextOrder(Transaction& tx, const QString& documentId) const {
        return tx.queryValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = ? AND deleted_at IS NULL")
                                 .arg(quotedTable_),
                             {documentId})
                   .toInt64() +
               1;
    }

    void persistOrder(Transaction& tx, const QList<Record>& rows) const {
        for (qsizetype index = 0; index < rows.size(); ++index) {
            tx.execute(QStringLiteral("UPDATE %1 SET number = ?, sort_order = ?, updated_at = ? WHERE id = ?")
                           .arg(quotedTable_),
                       {index + 1, index + 1, clock_.now().toIsoString(), rows[index].id});
            recorder_.markUpsert(tx, table_, rows[index].id);
        }
    }

    AppDatabase& database_;
    DocumentRepository& documents_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
    QString table_;
    QString quotedTable_;
};

}  // namespace tobrin
