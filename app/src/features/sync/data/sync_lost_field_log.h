#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "core/database/sql_value.h"

namespace tobrin {

class SqlSession;

// What an exchange with another device replaced or refused of this device's work.
struct SyncLostField {
    enum class Kind {
        field,            // a field both changed: this device's value gave way
        deletedElsewhere, // the row (or its document) was deleted on another device: this device's edit is gone
        deleteCancelled,  // this device's deletion was undone: another device changed the row first
        // the row (or its document) was deleted on this device, and an edit made here after that deletion
        // (over a restored backup, or in work set aside) gave way to it
        deletedHere,
    };
    QString table;
    QString id;
    // The field: for Kind::field, and for a deletion that took a value typed here (one entry per such
    // field); empty for the others.
    QString column;
    QString documentId;      // the document the row belongs to, empty when none
    QString documentNumber;  // its number when known
    Kind kind = Kind::field;
    // With a column: the value this device held that gave way (what was typed here). Kept in the
    // device-local log until the loss is dismissed or the value put back; never written to a log or a
    // message.
    SqlValue lostValue;
};

// The losses of this device, kept in the device-local table sync_lost_fields until the user has seen them
// (the summary of one sync shows them once; a screen that shows them later reads the unseen ones and marks
// them seen). A field's lost value stays with its loss while it is unseen; marking a loss seen forgets it.
// Every call runs under the caller's lease or transaction.
class SyncLostFieldLog {
  public:
    struct Entry {
        qint64 id = 0;
        QString recordedAt;
        SyncLostField field;
    };

    static constexpr int kMaxKept = 2000;  // the oldest beyond it are forgotten

    static void record(SqlSession& session, const std::vector<SyncLostField>& lost, const QString& now);
    // The losses not marked seen, oldest first; of one document only when `documentId` is given.
    static std::vector<Entry> unseen(SqlSession& session, const QString& documentId = QString());
    // Marks the given entries seen; returns those it marked (of this account, unseen until now) with the
    // values they held, for what must go with them (a kept file: KeptLogoFiles).
    static std::vector<SyncLostField> markSeen(SqlSession& session, const std::vector<qint64>& ids);
    // Marks every unseen loss of one document seen (its editor showed them).
    static void markDocumentSeen(SqlSession& session, const QString& documentId);
    // The fields of one row, of those in `columns`, whose value here gave way and is not seen yet (each
    // once, in the order of `columns`); and marking those losses seen (an editor showed them).
    static QStringList unseenColumns(SqlSession& session, const QString& table, const QString& rowId,
                                     const QStringList& columns);
    static void markColumnsSeen(SqlSession& session, const QString& table, const QString& rowId,
                                const QStringList& columns);
    // The unseen losses of fields of one row, of those in `columns`, that keep a value that is not empty,
    // oldest first.
    static std::vector<Entry> unseenValues(SqlSession& session, const QString& table, const QString& rowId,
                                           const QStringList& columns);

    // The row lives again (a later change of it elsewhere undid the deletion): an unseen "deleted
    // elsewhere" (or "deleted here") of it no longer holds and is taken back; a value typed here that the
    // deletion took stays as a field that gave way to the version that lives now.
    static void withdrawDeletion(SqlSession& session, const QString& table, const QString& rowId);

    static QString kindText(SyncLostField::Kind kind);
    static SyncLostField::Kind kindOf(const QString& text);
};

}  // namespace tobrin
