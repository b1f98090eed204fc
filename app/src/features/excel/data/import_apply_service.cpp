#include "features/excel/data/import_apply_service.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/database/lease_slices.h"
#include "core/database/pdf_currency_queue.h"
#include "core/database/write_turns.h"
#include "core/time/clock.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/import_error_report_service.h"
#include "features/excel/data/import_log_repository.h"
#include "features/excel/data/import_row_write.h"

namespace tobrin {

ImportApplyService::ImportApplyService(AppDatabase& database, const ImportLogRepository& logs,
                                       const ImportErrorReportService& reports, const Clock& clock,
                                       UuidGenerator uuids, ImportSlicing slicing)
    : database_(database),
      logs_(logs),
      reports_(reports),
      clock_(clock),
      uuids_(uuids),
      recorder_(clock, uuids),
      slicing_(std::move(slicing)) {
    if (slicing_.rowsPerSlice < 1) {
        throw ArgumentError("A slice takes at least one row");
    }
}

namespace {

// One row the import writes: an update of the stored record `id`, or a new record under `id`.
struct PlannedWrite {
    bool update = false;
    QString id;
    RowWrite write;
};

// How the preview shown to the user judged a row: what the apply's judgement is compared with.
struct ShownJudgement {
    ImportRowStatus status = ImportRowStatus::valid;
    std::optional<QString> existingId;
};

// What an import writes, decided by reads only: its counts and its writes; the preview's rows carry the
// judgement made now.
struct ImportPlan {
    std::vector<std::size_t> changedRows;  // rows judged otherwise than in the preview shown
    ImportLogCounts counts;
    std::vector<PlannedWrite> writes;
};

// `count` new ids, in ascending order: given to rows in the order they are written, each goes in at the end
// of the index of ids it is written to (its table's key, the outbox's), where ids drawn one by one would
// each land on a page of their own. They are the generator's ids all the same, only handed out sorted.
std::vector<QString> ascendingIds(const UuidGenerator& uuids, std::size_t count) {
    std::vector<QString> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(uuids());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The plan, read in slices; none when something was written between two of them. The rows of `preview`
// are judged again in place (each judgement starts over from what validation found), so they are held
// once however often the judgement starts again.
std::optional<ImportPlan> planImport(LeaseSlices& slices, ExcelImportPreview& preview,
                                     const std::vector<ShownJudgement>& shown, const QString& table,
                                     const QString& now, const UuidGenerator& uuids) {
    ImportPlan plan;
    plan.counts.total = preview.rowsTotal();
    // The duplicates are judged again here: records may have arrived (a sync) or gone since the
    // preview was built. A row judged otherwise says so in its messages.
    ClientKeyIndex clients;
    const bool judged = !shown.empty();
    if (judged) {
        if (!DuplicateDetectionService::markDuplicates(slices, preview, &clients)) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < preview.rows.size(); ++i) {
            ExcelImportRow& row = preview.rows[i];
            const ShownJudgement& before = shown[i];
            if (row.status != before.status || row.existingId != before.existingId) {
                row.messages.append(QStringLiteral("Changed since the preview (was %1)")
                                        .arg(importRowStatusName(before.status)));
                plan.changedRows.push_back(i);
            }
        }
    } else if (preview.type == ExcelDataType::equipment) {
        std::optional<ClientKeyIndex> loaded = ClientKeyIndex::load(slices);
        if (!loaded) {
            return std::nullopt;
        }
        clients = std::move(*loaded);
    }
    plan.counts.skipped = preview.rowsSkipped();
    plan.counts.failed = preview.rowsErrors();
    std::vector<UpdateCheck> checks;
    checks.reserve(static_cast<std::size_t>(preview.rowsTotal() - plan.counts.skipped - plan.counts.failed));
    for (const ExcelImportRow& row : preview.rows) {
        if (row.status == ImportRowStatus::error || row.status == ImportRowStatus::willSkip) {
            continue;
        }
        const bool update = row.status == ImportRowStatus::willUpdate && row.existingId;
        checks.push_back({update ? *row.existingId : QString(), rowWrite(preview, row, clients, update)});
    }
    // Every update is asked what it changes (a judged one was found to change something in this same
    // read): it writes only those columns, so a value the record holds in another writing stays as stored.
    std::vector<UpdateCheck> asked;
    std::vector<std::size_t> askedAt;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (!checks[i].id.isEmpty()) {
            asked.push_back(std::move(checks[i]));
            askedAt.push_back(i);
        }
    }
    if (!checkUnchanged(slices, table, asked)) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < asked.size(); ++k) {
        checks[askedAt[k]] = std::move(asked[k]);
    }
    plan.writes.reserve(checks.size());
    const std::vector<QString> newIds = ascendingIds(
        uuids, static_cast<std::size_t>(std::count_if(checks.begin(), checks.end(), [](const UpdateCheck& check) {
            return !check.unchanged && check.id.isEmpty();
        })));
    auto nextId = newIds.begin();
    for (UpdateCheck& check : checks) {
        if (check.unchanged) {
            // Nothing to write: the record keeps its revision and goes to no outbox.
            ++plan.counts.skipped;
            continue;
        }
        RowWrite write = std::move(check.write);
        write.add(QStringLiteral("updated_at"), now);
        if (!check.id.isEmpty()) {
            plan.writes.push_back({true, std::move(check.id), std::move(write)});
            ++plan.counts.updated;
        } else {
            const QString id = *nextId++;
            write.add(QStringLiteral("created_at"), now);
            write.add(QStringLiteral("id"), id);
            plan.writes.push_back({false, id, std::move(write)});
            ++plan.counts.success;
        }
    }
    return plan;
}

// The rows an import writes, staged in a temporary table of the connection (never synchronised, seen by
// no other connection) outside the writing transaction, then published by it with a few statements over
// all the rows. A row's column k is staged in c<k>, and bit k of its mask says whether the row writes it
// (an update writes only what the file says). Rows of the file that update one record (found by
// different keys) are staged as one: each column takes the last such row's value, and the revision rises
// once for each of them, as writing them one after the other does. The table goes when the stage does.
class ImportStage {
  public:
    ImportStage(DatabaseConnection& connection, const QString& table)
        : connection_(connection),
          table_(table),
          name_(QStringLiteral("import_stage_%1").arg(nextStage_.fetch_add(1))) {}
    ImportStage(const ImportStage&) = delete;
    ImportStage& operator=(const ImportStage&) = delete;
    ~ImportStage() {
        try {
            connection_.execute(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(name_));
        } catch (const std::exception&) {
            // A closed connection took its temporary tables with it.
        }
    }

    // Stages every write (taking them: the values are held by the stage, then by the table alone), a
    // slice of them under each lease; false when something was written between two slices. A row that
    // updates a record whose outbox entry waits gets no new entry id.
    bool fill(LeaseSlices& slices, std::vector<PlannedWrite>&& writes, const UuidGenerator& uuids) {
        gather(std::move(writes));
        const QString temp = QStringLiteral("temp.") + name_;
        QStringList staged = {QStringLiteral("seq INTEGER PRIMARY KEY"),
                              QStringLiteral("op INTEGER NOT NULL"),
                              QStringLiteral("row_id TEXT NOT NULL"),
                              QStringLiteral("outbox_id TEXT"),
                              QStringLiteral("base_rev"),
                              QStringLiteral("mask INTEGER NOT NULL"),
                              QStringLiteral("revisions INTEGER NOT NULL")};
        for (int k = 0; k < columns_.size(); ++k) {
            staged.append(QStringLiteral("c%1").arg(k));
        }
        const std::size_t perSlice = static_cast<std::size_t>(slices.rowsPerSlice());
        // Entry ids in the order the entries are written (a row whose entry waits takes none).
        const std::vector<QString> entryIds = ascendingIds(uuids, rows_.size());
        auto nextEntryId = entryIds.begin();
        std::size_t start = 0;
        do {
            const bool ran = slices.write([&](SqlSession& session) {
                if (start == 0) {
                    session.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(temp));
                    session.execute(QStringLiteral("CREATE TEMP TABLE %1 (%2)")
                                        .arg(name_, staged.join(QStringLiteral(", "))));
                }
                SqlStatement insert =
                    session.prepare(QStringLiteral("INSERT INTO %1 VALUES (%2?)")
                                        .arg(temp, QStringLiteral("?, ").repeated(staged.size() - 1)));
                SqlStatement stored = session.prepare(
                    QStringLiteral(
                        "SELECT server_rev, EXISTS (SELECT 1 FROM sync_outbox WHERE entity_table = ? "
                        "AND entity_id = ?) FROM %1 WHERE id = ?")
                        .arg(DatabaseSchema::quoted(table_)));
                for (std::size_t i = start; i < rows_.size() && i < start + perSlice; ++i) {
                    const StagedRow& row = rows_[i];
                    SqlParams values = {
                        static_cast<qint64>(i), row.update ? 1 : 0, row.id, SqlValue(), SqlValue(), row.mask,
                        row.revisions};
                    bool entryWaits = false;
                    if (row.update) {
                        stored.reset();
                        stored.bindAll({table_, row.id, row.id});
                        if (stored.step()) {
                            values[4] = stored.value(0);
                            entryWaits = stored.int64(1) != 0;
                        }
                        waiting_ = waiting_ || entryWaits;
                    }
                    if (!entryWaits) {
                        values[3] = *nextEntryId++;
                    }
                    values.insert(values.end(), row.values.begin(), row.values.end());
                    insert.reset();
                    insert.bindAll(values);
                    insert.run();
                }
            });
            if (!ran) {
                return false;
            }
            start += perSlice;
        } while (start < rows_.size());
        // The table holds them now.
        rows_ = {};
        return true;
    }

    // Writes the staged rows into the table with rev + 1 for each row of the file and dirty 1 (the
    // revision markUpserts gives; no import table is of the document family) and their outbox entries.
    void publish(Transaction& transaction, const ChangeRecorder& recorder, const QString& now) const {
        const QString table = DatabaseSchema::quoted(table_);
        const QString temp = QStringLiteral("temp.") + name_;
        // This device's change is counted into each row's knowledge by the statements that write the row,
        // not by a second write of every row.
        const std::optional<ChangeRecorder::StagedKnowledge> knowledge =
            ChangeRecorder::stagedKnowledge(transaction, now, 1);
        const QString knowledgeColumn = DatabaseSchema::quoted(QStringLiteral("change_knowledge"));
        // Updates: each column the row writes takes the staged value; the others keep theirs.
        const qint64 updated = updatedMask_;
        if (updated != 0) {
            QStringList assignments;
            for (int k = 0; k < columns_.size(); ++k) {
                if (updated & (qint64{1} << k)) {
                    const QString column = DatabaseSchema::quoted(columns_[k]);
                    assignments.append(QStringLiteral("%1 = iif(s.mask & %2, s.c%3, t.%1)")
                                           .arg(column)
                                           .arg(qint64{1} << k)
                                           .arg(k));
                }
            }
            SqlParams params;
            if (knowledge) {
                assignments.append(QStringLiteral("%1 = %2").arg(knowledgeColumn, knowledge->counted));
                params.push_back(knowledge->path);
            }
            transaction.execute(
                QStringLiteral("UPDATE %1 AS t SET %2, rev = t.rev + s.revisions, dirty = 1 FROM %3 AS s "
                               "WHERE s.op = 1 AND t.id = s.row_id")
                    .arg(table, assignments.join(QStringLiteral(", ")), temp),
                params);
        }
        // New rows, in the order of the file (their rowids follow it). The documents printing any of them
        // are looked for once for all of them, not by a trigger for each.
        if (!insertedMasks_.empty()) {
            PdfCurrencyQueue::insertInBulk(transaction, table_,
                                           QStringLiteral("SELECT row_id AS id FROM %1 WHERE op = 0").arg(temp),
                                           [&] { insertNew(transaction, temp, knowledge); });
        }
        recorder.queueStagedUpserts(transaction, table_, name_, waiting_, true);
    }

  private:
    void insertNew(Transaction& transaction, const QString& temp,
                   const std::optional<ChangeRecorder::StagedKnowledge>& knowledge) const {
        const QString table = DatabaseSchema::quoted(table_);
        const QString knowledgeColumn = DatabaseSchema::quoted(QStringLiteral("change_knowledge"));
        for (const qint64 mask : insertedMasks_) {
            QStringList targets = {QStringLiteral("id")};
            QStringList sources = {QStringLiteral("s.row_id")};
            for (int k = 0; k < columns_.size(); ++k) {
                if (mask & (qint64{1} << k)) {
                    targets.append(DatabaseSchema::quoted(columns_[k]));
                    sources.append(QStringLiteral("s.c%1").arg(k));
                }
            }
            SqlParams params;
            if (knowledge) {
                targets.append(knowledgeColumn);
                sources.append(knowledge->fresh);
                params.push_back(knowledge->path);
            }
            params.push_back(mask);
            transaction.execute(
                QStringLiteral("INSERT INTO %1 (%2, rev, dirty) SELECT %3, 1, 1 FROM %4 AS s "
                               "WHERE s.op = 0 AND s.mask = ?%5 ORDER BY s.seq")
                    .arg(table, targets.join(QStringLiteral(", ")), sources.join(QStringLiteral(", ")), temp)
                    .arg(params.size()),
                params);
        }
    }

    // One staged row: a new record, or every update of one stored record.
    struct StagedRow {
        bool update = false;
        QString id;
        qint64 mask = 0;
        std::vector<SqlValue> values;  // by column k
        int revisions = 1;
    };

    // The columns the writes name (the id apart) and the rows to stage, in the order of the file.
    void gather(std::vector<PlannedWrite>&& writes) {
        columns_.clear();
        rows_.clear();
        waiting_ = false;
        updatedMask_ = 0;
        insertedMasks_.clear();
        for (const PlannedWrite& planned : writes) {
            for (const QString& column : planned.write.columns) {
                if (column != QLatin1String("id") && !columns_.contains(column)) {
                    columns_.append(column);
                }
            }
        }
        if (columns_.size() > 62) {
            throw ArgumentError("Too many columns for one import");
        }
        QHash<QString, std::size_t> updateOf;  // record id -> its staged row
        for (PlannedWrite& planned : writes) {
            StagedRow* row = nullptr;
            if (const auto earlier = updateOf.constFind(planned.id);
                planned.update && earlier != updateOf.constEnd()) {
                row = &rows_[*earlier];
                ++row->revisions;
            } else {
                if (planned.update) {
                    updateOf.insert(planned.id, rows_.size());
                }
                rows_.push_back({planned.update, planned.id, 0, std::vector<SqlValue>(columns_.size()), 1});
                row = &rows_.back();
            }
            for (int c = 0; c < planned.write.columns.size(); ++c) {
                const qsizetype k = columns_.indexOf(planned.write.columns[c]);
                if (k >= 0) {
                    row->mask |= qint64{1} << k;
                    row->values[static_cast<std::size_t>(k)] =
                        std::move(planned.write.values[static_cast<std::size_t>(c)]);
                }
            }
            planned.write = {};
        }
        writes = {};
        for (const StagedRow& row : rows_) {
            if (row.update) {
                updatedMask_ |= row.mask;
            } else if (std::find(insertedMasks_.begin(), insertedMasks_.end(), row.mask) ==
                       insertedMasks_.end()) {
                insertedMasks_.push_back(row.mask);
            }
        }
    }

    static inline std::atomic<int> nextStage_{1};

    DatabaseConnection& connection_;
    QString table_;
    QString name_;
    QStringList columns_;
    std::vector<StagedRow> rows_;  // until they are in the table
    qint64 updatedMask_ = 0;       // the columns some update writes
    std::vector<qint64> insertedMasks_;  // the masks of new rows, in the order of their first row
    bool waiting_ = false;  // some row's outbox entry waits
};

}  // namespace

ImportApplyResult ImportApplyService::apply(ExcelImportPreview preview,
                                            std::shared_ptr<const AppLocalizations> language) const {
    return applyInPlace(preview, std::move(language));
}

ImportApplyResult ImportApplyService::applyInPlace(ExcelImportPreview& preview,
                                                   std::shared_ptr<const AppLocalizations> language) const {
    const QString table = importTableOf(preview.type);
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    const QString now = clock_.now().toIsoString();
    // What the preview shown said of each row (none when it judged no duplicates): the rows themselves
    // are judged again in place.
    std::vector<ShownJudgement> shown;
    if (!preview.rows.empty() && preview.rows.front().validatedMessages >= 0) {
        shown.reserve(preview.rows.size());
        for (const ExcelImportRow& row : preview.rows) {
            shown.push_back({row.status, row.existingId});
        }
    }
    // Judged, built and staged in slices, each under a short lease, so that the writing transaction holds
    // the lease only to publish the staged rows. The count of the connection's changes, taken after each
    // slice and compared at the start of the next and of the transaction, tells whether anything was
    // written in between; then the judgement starts again. Once another writer has broken it, the
    // writers in slices (a pull, a peer's rows) wait between their slices until the import is in (the
    // window's reads do not), so that a sync writing the same records all along cannot keep it from
    // finishing; only when the judgement is broken even so (by other writes, or statements of this thread
    // between the slices) does the transaction judge itself.
    ImportStage stage(*connection, table);
    std::optional<ImportPlan> plan;
    // A report written for an import that then fails tells of nothing stored: it goes.
    std::optional<QString> reportPath;
    bool committed = false;
    const auto dropReport = qScopeGuard([&] {
        if (!committed && reportPath) {
            QFile::remove(*reportPath);
        }
    });
    std::optional<WriteTurns::Hold> othersWait;
    for (int attempt = 0; attempt <= kImportReadAttempts && !committed; ++attempt) {
        if (attempt == 1) {
            othersWait.emplace(*connection);
        }
        LeaseSlices slices(*connection, slicing_.rowsPerSlice);
        slices.setAfterSlice(slicing_.afterSlice);
        plan = planImport(slices, preview, shown, table, now, uuids_);
        if (!plan || !stage.fill(slices, std::move(plan->writes), uuids_)) {
            continue;
        }
        // Written before the transaction: a report that cannot be written stores nothing.
        reportPath = reports_.createReport(preview, plan->changedRows, language.get());
        // A log grown long is copied, or started again, before the transaction, not under it.
        connection->waitForCheckpoint();
        committed = connection->transaction([&](Transaction& tx) {
            // Something written after the last slice: the staged rows may be stale, judge again.
            if (!slices.unbroken(tx)) {
                return false;
            }
            stage.publish(tx, recorder_, now);
            logs_.create(tx, preview.type, preview.filePath, preview.fileName, plan->counts,
                         preview.duplicateMode, reportPath);
            return true;
        });
        if (!committed && reportPath) {
            QFile::remove(*reportPath);
            reportPath.reset();
        }
    }
    if (!committed) {
        connection->transaction([&](Transaction& tx) {
            LeaseSlices held(tx, slicing_.rowsPerSlice);  // on one hold: never broken
            plan = planImport(held, preview, shown, table, now, uuids_);
            reportPath = reports_.createReport(preview, plan->changedRows, language.get());
            stage.fill(held, std::move(plan->writes), uuids_);
            stage.publish(tx, recorder_, now);
            logs_.create(tx, preview.type, preview.filePath, preview.fileName, plan->counts,
                         preview.duplicateMode, reportPath);
        });
        committed = true;
    }
    othersWait.reset();
    const ImportLogCounts& counts = plan->counts;
    return ImportApplyResult{
        preview.type,   counts.total,  counts.success, counts.updated,
        counts.skipped, counts.failed, reportPath,     static_cast<int>(plan->changedRows.size())};
}

}  // namespace tobrin
