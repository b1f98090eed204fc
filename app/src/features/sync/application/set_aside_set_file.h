#pragma once

// The parts of SetAsideWork shared by its files: the set's file as it is written and read back, and the
// helpers they all use. Not for use outside set-aside work.

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_text.h"
#include "features/sync/application/set_aside_bring_back.h"
#include "features/sync/application/sync_row_base.h"

namespace tobrin {

class AppPaths;
class DatabaseConnection;
class SqlSession;

namespace set_aside_parts {

extern const QString kFolder;
extern const QString kFilePrefix;
// Names the set whose rows are being taken out (see takeOut).
extern const QString kTakingOutKey;
// The file is an object of rows, each an object of a row object with a files object: four levels.
constexpr int kMaxDepth = 5;
// The longest id a row of a set may have.
constexpr qsizetype kMaxIdLength = 200;
// The ids one statement reads or deletes at most (well below SQLite's bound on parameters).
constexpr qsizetype kIdsPerStatement = 500;

QString safeOwner(const QString& owner);
// One path segment made of `text`: safe characters only and short enough for any file system.
QString segment(const QString& text);
QString placeholders(qsizetype count);

// The columns of a synchronised table, as the database has them.
using ColumnsOf = std::function<QSet<QString>(const QString& table)>;
QSet<QString> columnsOf(SqlSession& session, const QString& table);
// Asks each table's columns under a lease of its own: a set is read outside the lease.
ColumnsOf columnsByLease(DatabaseConnection& connection);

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
    // Where the set stands among the sets this device wrote (from 1); 0 in a set written before sets kept it.
    qint64 sequence = 0;
    std::vector<Item> items;
    int waiting = 0;
};

QString folderOfSet(const QString& file);
[[noreturn]] void refuse(const QString& file, const QString& reason);
QString textOf(const Json& value);
// The name of the n-th further file of a set's rows in the set's folder (n from 1).
QString partName(int number);
// The document a row of `table` belongs to: its own id for a document, its "document_id" otherwise.
QString documentOfRow(const QString& table, const QString& id, const QString& documentColumn);
// Why a file of a row of `document` may not be put at `target` (absolute); empty when it may: a set's
// file goes only where a document's own files go.
QString placeRefusal(const AppPaths& paths, const QString& document, const QString& target);
// Reads and checks a set's file and its further files of rows; FormatError naming the first rule it breaks.
ReadSet readSet(const ColumnsOf& columnsOf, const AppPaths& paths, const QString& setAsideFolder,
                const QString& file);
// The JSON text of the object `header` with the member "rows": the array of the row texts `rows` (each
// a JSON value, separated by commas).
QByteArray withRows(const Json& header, const std::string& rows);
bool sameContent(const QString& left, const QString& right);
// Copies `from` to `to` under a temporary name beside it, then renames it.
void copyFile(const AppPaths& paths, const QString& from, const QString& to);

// The rows of a set as they come back.
SetAsideRow rowOfItem(const Item& item);
// True when every row of the set is here with what the set holds of it (setRowIsHere).
bool allRowsHere(DatabaseConnection& connection, const ReadSet& set);
// True when a row of the set is out: not here at all, or (a waiting one) here in another version of the
// server's than the set's copy and without the set's change (setRowIsHere). A waiting row here in the same
// version is this device's own, never gone or come back: whatever was written to it since, it is in. Only
// while a row is out has the set anything to bring back. Read a slice of rows per lease.
bool anyRowOut(DatabaseConnection& connection, const ReadSet& set);

// The key under which the device counts the sets it wrote (ReadSet::sequence).
extern const QString kSequenceKey;
// Leaves out of `set` (of the file `path`) the rows that a set of the same owner and organisation written
// later on this device holds too, and that is not brought back yet: that set's copy is the newer one (the
// row stayed here, written again, while this set took it out, and that set took the row with every
// change of this one). The files of the others are read outside the lease; one that cannot be read counts
// for nothing.
void leaveRowsOfLaterSets(DatabaseConnection& connection, const ColumnsOf& columns, const AppPaths& paths,
                          const QString& setAsideFolder, const QString& path, ReadSet& set);

}  // namespace set_aside_parts

}  // namespace tobrin
