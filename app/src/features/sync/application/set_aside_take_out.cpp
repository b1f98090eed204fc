#include "features/sync/application/set_aside_work.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <iterator>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/lease_slices.h"
#include "core/database/write_turns.h"
#include "core/json/json_text.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_storage_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_bring_back.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/domain/synced_tables.h"
#include "features/sync/peer/domain/peer_protocol.h"
#include "features/sync/application/set_aside_set_file.h"

namespace tobrin {

using namespace set_aside_parts;

namespace {

// How often a set is read in slices before, a write having come between them each time, it is read and
// taken out in one transaction.
constexpr int kSlicedTries = 3;

// A read of the rows to set aside came after a write between two slices: the set is read again.
struct ReadBroken {};

// Runs a read of the rows to set aside: under a lease of its own, or on the transaction that takes them out.
using ReadOn = std::function<void(const std::function<void(SqlSession&)>&)>;

// What is set aside: the rows whose changes wait and the other rows of their documents, parents first.
struct Collected {
    std::vector<Item> items;
    std::vector<std::optional<SqlRow>> rows;
    // The version each row's change started from, where this device holds one.
    std::vector<std::optional<std::pair<qint64, RowImage>>> bases;
    std::vector<size_t> order;
};

Collected collect(const ReadOn& read, const QString& waiting) {
    Collected set;
    // The waiting entries in the order of their ids, a few hundred a slice. Each slice goes on along the
    // ids' own index ("+" keeps the planner off the index of the tables, which would read and sort every
    // entry of the tables again at each slice).
    std::vector<SqlRow> entries;
    for (bool more = true; more;) {
        read([&](SqlSession& session) {
            SqlParams params;
            QString after;
            if (!entries.empty()) {
                after = QStringLiteral(" AND id > ?");
                params.emplace_back(entries.back().text(QStringLiteral("id")));
            }
            std::vector<SqlRow> page = session.query(
                QStringLiteral("SELECT id, entity_table, entity_id, operation FROM sync_outbox WHERE ") +
                    waiting + after + QStringLiteral(" ORDER BY id LIMIT %1").arg(kIdsPerStatement),
                params);
            more = static_cast<qsizetype>(page.size()) == kIdsPerStatement;
            entries.insert(entries.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        });
    }
    if (entries.empty()) {
        return set;
    }
    // Reads the rows of `table` named by `ids`, a few hundred a slice.
    const auto readRows = [&](const QString& table, const QStringList& ids, const std::function<void(SqlRow)>& take) {
        for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
            const QStringList slice = ids.mid(from, kIdsPerStatement);
            read([&](SqlSession& session) {
                for (SqlRow& row : session.query(QStringLiteral("SELECT * FROM %1 WHERE id IN (%2)")
                                                     .arg(quotedSyncedTable(table), placeholders(slice.size())),
                                                 SqlParams(slice.begin(), slice.end()))) {
                    take(std::move(row));
                }
            });
        }
    };
    // The rows whose changes wait, read a table and a few hundred ids at a time.
    QHash<QString, SqlRow> waitingRows;
    QHash<QString, QStringList> waitingIds;
    for (const SqlRow& entry : entries) {
        waitingIds[entry.text(QStringLiteral("entity_table"))].append(entry.text(QStringLiteral("entity_id")));
    }
    for (auto it = waitingIds.cbegin(); it != waitingIds.cend(); ++it) {
        readRows(it.key(), *it, [&](SqlRow row) {
            waitingRows.insert(it.key() + QLatin1Char('|') + row.text(QStringLiteral("id")), std::move(row));
        });
    }
    QHash<QString, size_t> index;
    const auto add = [&](const QString& table, const QString& id, const QString& operation,
                         std::optional<SqlRow> row) {
        const QString key = table + QLatin1Char('|') + id;
        if (const auto found = index.constFind(key); found != index.cend()) {
            if (!operation.isEmpty()) {
                set.items[*found].operation = operation;
            }
            return;
        }
        if (const auto held = waitingRows.constFind(key); held != waitingRows.cend()) {
            row = *held;
        }
        if (!row && operation.isEmpty()) {
            return;
        }
        index.insert(key, set.items.size());
        Item item;
        item.table = table;
        item.id = id;
        item.operation = operation;
        set.items.push_back(std::move(item));
        set.rows.push_back(std::move(row));
    };
    for (const SqlRow& entry : entries) {
        // A waiting entry always names a change; an entry without an operation is an upsert.
        const QString operation = entry.textOr(QStringLiteral("operation"), QString());
        add(entry.text(QStringLiteral("entity_table")), entry.text(QStringLiteral("entity_id")),
            operation.isEmpty() ? QStringLiteral("upsert") : operation, std::nullopt);
    }
    // The documents these rows belong to leave whole: their other rows go with them.
    QStringList documents;
    QSet<QString> documentSet;
    QStringList photosAsked;
    for (size_t i = 0; i < set.items.size(); ++i) {
        if (!set.rows[i]) {
            continue;
        }
        QString document;
        if (set.items[i].table == QLatin1String("documents")) {
            document = set.items[i].id;
        } else if (set.items[i].table == QLatin1String("photo_annotations")) {
            photosAsked.append(set.rows[i]->textOr(QStringLiteral("photo_id"), QString()));
        } else if (documentTables().contains(set.items[i].table)) {
            document = set.rows[i]->textOr(QStringLiteral("document_id"), QString());
        }
        if (!document.isEmpty() && !documentSet.contains(document)) {
            documentSet.insert(document);
            documents.append(document);
        }
    }
    for (qsizetype from = 0; from < photosAsked.size(); from += kIdsPerStatement) {
        const QStringList slice = photosAsked.mid(from, kIdsPerStatement);
        read([&](SqlSession& session) {
            for (const SqlRow& row :
                 session.query(QStringLiteral("SELECT document_id FROM document_photos WHERE id IN (%1)")
                                   .arg(placeholders(slice.size())),
                               SqlParams(slice.begin(), slice.end()))) {
                const QString document = row.textOr(QStringLiteral("document_id"), QString());
                if (!document.isEmpty() && !documentSet.contains(document)) {
                    documentSet.insert(document);
                    documents.append(document);
                }
            }
        });
    }
    for (const QString& document : documents) {
        read([&](SqlSession& session) {
            for (SqlRow& row : session.query(QStringLiteral("SELECT * FROM documents WHERE id = ?"), {document})) {
                add(QStringLiteral("documents"), document, QString(), std::move(row));
            }
            for (const QString& table : documentTables()) {
                if (table == QLatin1String("documents")) {
                    continue;
                }
                const QString sql =
                    table == QLatin1String("photo_annotations")
                        ? QStringLiteral("SELECT a.* FROM photo_annotations a JOIN document_photos p ON p.id = "
                                         "a.photo_id WHERE p.document_id = ? ORDER BY a.id")
                        : QStringLiteral("SELECT * FROM %1 WHERE document_id = ? ORDER BY id")
                              .arg(quotedSyncedTable(table));
                for (SqlRow& row : session.query(sql, {document})) {
                    const QString id = row.text(QStringLiteral("id"));
                    add(table, id, QString(), std::move(row));
                }
            }
        });
    }
    waitingRows.clear();
    // Parents before their rows, as they come back.
    set.order.resize(set.items.size());
    for (size_t i = 0; i < set.order.size(); ++i) {
        set.order[i] = i;
    }
    std::stable_sort(set.order.begin(), set.order.end(), [&](size_t a, size_t b) {
        return syncedTablePosition(set.items[a].table) < syncedTablePosition(set.items[b].table);
    });
    // The version each row's change started from: a change that comes back merges against it.
    set.bases.resize(set.items.size());
    for (size_t from = 0; from < set.items.size(); from += kIdsPerStatement) {
        const size_t to = std::min(set.items.size(), from + static_cast<size_t>(kIdsPerStatement));
        read([&](SqlSession& session) {
            StatementCache statements(session);
            for (size_t i = from; i < to; ++i) {
                if (set.rows[i]) {
                    set.bases[i] = SyncRowBase::loadAny(statements, set.items[i].table, set.items[i].id);
                }
            }
        });
    }
    return set;
}

// The files a set wrote: removed again when the set is not taken out.
struct SetFiles {
    const AppPaths& paths;
    QString target;
    QString folder;
    bool written = false;
    // The files copied into the set (stored path, absolute path): they leave their place after the commit.
    std::vector<std::pair<QString, QString>> copied;

    void discard() {
        try {
            if (written) {
                paths.removeFile(target);
            }
            if (QFileInfo::exists(folder)) {
                paths.removeDirectory(folder);
            }
        } catch (const std::exception& error) {
            qWarning().noquote() << "What was written for a set that was not set aside stays:" << errorText(error);
        }
        written = false;
        copied.clear();
    }
};

// Writes the set's files (its rows in files of about kPartBytes each and the files the rows name), each
// under a temporary name and renamed, the set's own file last, and reads the set back whole. Throws,
// leaving what it wrote for the caller to discard, when it cannot. `whileWriting` (when given) runs once
// the rows' files are copied, before the set's files of rows are written.
void writeSet(const Collected& set, SetFiles& files, const AppPaths& paths, const ColumnsOf& columnsOf,
              const QString& setAsideFolder, const QString& owner, const std::optional<QString>& org,
              const QString& setAt, qint64 sequence, const std::function<void()>& whileWriting = {}) {
    std::vector<std::string> parts(1);
    qint64 total = 0;
    int number = 0;
    for (const size_t i : set.order) {
        ++number;
        const Item& item = set.items[i];
        Json entry = Json::object();
        entry["table"] = item.table.toStdString();
        entry["id"] = item.id.toStdString();
        entry["operation"] = item.operation.toStdString();
        Json data = Json::object();
        Json copies = Json::object();
        if (const std::optional<SqlRow>& row = set.rows[i]) {
            for (const QString& column : row->columnNames()) {
                data[column.toStdString()] = jsonOfSqlValue(row->value(column));
            }
            // A file goes with its row only from where its document's files are kept; one elsewhere stays
            // where it is.
            const DocumentFolders folders(
                paths, documentOfRow(item.table, item.id,
                                     row->has(QStringLiteral("document_id"))
                                         ? row->textOr(QStringLiteral("document_id"), QString())
                                         : QString()));
            for (const QString& column : pathColumnsOf(item.table)) {
                const QString stored = row->textOr(column, QString());
                if (stored.isEmpty()) {
                    continue;
                }
                const QString source = paths.resolve(stored);
                if (source.isEmpty() || !QFileInfo(source).isFile() || !folders.contains(source)) {
                    continue;
                }
                // Named by the row's place in the set, its table and id, each a safe segment.
                const QString relative = QString::number(number) + QLatin1Char('_') + segment(item.table) +
                                         QLatin1Char('_') + segment(item.id) + QLatin1Char('/') +
                                         segment(column + QLatin1Char('_') + QFileInfo(source).fileName());
                copyFile(paths, source, files.folder + QLatin1Char('/') + relative);
                copies[column.toStdString()] = relative.toStdString();
                files.copied.emplace_back(stored, source);
            }
        }
        entry["row"] = set.rows[i] ? data : Json();
        if (const auto& base = set.bases[i]) {
            Json values = Json::object();
            for (auto it = base->second.cbegin(); it != base->second.cend(); ++it) {
                values[it.key().toStdString()] = jsonOfSqlValue(it.value());
            }
            entry["base_rev"] = base->first;
            entry["base"] = values;
        }
        if (!copies.empty()) {
            entry["files"] = copies;
        }
        const std::string text = toJsonText(entry);
        if (!parts.back().empty() && static_cast<qint64>(parts.back().size() + text.size()) >= SetAsideWork::kPartBytes) {
            parts.emplace_back();
        }
        if (!parts.back().empty()) {
            parts.back() += ',';
        }
        parts.back() += text;
        total += static_cast<qint64>(text.size()) + 1;
    }
    // A set the reader would refuse is never written.
    if (total + 4096 > SetAsideWork::kMaxSetBytes || static_cast<int>(parts.size()) - 1 > SetAsideWork::kMaxParts) {
        throw SetAsideWorkTooLarge(owner, static_cast<int>(set.items.size()), total);
    }
    if (whileWriting) {
        whileWriting();
    }
    Json file = Json::object();
    file["app"] = "Tobrin";
    file["type"] = "unsent_work";
    file["owner"] = owner.toStdString();
    file["org"] = org ? Json(org->toStdString()) : Json();
    file["set_at"] = setAt.toStdString();
    file["sequence"] = sequence;
    file["parts"] = parts.size() - 1;
    Json part = Json::object();
    part["app"] = "Tobrin";
    part["type"] = "unsent_work_rows";
    for (size_t n = 1; n < parts.size(); ++n) {
        paths.writeFile(files.folder + QLatin1Char('/') + partName(static_cast<int>(n)), withRows(part, parts[n]));
        parts[n] = std::string();
    }
    paths.writeFile(files.target, withRows(file, parts.front()));
    files.written = true;
    parts.clear();
    try {
        const ReadSet back = readSet(columnsOf, paths, setAsideFolder, files.target);
        bool same = back.items.size() == set.order.size();
        QString differs = QStringLiteral("%1 rows read, %2 written").arg(back.items.size()).arg(set.order.size());
        for (size_t n = 0; same && n < set.order.size(); ++n) {
            const size_t i = set.order[n];
            const Item& item = set.items[i];
            same = back.items[n].table == item.table && back.items[n].id == item.id &&
                   back.items[n].operation == item.operation &&
                   back.items[n].row.has_value() == set.rows[i].has_value();
            if (!same) {
                differs = QStringLiteral("row %1 (%2 %3) read back as %4 %5").arg(n + 1).arg(item.table, item.id,
                                                                                      back.items[n].table,
                                                                                      back.items[n].id);
            }
        }
        if (!same) {
            throw FormatError(QStringLiteral("it holds other rows than were written: %1").arg(differs));
        }
    } catch (const FormatError& error) {
        throw StateError(
            QStringLiteral("The unsent work was not set aside, its set does not read back: %1").arg(errorText(error)));
    }
}

// A row of a set to take out: where it is and the revision the set holds of it.
struct Out {
    QString table;
    QString id;
    SqlValue rev;
};

// The rows of `set` in the order they leave: children before their parents.
std::vector<Out> outsOf(const Collected& set) {
    std::vector<Out> outs;
    outs.reserve(set.order.size());
    for (auto it = set.order.rbegin(); it != set.order.rend(); ++it) {
        const Item& item = set.items[*it];
        outs.push_back({item.table, item.id, set.rows[*it] ? set.rows[*it]->value(QStringLiteral("rev")) : SqlValue()});
    }
    return outs;
}

// The condition, on the row's id as parameter 1, under which no row hangs on a row of `table` any more (a
// row that hangs on it would leave with it).
QString nothingHangsOn(const QString& table) {
    QString conditions;
    for (const QString& child : syncedTables()) {
        if (const SyncParentLink* link = syncParentLinkOf(child); link != nullptr && link->table == table) {
            conditions += QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM %1 WHERE %2 = ?1)")
                              .arg(quotedSyncedTable(child), quotedColumn(link->column));
        }
    }
    return conditions;
}

// The rows one transaction of a take-out removes at most.
constexpr int kOutRowsPerTransaction = 500;

// Takes the rows of a set out, children before their parents, a few hundred rows a transaction, each
// ended early once another thread waits for the database or after a slice's time. The first transaction
// runs `first` (false: nothing is taken out, and false is returned) and marks the set as being taken out
// (kTakingOutKey), the last forgets the mark; `afterSlice` runs after each. A row leaves only while it is
// the revision the set holds and nothing hangs on it any more: a row written since the set read it stays,
// with its waiting entry and the rows it hangs on (the set's copy merges with it when the set comes back).
// Then the waiting entries whose row is gone leave.
bool takeOut(DatabaseConnection& connection, const std::vector<Out>& outs, const QString& setName,
             const QString& now, const std::function<bool(SqlSession&)>& first, const std::function<void()>& afterSlice,
             bool& marked) {
    size_t next = 0;
    bool started = false;
    const auto slice = [&](const std::function<bool(StatementCache&, int&)>& step) {
        bool more = true;
        while (more) {
            connection.waitForCheckpoint();  // a log grown long is copied before it grows more
            const bool ran = connection.transaction([&](Transaction& transaction) {
                if (!started) {
                    if (!first(transaction)) {
                        return false;
                    }
                    transaction.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) "
                                                       "VALUES (?, ?, ?)"),
                                        {kTakingOutKey, setName, now});
                    started = true;
                }
                StatementCache statements(transaction);
                int rows = 0;
                do {
                    more = step(statements, rows);
                } while (more && rows < kOutRowsPerTransaction && !connection.sliceDue());
                return true;
            });
            if (!ran) {
                return false;
            }
            marked = true;
            if (afterSlice) {
                afterSlice();
            }
        }
        return true;
    };
    QHash<QString, QString> removeSql;
    const bool rowsOut = slice([&](StatementCache& statements, int& rows) {
        if (next >= outs.size()) {
            return false;
        }
        const Out& out = outs[next++];
        QString& sql = removeSql[out.table];
        if (sql.isEmpty()) {
            sql = QStringLiteral("DELETE FROM %1 WHERE id = ?1 AND rev IS ?2").arg(quotedSyncedTable(out.table)) +
                  nothingHangsOn(out.table);
        }
        statements.execute(sql, {out.id, out.rev});
        ++rows;
        return next < outs.size();
    });
    if (!rowsOut) {
        return false;
    }
    const QStringList tables = unsentWorkTables();
    qsizetype table = 0;
    slice([&](StatementCache& statements, int& rows) {
        if (table >= tables.size()) {
            return false;
        }
        const int removed = statements.execute(
            QStringLiteral("DELETE FROM sync_outbox WHERE rowid IN (SELECT o.rowid FROM sync_outbox o WHERE "
                           "o.entity_table = ? AND NOT EXISTS (SELECT 1 FROM %1 r WHERE r.id = o.entity_id) LIMIT 100)")
                .arg(quotedSyncedTable(tables[table])),
            {tables[table]});
        rows += std::max(removed, 1);
        if (removed < 100) {
            ++table;
        }
        if (table >= tables.size()) {
            statements.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kTakingOutKey});
            return false;
        }
        return true;
    });
    return true;
}

}  // namespace

std::optional<QString> SetAsideWork::setAside(const QString& owner, const std::optional<QString>& org,
                                              const QString& fileStamp) const {
    // The account's unsent work: the rows of the organisation's tables that wait, and its company profiles
    // that reached no organisation yet, with their employees.
    const QString waiting = unsentWorkCondition();
    const QString setAsideFolder = folder();
    SetFiles files{paths_,
                   setAsideFolder + QLatin1Char('/') + kFilePrefix + safeOwner(owner) + QLatin1Char('_') + fileStamp +
                       QStringLiteral(".json"),
                   QString()};
    files.folder = folderOfSet(files.target);
    const QString setAt = clock_.now().toIsoString();
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    // The writers that go on in slices (a pull, a peer's rows) wait while the set is read, written and taken
    // out; the window's reads go on between the slices, and the files are written and read back outside
    // the lease. A write that comes between the first read and the taking out (the window's) sets the
    // work aside again from the start; after a few such tries it is read and taken out in one transaction.
    WriteTurns::Hold turn(*connection);
    finishTakingOut();
    // A set half brought back is put back whole before anything is set aside.
    finishBringingBack();
    // The set's place among the sets this device wrote: of two sets that hold a row, the later one holds
    // its newer copy.
    const qint64 sequence = connection->withLease([&](SqlSession& session) {
        session.execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, '1', ?) "
                                       "ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1, "
                                       "updated_at = excluded.updated_at"),
                        {kSequenceKey, setAt});
        return session.queryValue(QStringLiteral("SELECT CAST(value AS INTEGER) FROM app_settings WHERE key = ?"),
                                  {kSequenceKey})
            .toInt64();
    });
    bool taken = false;
    bool committed = false;
    try {
        for (int attempt = 0; attempt < kSlicedTries && !taken; ++attempt) {
            LeaseSlices slices(*connection, static_cast<int>(kIdsPerStatement));
            slices.setAfterSlice(afterSlice_);
            const ReadOn read = [&](const std::function<void(SqlSession&)>& work) {
                if (!slices.read(work)) {
                    throw ReadBroken{};
                }
            };
            Collected set;
            try {
                set = collect(read, waiting);
            } catch (const ReadBroken&) {
                continue;
            }
            if (set.items.empty()) {
                return std::nullopt;
            }
            writeSet(set, files, paths_, columnsByLease(*connection), setAsideFolder, owner, org, setAt, sequence,
                     afterSlice_);
            if (afterSlice_) {
                afterSlice_();
            }
            // Once the first rows are out, the set stays whatever happens: what is left is taken out by
            // finishTakingOut.
            taken = takeOut(
                *connection, outsOf(set), QFileInfo(files.target).fileName(), setAt,
                [&](SqlSession& session) { return slices.unbroken(session); }, afterSlice_, committed);
            if (!taken) {
                files.discard();
            }
        }
        if (!taken) {
            const bool any = connection->transaction([&](Transaction& transaction) {
                const ReadOn read = [&](const std::function<void(SqlSession&)>& work) { work(transaction); };
                const Collected set = collect(read, waiting);
                if (set.items.empty()) {
                    return false;
                }
                const ColumnsOf inTransaction = [&](const QString& table) { return columnsOf(transaction, table); };
                writeSet(set, files, paths_, inTransaction, setAsideFolder, owner, org, setAt, sequence);
                StatementCache statements(transaction);
                for (const Out& out : outsOf(set)) {
                    statements.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quotedSyncedTable(out.table)),
                                       {out.id});
                }
                transaction.execute(QStringLiteral("DELETE FROM sync_outbox WHERE ") + waiting);
                return true;
            });
            if (!any) {
                return std::nullopt;
            }
        }
    } catch (...) {
        // Unless rows left the database already, what was written for the set goes.
        if (!committed) {
            files.discard();
        }
        throw;
    }
    // The originals leave the documents folder unless a row staying here names them too.
    for (const auto& [stored, source] : files.copied) {
        const bool named = connection->withLease([&](SqlSession& session) {
            for (const QString& table : syncedTables()) {
                for (const QString& column : pathColumnsOf(table)) {
                    const SqlValue count = session.queryValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                                                                  .arg(quotedSyncedTable(table), quotedColumn(column)),
                                                              {stored});
                    if (!count.isNull() && count.toInt64() > 0) {
                        return true;
                    }
                }
            }
            return false;
        });
        if (!named && !paths_.removeFile(source)) {
            qWarning().noquote() << "A set-aside file stays in its old place as well:" << source;
        }
    }
    return files.target;
}

void SetAsideWork::finishTakingOut() const {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    const SqlValue name = connection->withLease([](SqlSession& session) {
        return session.queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kTakingOutKey});
    });
    if (name.isNull()) {
        return;
    }
    const QString setAsideFolder = folder();
    std::vector<Out> outs;
    try {
        if (!AppPaths::isSafeSegment(name.toText())) {
            throw FormatError(QStringLiteral("the name of the set is not a file name"));
        }
        const ReadSet set = readSet(columnsByLease(*connection), paths_, setAsideFolder,
                                    setAsideFolder + QLatin1Char('/') + name.toText());
        for (auto it = set.items.rbegin(); it != set.items.rend(); ++it) {
            SqlValue rev;
            for (const auto& [column, value] : it->row.value_or(std::vector<std::pair<QString, SqlValue>>{})) {
                if (column == QLatin1String("rev")) {
                    rev = value;
                }
            }
            outs.push_back({it->table, it->id, rev});
        }
    } catch (const AppError& error) {
        // Without its set nothing more may leave: what is still here stays.
        qWarning().noquote() << "A set whose rows were being taken out cannot be read; its rows stay:"
                             << errorText(error);
        connection->withLease([](SqlSession& session) {
            session.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kTakingOutKey});
        });
        return;
    }
    bool marked = false;
    takeOut(*connection, outs, name.toText(), clock_.now().toIsoString(), [](SqlSession&) { return true; }, {}, marked);
}

}  // namespace tobrin
