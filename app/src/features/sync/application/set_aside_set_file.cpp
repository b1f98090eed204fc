/*
 * Reads a set of rows laid aside in JSON files and gives up on the whole set at the first rule it
 * breaks. readSet judges the set's place and header, then the presence and total size of its
 * further files, and only then hands the rows of each file to one RowReader. That reader carries
 * the row number, the ids seen and the known columns from file to file, while the byte budget
 * shrinks with each file read. A broken rule ends in refuse, whose FormatError names the set. The
 * helpers for paths and copies also serve the code that brings rows back.
 */
#include "features/sync/application/set_aside_set_file.h"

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
#include "features/sync/application/set_aside_work.h"

namespace tobrin::set_aside_parts {

const QString kFolder = QStringLiteral("set_aside");
// The start of every set's file name as the bring-back expects it: resumeBringingBack drops a
// mark, and finishBroughtBack leaves a file standing, when the name does not begin with this.
// Changing it would strand sets already on disk.
const QString kFilePrefix = QStringLiteral("Tobrin_unsent_");
// Names the set whose rows are being taken out (see takeOut).
const QString kTakingOutKey = QStringLiteral("set_aside_taking_out");
const QString kSequenceKey = QStringLiteral("set_aside_sequence");

// Each character outside the list becomes an underscore, so "a b/c" gives "a_b_c", and wildcards
// cannot widen the file pattern built from the result. Different owners can end up with the same
// text, which is why leaveRowsOfLaterSets still compares the owner written inside each file.
QString safeOwner(const QString& owner) {
    QString safe = owner;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return safe.left(80);
}

// One path segment made of `text`: safe characters only and short enough for any file system.
QString segment(const QString& text) {
    return PhotoStorageService::safeSegment(text).left(100);
}

// A count of 3 gives "?,?,?"; a count of 0 gives an empty text.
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
    // The function returned holds the connection by reference, so it must not outlive it. A lease
    // is taken at each call, not here.
    return [&connection](const QString& table) {
        return connection.withLease([&](SqlSession& session) { return columnsOf(session, table); });
    };
}

QString folderOfSet(const QString& file) {
    const QFileInfo info(file);
    // completeBaseName drops only the last suffix, which matters because safeOwner lets dots
    // through: "Tobrin_unsent_a.b_1.json" has the folder "Tobrin_unsent_a.b_1", where cutting at
    // the first dot would give "Tobrin_unsent_a".
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
}

// Marked noreturn so that callers can end a branch, or a whole function as readSetFile does,
// without returning a value.
[[noreturn]] void refuse(const QString& file, const QString& reason) {
    throw FormatError(QStringLiteral("The set-aside file %1 cannot be read back: %2")
                          .arg(QFileInfo(file).fileName(), reason));
}

QString textOf(const Json& value) {
    // Throws the JSON library's type error for a value that is not a string, so callers test
    // is_string first or catch it, as progressOf does.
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
    // A path without a slash lies directly in the documents directory and counts as kept. So
    // "x.db" and "tmp/x" are kept, while "other/x" is not.
    return slash < 0 || kOwnFolders.contains(relative.left(slash));
}

// Why a file of a row of `document` may not be put at `target` (absolute); empty when it may: a set's
// file goes only where a document's own files go.
QString placeRefusal(const AppPaths& paths, const QString& document, const QString& target) {
    // An empty target is how itemOf reports a row whose file column holds no text, so such a row
    // is refused here too.
    if (target.isEmpty() || !paths.isSafelyInside(target, paths.root())) {
        return QStringLiteral("its file would go outside the documents directory");
    }
    // The only way to be accepted. Everything below refuses and merely picks the wording, so a
    // change to the list of own folders alters the message but not which places are allowed.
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
    // The size on disk is a cheap first check that spares reading a file that is far too large;
    // the bytes really read are checked again below, since the file can grow in between.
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
    // One byte more than allowed is asked for, to tell a file that just fits from one that does
    // not: with 10 bytes left, a file of 10 gives 10 and passes, a longer one gives 11 and is
    // refused.
    const QByteArray bytes = in.read(std::min(SetAsideWork::kMaxFileBytes, left) + 1);
    if (bytes.size() > SetAsideWork::kMaxFileBytes) {
        refuse(file, tooLarge);
    }
    if (bytes.size() > left) {
        refuse(file, allTooLarge);
    }
    left -= bytes.size();
    try {
        // Whatever the parser throws becomes a refusal that names the set, so callers see one kind
        // of error for unreadable content.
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
    // Keeps references to the column lookup and the paths, so both must live as long as the
    // reader.
    RowReader(const ColumnsOf& columnsOf, const AppPaths& paths, QString file, QString setFolder)
        : columnsOf_(columnsOf),
          paths_(paths),
          file_(std::move(file)),
          setFolder_(std::move(setFolder)),
          tables_(unsentWorkTables()) {}

    void read(const Json& rows, ReadSet& set) {
        for (const Json& entry : rows) {
            // Counted before the row is checked, so that a refusal names the row at fault,
            // starting from 1. If the first file holds 3 rows, the first row of the next file is
            // row 4.
            ++number_;
            set.items.push_back(itemOf(entry));
            // An item with an operation is a change that was still waiting; one without is a row
            // that only came along with the set.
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
        // The order of the tests matters: reading a missing key of a const JSON object is
        // undefined, so contains has to come first here and in the checks below.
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
        // Table and id together make the key, so the same id in two tables is no duplicate. As the
        // reader spans the whole set, a row listed again in a later file is caught as well.
        if (seen_.contains(item.table + QLatin1Char('|') + item.id)) {
            bad(QStringLiteral("the row %1 of %2 is listed twice").arg(item.id, item.table));
        }
        seen_.insert(item.table + QLatin1Char('|') + item.id);
        // A missing, null or empty operation leaves the item without one, and placeFiles then
        // passes over its files when the row is already in the database.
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
        // Each table's columns are asked for once per reader, since each question costs a lease.
        if (!known_.contains(item.table)) {
            known_.insert(item.table, columnsOf_(item.table));
        }
        // This reference into the hash stays good because nothing is inserted into it for the rest
        // of the method.
        const QSet<QString>& columns = known_[item.table];
        const auto valuesOf = [&](const Json& object) {
            std::vector<std::pair<QString, SqlValue>> values;
            for (const auto& [key, value] : object.items()) {
                const QString column = QString::fromStdString(key);
                // An unknown column refuses the set instead of being dropped, so no value is lost
                // silently.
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
        // An item may come without a row; putBack then steps over it. The row is filled in before
        // base and files are looked at, because both are refused without one.
        if (entry.contains("row") && !entry["row"].is_null()) {
            if (!entry["row"].is_object()) {
                bad(QStringLiteral("a row that is not an object"));
            }
            std::vector<std::pair<QString, SqlValue>> values = valuesOf(entry["row"]);
            const auto idValue = std::find_if(values.begin(), values.end(), [](const auto& pair) {
                return pair.first == QLatin1String("id");
            });
            // Duplicates are found and rows are looked up by the listed id, while the values carry
            // an id of their own. If the two could differ, one row could be checked and another
            // written.
            if (idValue == values.end() || !idValue->second.isText() || idValue->second.toText() != item.id) {
                bad(QStringLiteral("the row's id is not the one listed"));
            }
            item.row = std::move(values);
        }
        if (entry.contains("base") && !entry["base"].is_null()) {
            if (!entry["base"].is_object()) {
                bad(QStringLiteral("a base that is not an object"));
            }
            // The base is the version the row's changes started from, and is kept only together
            // with its whole-number revision.
            if (!item.row || !entry.contains("base_rev") || !entry["base_rev"].is_number_integer()) {
                bad(QStringLiteral("a base without a row or without its revision"));
            }
            item.base = RowBaseVersion{entry["base_rev"].get<qint64>(), valuesOf(entry["base"])};
        }
        if (entry.contains("files") && !entry["files"].is_null()) {
            if (!entry["files"].is_object() || !item.row) {
                bad(QStringLiteral("a list of files without a row"));
            }
            // Reads straight from item.row, which is allowed only because files without a row were
            // refused just above.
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
                // Only columns that hold paths for this table may name a file.
                if (!pathColumnsOf(item.table).contains(column) || !value.is_string()) {
                    bad(QStringLiteral("“%1” is no file column of %2").arg(column.left(60), item.table));
                }
                const QString relative = textOf(value);
                // This is where the copy is read from, and it must stay within the set's own
                // folder. Whether the copy exists is not checked here: placeFiles warns about a
                // missing one and goes on.
                const QString copy = AppPaths::normalize(setFolder_ + QLatin1Char('/') + relative);
                if (relative.isEmpty() || QDir::isAbsolutePath(relative) ||
                    !paths_.isSafelyInside(copy, setFolder_)) {
                    bad(QStringLiteral("a file outside the set's folder"));
                }
                // This is where the file is to go, taken from the row itself. As an empty or
                // missing value is refused, each entry of item.files has a text in its column, and
                // placeFiles relies on that when it reads the value without a null test.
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
    // The columns of each table met so far.
    QHash<QString, QSet<QString>> known_;
    // Table and id of each row read so far, joined by a bar.
    QSet<QString> seen_;
    int number_ = 0;
};

// Reads and checks a set's file and its further files of rows; FormatError naming the first rule it breaks.
ReadSet readSet(const ColumnsOf& columnsOf, const AppPaths& paths, const QString& setAsideFolder,
                const QString& file) {
    const QFileInfo info(file);
    // The file must lie directly in the folder, not deeper: a further file such as rows_1.json, in
    // a set's own folder, cannot be opened as a set.
    if (!info.isFile() || info.isSymLink() ||
        !paths.isSafelyInside(info.absoluteFilePath(), setAsideFolder) ||
        info.absolutePath() != AppPaths::normalize(setAsideFolder) ||
        info.suffix() != QLatin1String("json")) {
        refuse(file, QStringLiteral("it is not a file of the folder “set_aside”"));
    }
    // One budget for the whole set; each readSetFile call takes off what it read.
    qint64 left = SetAsideWork::kMaxSetBytes;
    Json root = readSetFile(file, file, QStringLiteral("it"), left);
    if (!root.is_object() || !root.contains("app") || root["app"] != "Tobrin" || !root.contains("type") ||
        root["type"] != "unsent_work") {
        refuse(file, QStringLiteral("it is not a file of Tobrin's unsent work"));
    }
    ReadSet set;
    // Blanks are trimmed for this test only. The owner is kept as written, and bringBack compares
    // it exactly.
    if (!root.contains("owner") || !root["owner"].is_string() || textOf(root["owner"]).trimmed().isEmpty()) {
        refuse(file, QStringLiteral("it names no owner"));
    }
    set.owner = textOf(root["owner"]);
    // Without an organisation the set is bound to its owner alone: bringBack compares
    // organisations only when both sides have one.
    if (root.contains("org") && !root["org"].is_null()) {
        if (!root["org"].is_string()) {
            refuse(file, QStringLiteral("its organisation is not a text"));
        }
        set.org = textOf(root["org"]);
    }
    // A time that is missing or not a text is passed over rather than refused.
    if (root.contains("set_at") && root["set_at"].is_string()) {
        set.setAt = textOf(root["set_at"]);
    }
    // A place of 0 is accepted, but leaveRowsOfLaterSets then compares the set with no other.
    if (root.contains("sequence") && !root["sequence"].is_null()) {
        if (!root["sequence"].is_number_integer() || root["sequence"].get<qint64>() < 0) {
            refuse(file, QStringLiteral("its place among the sets is not a number"));
        }
        set.sequence = root["sequence"].get<qint64>();
    }
    if (!root.contains("rows") || !root["rows"].is_array()) {
        refuse(file, QStringLiteral("it holds no list of rows"));
    }
    // Stays 0 when the count is missing or null: all rows are then in the first file.
    int parts = 0;
    if (root.contains("parts") && !root["parts"].is_null()) {
        const Json& count = root["parts"];
        // The range is checked at 64 bits before the cast to int, so a huge count cannot wrap
        // round to a small one.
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
    // The sum starts with the bytes of the first file. With a limit of 100, a first file of 30 and
    // two further ones of 40 each make 110, and the set is refused before either is parsed.
    if (all > SetAsideWork::kMaxSetBytes) {
        refuse(file, QStringLiteral("its files are larger than %1 MiB together")
                         .arg(SetAsideWork::kMaxSetBytes / (1024 * 1024)));
    }
    // One reader for all files: a new one for each would restart the numbering and miss duplicates
    // between files.
    RowReader rows(columnsOf, paths, file, setFolder);
    rows.read(root["rows"], set);
    // Frees the first file's parsed tree before the next is parsed, so the trees do not pile up
    // beside the items. Nothing below may read the header from it.
    root = Json();
    for (int number = 1; number <= parts; ++number) {
        const QString name = partName(number);
        const QString part = setFolder + QLatin1Char('/') + name;
        const Json more = readSetFile(file, part, QStringLiteral("its file of rows %1").arg(name), left);
        // Further files carry a type of their own, so a set's first file put in the place of one
        // is refused.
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
    // The rows are spliced in as text and not parsed again, so they must already be valid. The
    // header has to be an object without "rows", and its text must end in the closing brace, as
    // the next step cuts off the last character. An empty header gets no comma.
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
    // A file that cannot be opened counts as different, so placeFiles does not take it for the
    // copy it needs. Two empty files count as the same.
    if (a.size() != b.size() || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!a.atEnd()) {
        // Compared in pieces of 1 MiB, so large files are not held in memory whole.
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
    // QFile::copy does not overwrite, so a temporary file left by an interrupted run would make
    // this copy fail.
    QFile::remove(temporary);
    // QFile::rename does not replace an existing file either, so `to` must be free; placeFiles
    // picks a free name first. A stop in the middle of the copy leaves only the temporary file,
    // not half a file under the final name.
    if (!QFile::copy(from, temporary) || !QFile::rename(temporary, to)) {
        QFile::remove(temporary);
        throw StateError(QStringLiteral("The file %1 could not be copied to %2").arg(from, to));
    }
}

}  // namespace tobrin::set_aside_parts
