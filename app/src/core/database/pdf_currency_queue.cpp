#include "core/database/pdf_currency_queue.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/sync/sync_table_lists.h"

#include <tobrin/shared/printed_columns.h>

namespace tobrin {

namespace {

const QString kQueue = QStringLiteral("pdf_currency_queue");
const QString kApprovals = QStringLiteral("approvals_over_changed_rows");
const QString kDocuments = QStringLiteral("documents");

// When and by whom a row was written, and its sync state.
bool isBookkeeping(const QString& column) {
    static const QSet<QString> columns = {
        QStringLiteral("created_at"), QStringLiteral("updated_at"),
        QStringLiteral("rev"),        QStringLiteral("server_rev"),
        QStringLiteral("dirty"),      QStringLiteral("deleted_at"),
        QStringLiteral("org_id"),     QStringLiteral("created_by_user_id"),
        QStringLiteral("change_knowledge"),
    };
    return columns.contains(column);
}

// A change of these columns of a document's own rows never changes what its PDF prints nor which PDF it
// links: the sync state, the edit time (it moves only with another column, or with a child row's change
// that queues the document itself) and the judgement of the PDF pass itself.
bool isIgnoredByTheQueue(const QString& column) {
    static const QSet<QString> columns = {
        QStringLiteral("rev"),        QStringLiteral("server_rev"),        QStringLiteral("dirty"),
        QStringLiteral("org_id"),     QStringLiteral("created_by_user_id"), QStringLiteral("updated_at"),
        QStringLiteral("last_synced_at"), QStringLiteral("is_pdf_outdated"), QStringLiteral("change_knowledge"),
    };
    return columns.contains(column);
}

QStringList columnsOf(SqlSession& session, const QString& table) {
    QStringList names;
    for (const SqlRow& row :
         session.query(QStringLiteral("PRAGMA table_info(%1)").arg(DatabaseSchema::quoted(table)))) {
        names.append(row.text(QStringLiteral("name")));
    }
    return names;
}

// "OLD."a" IS NOT NEW."a" OR ..." over the columns; empty when none is watched.
QString anyChanged(const QStringList& columns) {
    QStringList parts;
    for (const QString& column : columns) {
        const QString name = DatabaseSchema::quoted(column);
        parts.append(QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(name));
    }
    return parts.join(QStringLiteral(" OR "));
}

struct Trigger {
    QString name;
    QString sql;
};

// Queues the documents a SELECT gives (its one column named document_id). ON CONFLICT DO NOTHING on the
// queue's key holds whatever conflict clause the statement that fired the trigger names (a conflict clause
// of the trigger's own statement would give way to that one).
//
// Each statement reads one table by one key and names no compound SELECT, DISTINCT or IN (...): those make
// temporary tables, which a trigger would make anew for every row written.
QString queueFrom(const QString& select) {
    return QStringLiteral("INSERT INTO %1 (document_id) %2 ON CONFLICT (document_id) DO NOTHING;")
        .arg(DatabaseSchema::quoted(kQueue), select);
}

// The document a row of the document's own tables belongs to, as a SELECT over row `r` (NEW or OLD).
QString documentOf(const QString& table, const QString& r) {
    if (table == kDocuments) {
        return QStringLiteral("SELECT %1.id WHERE %1.id IS NOT NULL").arg(r);
    }
    if (table == QLatin1String("photo_annotations")) {
        return QStringLiteral(
                   "SELECT document_id FROM document_photos WHERE id = %1.photo_id AND document_id IS "
                   "NOT NULL")
            .arg(r);
    }
    return QStringLiteral("SELECT %1.document_id WHERE %1.document_id IS NOT NULL").arg(r);
}

// The documents without a company of their own (none named, or its row gone): they print the active
// company, as a condition on a row of documents.
QString printsTheActiveCompany() {
    return QStringLiteral(
        "(documents.company_id IS NULL OR trim(documents.company_id) = '' OR NOT EXISTS "
        "(SELECT 1 FROM companies c WHERE c.id = documents.company_id))");
}

// The documents that print directory row `r` (NEW or OLD) of `table`, as conditions on a row of documents,
// each one a document matches by one of its keys; `active` (empty when never) is the SQL condition under
// which the company row is (or was) the active one.
QStringList documentsPrinting(const QString& table, const QString& r, const QString& active) {
    if (table == QLatin1String("equipment")) {
        return {QStringLiteral("documents.equipment_id = %1.id").arg(r)};
    }
    if (table == QLatin1String("clients")) {
        // The work-order customer when one is set (even blank), else the document's client; the owner.
        return {
            QStringLiteral("documents.client_id = %1.id AND documents.work_order_customer_id IS NULL").arg(r),
            QStringLiteral("documents.work_order_customer_id = %1.id").arg(r),
            QStringLiteral("documents.work_order_owner_id = %1.id").arg(r)};
    }
    // The document's own company, also when deleted; while the row is the active one, also the documents
    // without a company of their own.
    QStringList conditions = {QStringLiteral("documents.company_id = %1.id").arg(r)};
    if (!active.isEmpty()) {
        conditions.append(QStringLiteral("(%1) AND %2").arg(active, printsTheActiveCompany()));
    }
    return conditions;
}

// `of`: for an UPDATE, the columns whose assignment fires it. A statement that assigns none of them (the
// sync's own bookkeeping: revisions, the dirty mark, the time of the last sync) leaves the trigger out of
// its program altogether, and with it the reading of the old and new row the WHEN clause would need.
QString triggerSql(const QString& name, const QString& event, const QString& table, const QString& when,
                   const QStringList& body, const QStringList& of = {}) {
    QStringList quotedOf;
    for (const QString& column : of) {
        quotedOf.append(DatabaseSchema::quoted(column));
    }
    const QString fired =
        of.isEmpty() ? event : QStringLiteral("%1 OF %2").arg(event, quotedOf.join(QStringLiteral(", ")));
    QString sql = QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 FOR EACH ROW ")
                      .arg(DatabaseSchema::quoted(name), fired, DatabaseSchema::quoted(table));
    if (!when.isEmpty()) {
        sql += QStringLiteral("WHEN %1 ").arg(when);
    }
    return sql + QStringLiteral("BEGIN ") + body.join(QLatin1Char(' ')) + QStringLiteral(" END");
}

QString triggerName(const QString& table, const char* event) {
    return QStringLiteral("pdf_currency_%1_%2").arg(table, QLatin1String(event));
}

void addFamilyTriggers(std::vector<Trigger>& triggers, const QString& table, const QStringList& columns) {
    QStringList watched;
    for (const QString& column : columns) {
        if (!isIgnoredByTheQueue(column)) {
            watched.append(column);
        }
    }
    triggers.push_back({triggerName(table, "insert"),
                        triggerSql(triggerName(table, "insert"), QStringLiteral("INSERT"), table, QString(),
                                   {queueFrom(documentOf(table, QStringLiteral("NEW")))})});
    if (!watched.isEmpty()) {
        triggers.push_back(
            {triggerName(table, "update"),
             triggerSql(triggerName(table, "update"), QStringLiteral("UPDATE"), table, anyChanged(watched),
                        {queueFrom(documentOf(table, QStringLiteral("NEW"))),
                         queueFrom(documentOf(table, QStringLiteral("OLD")))},
                        watched)});
    }
    if (table != kDocuments) {
        triggers.push_back({triggerName(table, "delete"),
                            triggerSql(triggerName(table, "delete"), QStringLiteral("DELETE"), table,
                                       QString(), {queueFrom(documentOf(table, QStringLiteral("OLD")))})});
    }
}

void addDirectoryTriggers(std::vector<Trigger>& triggers, const QString& table, const QStringList& columns) {
    const bool companies = table == QLatin1String("companies");
    QStringList watched;
    for (const QString& column : columns) {
        // A client or a machine that is deleted is no longer printed; a company is printed by its id even
        // when it was deleted.
        if (PdfCurrencyQueue::isPrintedColumn(table, column) ||
            (!companies && column == QLatin1String("deleted_at"))) {
            watched.append(column);
        }
    }
    // Their PDFs print what was there before: out of date now, judged again by the next PDF pass. The
    // trigger runs only when some document prints the row (`when`, if given, also holds): an UPDATE of
    // documents inside a trigger gathers its rows in a temporary table first, which most rows written
    // (a directory entry no document prints) would make for nothing.
    // `approvals`: the approvals of the documents printing the row no longer cover what they print (a
    // change of the row's printed columns or its deletion; not a row made, nor one removed from this device
    // with its organisation's data, nor another active company).
    const auto addOutdating = [&triggers, &table](const char* name, const QString& event, const QString& when,
                                                  const QStringList& conditions, bool approvals = false,
                                                  const QStringList& of = {}) {
        QStringList body;
        QStringList printed;
        for (const QString& condition : conditions) {
            printed.append(QStringLiteral("EXISTS (SELECT 1 FROM documents WHERE %1)").arg(condition));
            body.append(queueFrom(
                QStringLiteral("SELECT id FROM documents WHERE (%1) AND id IS NOT NULL").arg(condition)));
            body.append(
                QStringLiteral("UPDATE documents SET is_pdf_outdated = 1 WHERE (%1) AND is_pdf_outdated = 0 "
                               "AND pdf_path <> '';")
                    .arg(condition));
            if (approvals) {
                body.append(QStringLiteral("INSERT INTO %1 (row_table, row_id, document_id) SELECT '%2', NEW.id, "
                                           "id FROM documents WHERE (%3) AND agreement_status IS NOT NULL AND "
                                           "TRIM(agreement_status) = 'approved' AND deleted_at IS NULL;")
                                .arg(DatabaseSchema::quoted(kApprovals), table, condition));
            }
        }
        QString guard = printed.join(QStringLiteral(" OR "));
        if (!when.isEmpty()) {
            guard = QStringLiteral("(%1) AND (%2)").arg(when, guard);
        }
        triggers.push_back(
            {triggerName(table, name), triggerSql(triggerName(table, name), event, table, guard, body, of)});
    };
    const QString newActive = companies ? QStringLiteral("NEW.is_active = 1") : QString();
    const QString oldActive = companies ? QStringLiteral("OLD.is_active = 1") : QString();
    addOutdating("insert", QStringLiteral("INSERT"), QString(),
                 documentsPrinting(table, QStringLiteral("NEW"), newActive));
    addOutdating(
        "update", QStringLiteral("UPDATE"), anyChanged(watched),
        documentsPrinting(table, QStringLiteral("NEW"),
                          companies ? QStringLiteral("%1 OR %2").arg(newActive, oldActive) : QString()),
        true, watched);
    addOutdating("delete", QStringLiteral("DELETE"), QString(),
                 documentsPrinting(table, QStringLiteral("OLD"), oldActive));
    if (companies) {
        // Another company made the active one, or the active one deleted: the documents without a company
        // of their own print another.
        addOutdating(
            "activation", QStringLiteral("UPDATE"),
            QStringLiteral("OLD.is_active IS NOT NEW.is_active OR (NEW.is_active = 1 AND OLD.deleted_at IS "
                           "NOT NEW.deleted_at)"),
            {printsTheActiveCompany()}, false, {QStringLiteral("is_active"), QStringLiteral("deleted_at")});
    }
}

}  // namespace

QString PdfCurrencyQueue::tableName() {
    return kQueue;
}

bool PdfCurrencyQueue::isPrintedColumn(const QString& table, const QString& column) {
    const std::string name = table.toStdString();
    if (printed_columns::isPrintedDirectory(name)) {
        return printed_columns::isPrintedDirectoryColumn(name, column.toStdString());
    }
    return wasPrintedColumn(table, column);
}

bool PdfCurrencyQueue::wasPrintedColumn(const QString& table, const QString& column) {
    if (isBookkeeping(column) ||
        sync_tables::isDeviceLocalColumn(table.toStdString(), column.toStdString())) {
        return false;
    }
    if (table != kDocuments) {
        return true;
    }
    // The workflow status and the generation time change with the PDF itself; the document number the
    // server gave is printed through document_number.
    return column != QLatin1String("status") && column != QLatin1String("pdf_generated_at") &&
           column != QLatin1String("server_document_number");
}

void PdfCurrencyQueue::installTriggers(SqlSession& session) {
    std::vector<Trigger> triggers;
    QStringList family = {kDocuments};
    for (const sync_tables::ParentLink& link : sync_tables::kParentLinks) {
        family.append(toQString(link.table));
    }
    for (const QString& table : family) {
        const QStringList columns = columnsOf(session, table);
        if (!columns.isEmpty()) {
            addFamilyTriggers(triggers, table, columns);
        }
    }
    for (const char* name : {"companies", "clients", "equipment"}) {
        const QString table = QString::fromLatin1(name);
        const QStringList columns = columnsOf(session, table);
        if (!columns.isEmpty()) {
            addDirectoryTriggers(triggers, table, columns);
        }
    }
    // The stored texts, read in one statement and compared here: at every open they are all current.
    QHash<QString, QString> stored;
    for (const SqlRow& row : session.query(QStringLiteral(
             "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'pdf_currency_%'"))) {
        stored.insert(row.text(QStringLiteral("name")), row.text(QStringLiteral("sql")));
    }
    QStringList script;
    for (const Trigger& trigger : triggers) {
        if (const auto found = stored.constFind(trigger.name);
            found != stored.constEnd() && *found == trigger.sql) {
            continue;
        }
        script.append(QStringLiteral("DROP TRIGGER IF EXISTS %1;").arg(DatabaseSchema::quoted(trigger.name)));
        script.append(trigger.sql + QLatin1Char(';'));
    }
    if (script.isEmpty()) {
        return;
    }
    // All or none: a trigger dropped and not made again would leave changes unnoticed.
    session.execute(QStringLiteral("SAVEPOINT pdf_currency_triggers"));
    try {
        session.executeScript(script.join(QLatin1Char(' ')));
    } catch (...) {
        session.execute(QStringLiteral("ROLLBACK TO pdf_currency_triggers"));
        session.execute(QStringLiteral("RELEASE pdf_currency_triggers"));
        throw;
    }
    session.execute(QStringLiteral("RELEASE pdf_currency_triggers"));
}

void PdfCurrencyQueue::insertInBulk(Transaction& transaction, const QString& table, const QString& newIds,
                                    const std::function<void()>& insert) {
    // A company prints also by being the active one, which the rows inserted before it decide.
    const bool byIdAlone = table == QLatin1String("clients") || table == QLatin1String("equipment");
    bool onlyTheQueues = false;
    if (byIdAlone) {
        const QString own = triggerName(table, "insert");
        bool hasOwn = false;
        onlyTheQueues = true;
        for (const SqlRow& row : transaction.query(
                 QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 UNION ALL "
                                "SELECT name FROM sqlite_temp_master WHERE type = 'trigger' AND tbl_name = ?1"),
                 {table})) {
            const QString name = row.text(QStringLiteral("name"));
            hasOwn = hasOwn || name == own;
            onlyTheQueues = onlyTheQueues && name.startsWith(QStringLiteral("pdf_currency_%1_").arg(table));
        }
        onlyTheQueues = onlyTheQueues && hasOwn;
    }
    if (!onlyTheQueues) {
        insert();
        return;
    }
    transaction.withoutTriggers(insert);
    // What the INSERT trigger does for each row, for all of them: each statement walks the new ids and
    // looks each up in one index of documents (CROSS JOIN keeps that order).
    const QString rows = QStringLiteral("(%1) AS NEW CROSS JOIN documents").arg(newIds);
    for (const QString& condition : documentsPrinting(table, QStringLiteral("NEW"), QString())) {
        if (transaction.queryValue(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE %2)").arg(rows, condition))
                .toInt64() == 0) {
            continue;
        }
        transaction.execute(queueFrom(QStringLiteral("SELECT documents.id FROM %1 WHERE (%2) AND documents.id IS "
                                                     "NOT NULL")
                                          .arg(rows, condition)));
        transaction.execute(QStringLiteral("UPDATE documents SET is_pdf_outdated = 1 WHERE id IN (SELECT "
                                           "documents.id FROM %1 WHERE %2) AND is_pdf_outdated = 0 AND "
                                           "pdf_path <> ''")
                                .arg(rows, condition));
    }
}

QString PdfCurrencyQueue::approvalsTableName() {
    return kApprovals;
}

void PdfCurrencyQueue::forgetApprovals(SqlSession& session) {
    session.execute(QStringLiteral("DELETE FROM %1").arg(DatabaseSchema::quoted(kApprovals)));
}

std::vector<QString> PdfCurrencyQueue::pending(SqlSession& session) {
    // A document deleted, or without a live PDF, has nothing to judge: a PDF row that comes later queues it
    // again.
    session.execute(
        QStringLiteral("DELETE FROM %1 WHERE NOT EXISTS (SELECT 1 FROM documents d JOIN generated_files "
                       "g ON g.document_id = d.id WHERE d.id = %1.document_id AND d.deleted_at IS NULL "
                       "AND g.deleted_at IS NULL AND g.file_type = 'pdf')")
            .arg(DatabaseSchema::quoted(kQueue)));
    std::vector<QString> ids;
    for (const SqlRow& row : session.query(QStringLiteral("SELECT document_id FROM %1 ORDER BY document_id")
                                               .arg(DatabaseSchema::quoted(kQueue)))) {
        ids.push_back(row.text(QStringLiteral("document_id")));
    }
    return ids;
}

void PdfCurrencyQueue::markJudged(SqlSession& session, const QString& documentId) {
    session.execute(
        QStringLiteral("DELETE FROM %1 WHERE document_id = ?").arg(DatabaseSchema::quoted(kQueue)),
        {documentId});
}

}  // namespace tobrin
