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

namespace tobrin {

namespace {

const QString kFolder = QStringLiteral("set_aside");
const QString kFilePrefix = QStringLiteral("Tobrin_unsent_");
// Names the set whose rows are being taken out (see takeOut).
const QString kTakingOutKey = QStringLiteral("set_aside_taking_out");
// The file is an object of rows, each an object of a row object with a files object: four levels.
constexpr int kMaxDepth = 5;
// The longest id a row of a set may have.
constexpr qsizetype kMaxIdLength = 200;
// The ids one statement reads or deletes at most (well below SQLite's bound on parameters).
constexpr qsizetype kIdsPerStatement = 500;

QString safeOwner(const QString& owner) {
    QString safe = owner;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return safe.left(80);
}

// One path segment made of `text`: safe characters only and short enough for any file system.
QString segment(const QString& text) {
    return PhotoStorageService::safeSegment(text).left(100);
}

QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) {
        marks.append(QStringLiteral("?"));
    }
    return marks.join(QLatin1Char(','));
}

// The columns of a synchronised table, as the database has them.
using ColumnsOf = std::function<QSet<QString>(const QString& table)>;

QSet<QString> columnsOf(SqlSession& session, const QString& table) {
    QSet<QString> names;
    for (const SqlRow& column :
         session.query(QStringLiteral("PRAGMA table_info(%1)").arg(quotedSyncedTable(table)))) {
        names.insert(column.text(QStringLiteral("name")));
    }
    return names;
}

// Asks each table's columns under a lease of its own: a set is read outside the lease.
ColumnsOf columnsByLease(DatabaseConnection& connection) {
    return [&connection](const QString& table) {
        return connection.withLease([&](SqlSession& session) { return columnsOf(session, table); });
    };
}

// A row of a set as written or read.
struct Item {
    QString table;
    QString id;
    QString operation;  // "upsert", "delete", or "" for a row of a set-aside document that did not wait
    std::optional<std::vector<std::pair<QString, SqlValue>>> row;
    // Column -> the file's place relative to the set's folder.
    std::vector<std::pair<QString, QString>> files;
    // The version the row's change started from ("base", of the revision "base_rev"); none in a set
    // written before sets kept it, or for a row this device never had from the server.
    std::optional<RowBaseVersion> base;
};

struct ReadSet {
    QString owner;
    std::optional<QString> org;
    QString setAt;
    std::vector<Item> items;
    int waiting = 0;
};

QString folderOfSet(const QString& file) {
    const QFileInfo info(file);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
}

[[noreturn]] void refuse(const QString& file, const QString& reason) {
    throw FormatError(QStringLiteral("The set-aside file %1 cannot be read back: %2")
                          .arg(QFileInfo(file).fileName(), reason));
}

QString textOf(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// The name of the n-th further file of a set's rows in the set's folder (n from 1).
QString partName(int number) {
    return QStringLiteral("rows_%1.json").arg(number);
}

// The document a row of `table` belongs to: its own id for a document, its "document_id" otherwise.
QString documentOfRow(const QString& table, const QString& id, const QString& documentColumn) {
    return table == QLatin1String("documents") ? id : documentColumn;
}

// Whether the place `relative` (below the documents directory) is one the program keeps for itself: a file
// beside the database (the database, its copies, the lock), or one below its working folders.
bool keptByTheProgram(const QString& relative) {
    static const QStringList kOwnFolders = {QStringLiteral("tmp"), kFolder, QStringLiteral("backups"),
                                            QStringLiteral("diagnostics"), QStringLiteral("cache")};
    const qsizetype slash = relative.indexOf(QLatin1Char('/'));
    return slash < 0 || kOwnFolders.contains(relative.left(slash));
}

// Why a file of a row of `document` may not be put at `target` (absolute); empty when it may: a set's
// file goes only where a document's own files go.
QString placeRefusal(const AppPaths& paths, const QString& document, const QString& target) {
    if (target.isEmpty() || !paths.isSafelyInside(target, paths.root())) {
        return QStringLiteral("its file would go outside the documents directory");
    }
    if (DocumentFolders(paths, document).contains(target)) {
        return {};
    }
    const QString relative = paths.store(target).left(120);
    if (keptByTheProgram(relative)) {
        return QStringLiteral("its file would go to “%1”, a place the program keeps for itself")
            .arg(relative);
    }
    return QStringLiteral("its file would go to “%1”, outside the folders of its document").arg(relative);
}

// Reads one file of a set (`file` names the set in a refusal): at most kMaxFileBytes, and at most `left`
// bytes, which it then takes from `left`.
Json readSetFile(const QString& file, const QString& path, const QString& what, qint64& left) {
    const qint64 size = QFileInfo(path).size();
    const QString tooLarge =
        QStringLiteral("%1 is larger than %2 MiB").arg(what).arg(SetAsideWork::kMaxFileBytes / (1024 * 1024));
    if (size > SetAsideWork::kMaxFileBytes) {
        refuse(file, tooLarge);
    }
    const QString allTooLarge = QStringLiteral("its files are larger than %1 MiB together")
                                    .arg(SetAsideWork::kMaxSetBytes / (1024 * 1024));
    if (size > left) {
        refuse(file, allTooLarge);
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        refuse(file, in.errorString());
    }
    const QByteArray bytes = in.read(std::min(SetAsideWork::kMaxFileBytes, left) + 1);
    if (bytes.size() > SetAsideWork::kMaxFileBytes) {
        refuse(file, tooLarge);
    }
    if (bytes.size() > left) {
        refuse(file, allTooLarge);
    }
    left -= bytes.size();
    try {
        return parsePeerJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                             kMaxDepth, 4 * SetAsideWork::kMaxFileBytes);
    } catch (const std::exception& error) {
        refuse(file, QString::fromUtf8(error.what()));
    }
}

// Reads and checks the rows of a set, file by file, into `set`; FormatError naming the first rule a row
// breaks. Rows are numbered across the set's files.
class RowReader {
  public:
    RowReader(const ColumnsOf& columnsOf, const AppPaths& paths, QString file, QString setFolder)
        : columnsOf_(columnsOf),
          paths_(paths),
          file_(std::move(file)),
          setFolder_(std::move(setFolder)),
          tables_(organisationTables()) {}

    void read(const Json& rows, ReadSet& set) {
        for (const Json& entry : rows) {
            ++number_;
            set.items.push_back(itemOf(entry));
            if (!set.items.back().operation.isEmpty()) {
                ++set.waiting;
            }
        }
    }

  private:
    [[noreturn]] void bad(const QString& reason) const {
        refuse(file_, QStringLiteral("row %1: %2").arg(number_).arg(reason));
    }

    Item itemOf(const Json& entry) {
        if (!entry.is_object()) {
            bad(QStringLiteral("not an object"));
        }
        Item item;
        if (!entry.contains("table") || !entry["table"].is_string() ||
            !tables_.contains(textOf(entry["table"]))) {
            bad(QStringLiteral("not a table whose rows can be set aside"));
        }
        item.table = textOf(entry["table"]);
        if (!entry.contains("id") || !entry["id"].is_string()) {
            bad(QStringLiteral("no id"));
        }
        item.id = textOf(entry["id"]);
        if (item.id.isEmpty() || item.id.size() > kMaxIdLength) {
            bad(QStringLiteral("an empty id or one longer than %1 characters").arg(kMaxIdLength));
        }
        if (seen_.contains(item.table + QLatin1Char('|') + item.id)) {
            bad(QStringLiteral("the row %1 of %2 is listed twice").arg(item.id, item.table));
        }
        seen_.insert(item.table + QLatin1Char('|') + item.id);
        if (entry.contains("operation") && !entry["operation"].is_null()) {
            if (!entry["operation"].is_string()) {
                bad(QStringLiteral("an operation that is not a text"));
            }
            item.operation = textOf(entry["operation"]);
        }
        if (!item.operation.isEmpty() && item.operation != QLatin1String("upsert") &&
            item.operation != QLatin1String("delete")) {
            bad(QStringLiteral("an unknown operation “%1”").arg(item.operation.left(40)));
        }
        if (!known_.contains(item.table)) {
            known_.insert(item.table, columnsOf_(item.table));
        }
        const QSet<QString>& columns = known_[item.table];
        const auto valuesOf = [&](const Json& object) {
            std::vector<std::pair<QString, SqlValue>> values;
            for (const auto& [key, value] : object.items()) {
                const QString column = QString::fromStdString(key);
                if (!columns.contains(column)) {
                    bad(QStringLiteral("“%1” is no column of %2").arg(column.left(60), item.table));
                }
                try {
                    values.emplace_back(column, sqlValueOfJson(column, value));
                } catch (const std::exception&) {
                    bad(QStringLiteral("the column “%1” holds a value a table cannot store").arg(column));
                }
            }
            return values;
        };
        if (entry.contains("row") && !entry["row"].is_null()) {
            if (!entry["row"].is_object()) {
                bad(QStringLiteral("a row that is not an object"));
            }
            std::vector<std::pair<QString, SqlValue>> values = valuesOf(entry["row"]);
            const auto idValue = std::find_if(values.begin(), values.end(), [](const auto& pair) {
                return pair.first == QLatin1String("id");
            });
            if (idValue == values.end() || !idValue->second.isText() || idValue->second.toText() != item.id) {
                bad(QStringLiteral("the row's id is not the one listed"));
            }
            item.row = std::move(values);
        }
        if (entry.contains("base") && !entry["base"].is_null()) {
            if (!entry["base"].is_object()) {
                bad(QStringLiteral("a base that is not an object"));
            }
            if (!item.row || !entry.contains("base_rev") || !entry["base_rev"].is_number_integer()) {
                bad(QStringLiteral("a base without a row or without its revision"));
            }
            item.base = RowBaseVersion{entry["base_rev"].get<qint64>(), valuesOf(entry["base"])};
        }
        if (entry.contains("files") && !entry["files"].is_null()) {
            if (!entry["files"].is_object() || !item.row) {
                bad(QStringLiteral("a list of files without a row"));
            }
            const auto textIn = [&](const QString& column) {
                const auto found = std::find_if(item.row->begin(), item.row->end(),
                                                [&](const auto& pair) { return pair.first == column; });
                return found != item.row->end() && found->second.isText() ? found->second.toText()
                                                                          : QString();
            };
            const QString document =
                documentOfRow(item.table, item.id, textIn(QStringLiteral("document_id")));
            for (const auto& [key, value] : entry["files"].items()) {
                const QString column = QString::fromStdString(key);
                if (!pathColumnsOf(item.table).contains(column) || !value.is_string()) {
                    bad(QStringLiteral("“%1” is no file column of %2").arg(column.left(60), item.table));
                }
                const QString relative = textOf(value);
                const QString copy = AppPaths::normalize(setFolder_ + QLatin1Char('/') + relative);
                if (relative.isEmpty() || QDir::isAbsolutePath(relative) ||
                    !paths_.isSafelyInside(copy, setFolder_)) {
                    bad(QStringLiteral("a file outside the set's folder"));
                }
                const QString stored = textIn(column);
                const QString refusal =
                    placeRefusal(paths_, document, stored.isEmpty() ? QString() : paths_.resolve(stored));
                if (!refusal.isEmpty()) {
                    bad(refusal);
                }
                item.files.emplace_back(column, relative);
            }
        }
        return item;
    }

    const ColumnsOf& columnsOf_;
    const AppPaths& paths_;
    const QString file_;
    const QString setFolder_;
    const QStringList tables_;
    QHash<QString, QSet<QString>> known_;
    QSet<QString> seen_;
    int number_ = 0;
};

// Reads and checks a set's file and its further files of rows; FormatError naming the first rule it breaks.
ReadSet readSet(const ColumnsOf& columnsOf, const AppPaths& paths, const QString& setAsideFolder,
                const QString& file) {
    const QFileInfo info(file);
    if (!info.isFile() || info.isSymLink() ||
        !paths.isSafelyInside(info.absoluteFilePath(), setAsideFolder) ||
        info.absolutePath() != AppPaths::normalize(setAsideFolder) ||
        info.suffix() != QLatin1String("json")) {
        refuse(file, QStringLiteral("it is not a file of the folder “set_aside”"));
    }
    qint64 left = SetAsideWork::kMaxSetBytes;
    Json root = readSetFile(file, file, QStringLiteral("it"), left);
    if (!root.is_object() || !root.contains("app") || root["app"] != "Tobrin" || !root.contains("type") ||
        root["type"] != "unsent_work") {
        refuse(file, QStringLiteral("it is not a file of Tobrin's unsent work"));
    }
    ReadSet set;
    if (!root.contains("owner") || !root["owner"].is_string() || textOf(root["owner"]).trimmed().isEmpty()) {
        refuse(file, QStringLiteral("it names no owner"));
    }
    set.owner = textOf(root["owner"]);
    if (root.contains("org") && !root["org"].is_null()) {
        if (!root["org"].is_string()) {
            refuse(file, QStringLiteral("its organisation is not a text"));
        }
        set.org = textOf(root["org"]);
    }
    if (root.contains("set_at") && root["set_at"].is_string()) {
        set.setAt = textOf(root["set_at"]);
    }
    if (!root.contains("rows") || !root["rows"].is_array()) {
        refuse(file, QStringLiteral("it holds no list of rows"));
    }
    int parts = 0;
    if (root.contains("parts") && !root["parts"].is_null()) {
        const Json& count = root["parts"];
        if (!count.is_number_integer() || count.get<qint64>() < 0 ||
            count.get<qint64>() > SetAsideWork::kMaxParts) {
            refuse(file, QStringLiteral("its count of further files of rows is not a number from 0 to %1")
                             .arg(SetAsideWork::kMaxParts));
        }
        parts = static_cast<int>(count.get<qint64>());
    }
    const QString setFolder = folderOfSet(info.absoluteFilePath());
    // Every further file is there, and all together are not too large, before any is read.
    qint64 all = SetAsideWork::kMaxSetBytes - left;
    for (int number = 1; number <= parts; ++number) {
        const QString part = setFolder + QLatin1Char('/') + partName(number);
        const QFileInfo partInfo(part);
        if (!partInfo.isFile() || partInfo.isSymLink() || !paths.isSafelyInside(part, setFolder)) {
            refuse(file, QStringLiteral("its file of rows %1 is missing").arg(partName(number)));
        }
        all += partInfo.size();
    }
    if (all > SetAsideWork::kMaxSetBytes) {
        refuse(file, QStringLiteral("its files are larger than %1 MiB together")
                         .arg(SetAsideWork::kMaxSetBytes / (1024 * 1024)));
    }
    RowReader rows(columnsOf, paths, file, setFolder);
    rows.read(root["rows"], set);
    root = Json();
    for (int number = 1; number <= parts; ++number) {
        const QString name = partName(number);
        const QString part = setFolder + QLatin1Char('/') + name;
        const Json more = readSetFile(file, part, QStringLiteral("its file of rows %1").arg(name), left);
        if (!more.is_object() || !more.contains("app") || more["app"] != "Tobrin" || !more.contains("type") ||
            more["type"] != "unsent_work_rows" || !more.contains("rows") || !more["rows"].is_array()) {
            refuse(file, QStringLiteral("its file of rows %1 is not one of Tobrin's unsent work").arg(name));
        }
        rows.read(more["rows"], set);
    }
    return set;
}

// The JSON text of the object `header` with the member "rows": the array of the row texts `rows` (each
// a JSON value, separated by commas).
QByteArray withRows(const Json& header, const std::string& rows) {
    std::string text = toJsonText(header);
    text.pop_back();  // the object's closing brace
    if (!header.empty()) {
        text += ',';
    }
    text += "\"rows\":[";
    text += rows;
    text += "]}";
    return QByteArray::fromStdString(text);
}

bool sameContent(const QString& left, const QString& right) {
    QFile a(left);
    QFile b(right);
    if (a.size() != b.size() || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!a.atEnd()) {
        if (a.read(1 << 20) != b.read(1 << 20)) {
            return false;
        }
    }
    return true;
}

// Copies `from` to `to` under a temporary name beside it, then renames it.
void copyFile(const AppPaths& paths, const QString& from, const QString& to) {
    paths.ensureDirectory(QFileInfo(to).absolutePath());
    const QString temporary = to + QStringLiteral(".part");
    QFile::remove(temporary);
    if (!QFile::copy(from, temporary) || !QFile::rename(temporary, to)) {
        QFile::remove(temporary);
        throw StateError(QStringLiteral("The file %1 could not be copied to %2").arg(from, to));
    }
}

}  // namespace

SetAsideWorkTooLarge::SetAsideWorkTooLarge(QString owner, int rows, qint64 bytes)
    : StateError(QStringLiteral("The unsent work of %1 is too large to set aside (%2 rows, %3 bytes; a set "
                                "holds at most %4 MiB): that account must sign in on this device and sync it")
                     .arg(owner)
                     .arg(rows)
                     .arg(bytes)
                     .arg(SetAsideWork::kMaxSetBytes / (1024 * 1024))),
      owner_(std::move(owner)),
      rows_(rows) {}

SetAsideWork::SetAsideWork(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                           std::function<void()> afterSlice, int bringBackRows)
    : database_(database),
      paths_(paths),
      clock_(clock),
      afterSlice_(std::move(afterSlice)),
      bringBackRows_(bringBackRows) {}

QString SetAsideWork::folder() const {
    return paths_.pathIn({kFolder});
}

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

Collected collect(const ReadOn& read, const QString& inList, const SqlParams& tableParams) {
    Collected set;
    // The waiting entries in the order of their ids, a few hundred a slice. Each slice goes on along the
    // ids' own index ("+" keeps the planner off the index of the tables, which would read and sort every
    // entry of the tables again at each slice).
    std::vector<SqlRow> entries;
    for (bool more = true; more;) {
        read([&](SqlSession& session) {
            SqlParams params = tableParams;
            QString after;
            if (!entries.empty()) {
                after = QStringLiteral(" AND id > ?");
                params.emplace_back(entries.back().text(QStringLiteral("id")));
            }
            std::vector<SqlRow> page = session.query(
                QStringLiteral("SELECT id, entity_table, entity_id, operation FROM sync_outbox WHERE +entity_table") +
                    inList + after + QStringLiteral(" ORDER BY id LIMIT %1").arg(kIdsPerStatement),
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
// leaving what it wrote for the caller to discard, when it cannot.
void writeSet(const Collected& set, SetFiles& files, const AppPaths& paths, const ColumnsOf& columnsOf,
              const QString& setAsideFolder, const QString& owner, const std::optional<QString>& org,
              const QString& setAt) {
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
    Json file = Json::object();
    file["app"] = "Tobrin";
    file["type"] = "unsent_work";
    file["owner"] = owner.toStdString();
    file["org"] = org ? Json(org->toStdString()) : Json();
    file["set_at"] = setAt.toStdString();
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
        for (size_t n = 0; same && n < set.order.size(); ++n) {
            const size_t i = set.order[n];
            const Item& item = set.items[i];
            same = back.items[n].table == item.table && back.items[n].id == item.id &&
                   back.items[n].operation == item.operation &&
                   back.items[n].row.has_value() == set.rows[i].has_value();
        }
        if (!same) {
            throw FormatError(QStringLiteral("it holds other rows than were written"));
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
    const QStringList tables = organisationTables();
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
    const QStringList tables = organisationTables();
    const SqlParams tableParams(tables.begin(), tables.end());
    const QString inList = QStringLiteral(" IN (") + placeholders(tables.size()) + QLatin1Char(')');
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
                set = collect(read, inList, tableParams);
            } catch (const ReadBroken&) {
                continue;
            }
            if (set.items.empty()) {
                return std::nullopt;
            }
            writeSet(set, files, paths_, columnsByLease(*connection), setAsideFolder, owner, org, setAt);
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
                const Collected set = collect(read, inList, tableParams);
                if (set.items.empty()) {
                    return false;
                }
                const ColumnsOf inTransaction = [&](const QString& table) { return columnsOf(transaction, table); };
                writeSet(set, files, paths_, inTransaction, setAsideFolder, owner, org, setAt);
                StatementCache statements(transaction);
                for (const Out& out : outsOf(set)) {
                    statements.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quotedSyncedTable(out.table)),
                                       {out.id});
                }
                transaction.execute(QStringLiteral("DELETE FROM sync_outbox WHERE entity_table") + inList, tableParams);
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

namespace {

// The rows of a set as they come back.
SetAsideRow rowOfItem(const Item& item) {
    return SetAsideRow{item.table, item.id, item.operation, *item.row, item.base};
}

// True when every row of the set is here with what the set holds of it (setRowIsHere): its work is in
// the database already (a set written but never committed, or one brought back before a backup of it
// was restored). Read a slice of rows per lease, each ended once another thread waits or after a slice's
// time.
bool allRowsHere(DatabaseConnection& connection, const ReadSet& set) {
    constexpr int kRowsPerLease = 200;
    size_t next = 0;
    while (next < set.items.size()) {
        const bool here = connection.withLease([&](SqlSession& session) {
            StatementCache statements(session);
            for (int rows = 0; next < set.items.size(); ++rows) {
                if (rows > 0 && (rows >= kRowsPerLease || connection.sliceDue())) {
                    break;
                }
                const Item& item = set.items[next++];
                if (item.row && !setRowIsHere(statements, rowOfItem(item))) {
                    return false;
                }
            }
            return true;
        });
        if (!here) {
            return false;
        }
    }
    return true;
}

// A free place beside `place` for a file that must not replace the one there: "<name>_<n>.<suffix>".
QString freePlaceBeside(const QString& place) {
    const QFileInfo info(place);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    for (int number = 2; number < 1000; ++number) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(number) + suffix;
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            return candidate;
        }
    }
    throw StateError(QStringLiteral("No free name for a file of set-aside work beside %1")
                         .arg(QFileInfo(place).fileName()));
}

// A copy of a set's file placed where its row will name it.
struct Placed {
    QString place;
    const Item* item;
    QString column;
};

// Puts a copy of each file of the rows of `set` from `from` on where its row will name it; the set keeps
// its own until the rows are in, so a set that does not come back stays whole. A file whose content is
// here already (under any name in its document's folders, or as its blob) is not copied again: the row
// names that one. A place that holds another file (a newer PDF pulled since under the same name) keeps
// it, and the copy goes beside it under a free name. A row of the set's documents that is here and did
// not wait stays as it is, its own file with it. Run again over the same rows (the rest of a set a stop
// interrupted), each row names what it named the first time: the copy placed then holds its content.
// The copies placed go into `placed` as they are made.
void placeFiles(DatabaseConnection& connection, const AppPaths& paths, ReadSet& set, size_t from,
                const QString& setFolder, std::vector<Placed>& placed) {
    const FileLocator locator(paths);
    for (size_t i = from; i < set.items.size(); ++i) {
        Item& item = set.items[i];
        if (item.files.empty()) {
            continue;
        }
        if (item.operation.isEmpty() && connection.withLease([&](SqlSession& session) {
                StatementCache statements(session);
                return localRowImage(statements, item.table, item.id).has_value();
            })) {
            continue;
        }
        const auto valueIn = [&](const QString& column) -> SqlValue* {
            const auto found = std::find_if(item.row->begin(), item.row->end(),
                                            [&](const auto& pair) { return pair.first == column; });
            return found == item.row->end() ? nullptr : &found->second;
        };
        const SqlValue* documentId = valueIn(QStringLiteral("document_id"));
        const QString document = documentOfRow(item.table, item.id,
                                               documentId && documentId->isText() ? documentId->toText() : QString());
        for (const auto& [column, relative] : item.files) {
            const QString copy = AppPaths::normalize(setFolder + QLatin1Char('/') + relative);
            SqlValue* stored = valueIn(column);
            const QString place = paths.requireInsideRoot(paths.resolve(stored->toText()));
            if (!QFileInfo(copy).isFile() || QFileInfo(copy).isSymLink()) {
                qWarning().noquote() << "A file of the set-aside work is missing:" << copy;
                continue;
            }
            if (QFileInfo::exists(place) && sameContent(copy, place)) {
                continue;
            }
            const QString content = brought_back::contentHash(copy);
            std::optional<QString> here = locator.findInDocumentFolders(document, content, QFileInfo(copy).size());
            if (!here && !content.isEmpty() && QFileInfo(locator.blobFile(content)).isFile() &&
                locator.contentMatches(locator.blobFile(content), content)) {
                here = locator.blobFile(content);
            }
            if (here) {
                *stored = paths.store(*here);
                continue;
            }
            const QString target =
                QFileInfo::exists(place) || QFileInfo(place).isSymLink() ? freePlaceBeside(place) : place;
            copyFile(paths, copy, target);
            placed.push_back({target, &item, column});
            *stored = paths.store(target);
        }
    }
}

// Removes the copies that no row came to name (a newer version of its row kept its own file).
void removeCopiesNotNamed(DatabaseConnection& connection, const AppPaths& paths, const std::vector<Placed>& placed) {
    for (const Placed& copy : placed) {
        const SqlValue named = connection.queryValue(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
                                                         .arg(quotedColumn(copy.column), quotedSyncedTable(copy.item->table)),
                                                     {copy.item->id});
        if ((!named.isText() || paths.resolve(named.toText()) != copy.place) && !paths.removeFile(copy.place)) {
            qWarning().noquote() << "A copy of a file of set-aside work stays:" << copy.place;
        }
    }
}

// Names the set whose rows are being brought back, with how far it came (see putBack).
const QString kBringingBackKey = QStringLiteral("set_aside_bringing_back");

// How far the bring-back of a set came, kept under kBringingBackKey by each of its transactions.
struct BringingBack {
    QString name;     // the set's file name
    QString hash;     // of its content (brought_back::contentHash)
    QString at;       // when it began: the time its named fields and its record carry
    size_t next = 0;  // the first row of the set not yet back
    int written = 0;  // the rows written so far
    // The deletions of the set that a newer version undid, settled once every row is in.
    std::vector<std::pair<QString, SqlValue>> documentsKept;
    QStringList documentsOfRowsKept;
};

QString textOfProgress(const BringingBack& progress) {
    Json kept = Json::array();
    for (const auto& [document, deletedAt] : progress.documentsKept) {
        kept.push_back(Json::array({document.toStdString(), jsonOfSqlValue(deletedAt)}));
    }
    Json rowsKept = Json::array();
    for (const QString& document : progress.documentsOfRowsKept) {
        rowsKept.push_back(document.toStdString());
    }
    const Json text = Json::object({{"set", progress.name.toStdString()},
                                    {"hash", progress.hash.toStdString()},
                                    {"at", progress.at.toStdString()},
                                    {"next", static_cast<qint64>(progress.next)},
                                    {"written", progress.written},
                                    {"documents_kept", kept},
                                    {"documents_of_rows_kept", rowsKept}});
    return QString::fromStdString(toJsonText(text));
}

// The progress kept under kBringingBackKey; FormatError when it cannot be read.
BringingBack progressOf(const QString& text) {
    try {
        const Json json = parseJsonText(text);
        BringingBack progress;
        progress.name = textOf(json.at("set"));
        progress.hash = textOf(json.at("hash"));
        progress.at = textOf(json.at("at"));
        const qint64 next = json.at("next").get<qint64>();
        if (next < 0) {
            throw FormatError(QStringLiteral("a negative count of rows"));
        }
        progress.next = static_cast<size_t>(next);
        progress.written = json.at("written").get<int>();
        for (const Json& kept : json.at("documents_kept")) {
            progress.documentsKept.emplace_back(textOf(kept.at(0)),
                                                sqlValueOfJson(QStringLiteral("deleted_at"), kept.at(1)));
        }
        for (const Json& document : json.at("documents_of_rows_kept")) {
            progress.documentsOfRowsKept.append(textOf(document));
        }
        if (progress.name.isEmpty() || progress.hash.isEmpty()) {
            throw FormatError(QStringLiteral("no set named"));
        }
        return progress;
    } catch (const FormatError&) {
        throw;
    } catch (const std::exception& error) {
        throw FormatError(QString::fromUtf8(error.what()));
    }
}

// Puts the rows of `set` (the file `path`) back from `progress.next` on, parents first, in transactions of
// at most `rowsPerTransaction` rows (every row in one when 0 or less), each ended early once another
// thread waits for the database or after a slice's time; `afterSlice` runs after each. Each transaction
// keeps how far it came under kBringingBackKey (the first marks the set, after checking that it was not
// brought back meanwhile: then it returns none and nothing changes); the last settles the deletions a
// newer version undid, records the set as brought back and forgets the mark. Returns the rows written.
std::optional<int> putBack(DatabaseConnection& connection, const ChangeRecorder& recorder, const ReadSet& set,
                           const QString& path, BringingBack progress, int rowsPerTransaction,
                           const std::function<void()>& afterSlice) {
    SyncColumnCache columns;
    const bool resumed = progress.next > 0;
    bool first = true;
    for (;;) {
        connection.waitForCheckpoint();  // a log grown long is copied before it grows more
        BringingBack after = progress;
        const std::optional<bool> finished = connection.transaction([&](Transaction& transaction) -> std::optional<bool> {
            const SqlValue mark = transaction.queryValue(
                QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kBringingBackKey});
            if (first && !resumed) {
                if (brought_back::recorded(transaction, path, progress.hash)) {
                    return std::nullopt;  // brought back already; what is left of it goes afterwards
                }
                if (!mark.isNull()) {
                    throw StateError(QStringLiteral("Another set of set-aside work is being brought back"));
                }
            } else {
                // Each transaction goes on from where the one before it left the set.
                const std::optional<BringingBack> before =
                    mark.isText() ? std::optional(progressOf(mark.toText())) : std::nullopt;
                if (!before || before->name != progress.name || before->next != progress.next) {
                    throw StateError(QStringLiteral("The set-aside work %1 is no longer being brought back here")
                                         .arg(progress.name));
                }
            }
            StatementCache statements(transaction);
            SetAsideMerges merges;
            for (int rows = 0; after.next < set.items.size();) {
                if (rowsPerTransaction > 0 && rows > 0 && (rows >= rowsPerTransaction || connection.sliceDue())) {
                    break;
                }
                const Item& item = set.items[after.next++];
                if (!item.row) {
                    continue;  // a change of a row that was gone already: nothing to bring back
                }
                after.written += bringBackRow(transaction, statements, columns, recorder, rowOfItem(item), merges) ? 1 : 0;
                ++rows;
            }
            SyncLostFieldLog::record(transaction, merges.lost, after.at);
            after.documentsKept.insert(after.documentsKept.end(), merges.documentsKept.begin(),
                                       merges.documentsKept.end());
            after.documentsOfRowsKept.append(merges.documentsOfRowsKept);
            if (after.next < set.items.size()) {
                transaction.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) "
                                                   "VALUES (?, ?, ?)"),
                                    {kBringingBackKey, textOfProgress(after), after.at});
                return false;
            }
            SetAsideMerges settled;
            settled.documentsKept = after.documentsKept;
            settled.documentsOfRowsKept = after.documentsOfRowsKept;
            settleUndoneDeletions(transaction, columns, recorder, settled);
            brought_back::record(transaction, path, after.hash, after.at);
            transaction.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kBringingBackKey});
            return true;
        });
        if (!finished) {
            return std::nullopt;
        }
        progress = std::move(after);
        first = false;
        if (afterSlice) {
            afterSlice();
        }
        if (*finished) {
            return progress.written;
        }
    }
}

}  // namespace

std::vector<SetAsideSet> SetAsideWork::setsOf(const QString& owner, const std::optional<QString>& org) const {
    std::vector<SetAsideSet> sets;
    const QString setAsideFolder = folder();
    if (!QFileInfo(setAsideFolder).isDir()) {
        return sets;
    }
    const QStringList names = QDir(setAsideFolder)
                                  .entryList({kFilePrefix + safeOwner(owner) + QStringLiteral("_*.json")},
                                             QDir::Files | QDir::NoSymLinks, QDir::Name);
    auto connection = database_.instance();
    const ColumnsOf columns = columnsByLease(*connection);
    for (const QString& name : names) {
        SetAsideSet set;
        set.file = setAsideFolder + QLatin1Char('/') + name;
        set.owner = owner;
        try {
            // Read outside the lease: a large set never holds the database.
            const QString hash = brought_back::contentHash(set.file);
            if (connection->withLease(
                    [&](SqlSession& session) { return brought_back::recorded(session, set.file, hash); })) {
                continue;  // brought back: what is left of it goes with the next bring-back
            }
            const ReadSet read = readSet(columns, paths_, setAsideFolder, set.file);
            if (read.owner != owner || (read.org && org && *read.org != *org)) {
                continue;
            }
            if (allRowsHere(*connection, read)) {
                continue;  // its work is here already: nothing to bring back
            }
            set.setAt = read.setAt;
            set.rows = read.waiting;
        } catch (const std::exception& error) {
            set.problem = errorText(error);
        }
        sets.push_back(set);
    }
    return sets;
}

int SetAsideWork::bringBack(const QString& file, const QString& owner,
                            const std::optional<QString>& org) const {
    const QString setAsideFolder = folder();
    const QString path = AppPaths::normalize(QFileInfo(file).absoluteFilePath());
    const QString setFolder = folderOfSet(path);
    auto connection = database_.instance();
    // A bring-back a stop interrupted is finished first: this set's too, which is then brought back.
    const std::optional<std::pair<QString, int>> resumed = resumeBringingBack();
    // The file is read outside the lease.
    const QString hash = brought_back::contentHash(path);
    const bool done =
        connection->withLease([&](SqlSession& session) { return brought_back::recorded(session, path, hash); });
    // What is left of sets brought back goes first, this one's too (a list shown before it came back).
    finishBroughtBack();
    if (done) {
        return resumed && resumed->first == QFileInfo(path).fileName() ? resumed->second : 0;
    }
    ReadSet set = readSet(columnsByLease(*connection), paths_, setAsideFolder, path);
    if (set.owner != owner) {
        throw SetAsideOfAnotherAccount(
            QStringLiteral("The set-aside work of %1 can come back only when that account signs in")
                .arg(set.owner));
    }
    if (set.org && org && *set.org != *org) {
        throw SetAsideOfAnotherAccount(
            QStringLiteral("The set-aside work belongs to another organisation of %1").arg(set.owner));
    }
    if (hash.isEmpty()) {
        throw StateError(
            QStringLiteral("The set-aside file %1 cannot be read").arg(QFileInfo(path).fileName()));
    }
    const ChangeRecorder recorder(clock_);
    if (allRowsHere(*connection, set)) {
        // Its work is here already (the set was written but its rows never left, or it came back before
        // a backup that still held it was restored): finished, with nothing merged again.
        connection->withLease(
            [&](SqlSession& session) { brought_back::record(session, path, hash, clock_.now().toIsoString()); });
        finishBroughtBack();
        return 0;
    }
    // The files first, then the rows, while the writers that go on in slices (a pull, a peer's rows) wait;
    // the window's reads and writes go on between the transactions.
    WriteTurns::Hold turn(*connection);
    std::vector<Placed> placed;
    BringingBack progress;
    progress.name = QFileInfo(path).fileName();
    progress.hash = hash;
    progress.at = clock_.now().toIsoString();
    bool anyIn = false;
    std::optional<int> written;
    try {
        placeFiles(*connection, paths_, set, 0, setFolder, placed);
        written = putBack(*connection, recorder, set, path, progress, bringBackRows_, [&] {
            anyIn = true;
            if (afterSlice_) {
                afterSlice_();
            }
        });
    } catch (...) {
        // Once rows are in, the set comes back whole (finishBringingBack): the copies stay for the rest.
        if (!anyIn) {
            for (const Placed& copy : placed) {
                if (!paths_.removeFile(copy.place)) {
                    qWarning().noquote() << "A copy of a file of set-aside work stays:" << copy.place;
                }
            }
        }
        throw;
    }
    removeCopiesNotNamed(*connection, paths_, placed);
    finishBroughtBack();
    return written.value_or(0);
}

void SetAsideWork::finishBringingBack() const {
    resumeBringingBack();
}

std::optional<std::pair<QString, int>> SetAsideWork::resumeBringingBack() const {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    // Taken before the mark is read: a bring-back on another thread goes on from the mark it leaves.
    WriteTurns::Hold turn(*connection);
    const SqlValue mark = connection->withLease([](SqlSession& session) {
        return session.queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kBringingBackKey});
    });
    if (mark.isNull()) {
        return std::nullopt;
    }
    const QString setAsideFolder = folder();
    BringingBack progress;
    ReadSet set;
    QString path;
    try {
        progress = progressOf(mark.toText());
        if (!AppPaths::isSafeSegment(progress.name) || !progress.name.startsWith(kFilePrefix)) {
            throw FormatError(QStringLiteral("the name of the set is not a file name of set-aside work"));
        }
        path = setAsideFolder + QLatin1Char('/') + progress.name;
        if (brought_back::contentHash(path) != progress.hash) {
            throw FormatError(QStringLiteral("the set's file is gone or was changed"));
        }
        set = readSet(columnsByLease(*connection), paths_, setAsideFolder, path);
        if (progress.next == 0 || progress.next > set.items.size()) {
            throw FormatError(QStringLiteral("it holds fewer rows than came back"));
        }
    } catch (const AppError& error) {
        // Without its set nothing more can come back: what came back stays.
        qWarning().noquote() << "A set whose rows were being brought back cannot be read; what came back stays:"
                             << errorText(error);
        connection->withLease([](SqlSession& session) {
            session.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kBringingBackKey});
        });
        return std::nullopt;
    }
    std::vector<Placed> placed;
    placeFiles(*connection, paths_, set, progress.next, folderOfSet(path), placed);
    const std::optional<int> written =
        putBack(*connection, ChangeRecorder(clock_), set, path, progress, bringBackRows_, afterSlice_);
    removeCopiesNotNamed(*connection, paths_, placed);
    return std::pair(progress.name, written.value_or(0));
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

void SetAsideWork::finishBroughtBack() const {
    const QString setAsideFolder = folder();
    auto connection = database_.instance();
    const auto sets = connection->withLease([](SqlSession& session) { return brought_back::all(session); });
    for (const auto& entry : sets) {
        const QString name = entry.first;
        const QString hash = entry.second;
        // A name the program did not write is only forgotten.
        const QString path = setAsideFolder + QLatin1Char('/') + name;
        if (name.startsWith(kFilePrefix) && name.endsWith(QStringLiteral(".json")) &&
            AppPaths::isSafeSegment(name) && QFileInfo(path).isFile() &&
            brought_back::contentHash(path) == hash) {
            // The folder first: while the file stands, what is left is found again.
            const QString setFolder = folderOfSet(path);
            if (QFileInfo::exists(setFolder) && !paths_.removeDirectory(setFolder)) {
                qWarning().noquote() << "The folder of a brought-back set stays:" << setFolder;
                continue;
            }
            if (!paths_.removeFile(path)) {
                qWarning().noquote() << "The file of a brought-back set stays:" << path;
                continue;
            }
        }
        connection->withLease([&](SqlSession& session) { brought_back::forget(session, name); });
    }
}

}  // namespace tobrin
