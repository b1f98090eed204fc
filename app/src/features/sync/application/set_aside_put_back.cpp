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

namespace set_aside_parts {

void leaveRowsOfLaterSets(DatabaseConnection& connection, const ColumnsOf& columns, const AppPaths& paths,
                          const QString& setAsideFolder, const QString& path, ReadSet& set) {
    if (set.sequence <= 0) {
        return;  // a set written before sets kept their place: no later one can be told
    }
    const QStringList names = QDir(setAsideFolder)
                                  .entryList({kFilePrefix + safeOwner(set.owner) + QStringLiteral("_*.json")},
                                             QDir::Files | QDir::NoSymLinks, QDir::Name);
    QSet<QString> later;
    for (const QString& name : names) {
        const QString other = AppPaths::normalize(setAsideFolder + QLatin1Char('/') + name);
        if (other == path) {
            continue;
        }
        try {
            const QString hash = brought_back::contentHash(other);
            if (hash.isEmpty() || connection.withLease([&](SqlSession& session) {
                    return brought_back::recorded(session, other, hash);
                })) {
                continue;
            }
            const ReadSet read = readSet(columns, paths, setAsideFolder, other);
            if (read.owner != set.owner || read.org != set.org || read.sequence <= set.sequence) {
                continue;
            }
            for (const Item& item : read.items) {
                if (item.row) {
                    later.insert(item.table + QLatin1Char('|') + item.id);
                }
            }
        } catch (const AppError& error) {
            qWarning().noquote() << "A set of set-aside work beside the one brought back cannot be read:"
                                 << errorText(error);
        }
    }
    for (Item& item : set.items) {
        if (item.row && later.contains(item.table + QLatin1Char('|') + item.id)) {
            item.row.reset();
            item.files.clear();
        }
    }
}

}  // namespace set_aside_parts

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
    leaveRowsOfLaterSets(*connection, columnsByLease(*connection), paths_, setAsideFolder, path, set);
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
        leaveRowsOfLaterSets(*connection, columnsByLease(*connection), paths_, setAsideFolder, path, set);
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
