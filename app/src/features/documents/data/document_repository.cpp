#include "features/documents/data/document_repository.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/sync/deletions_made_here.h"
#include "core/time/clock.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/row_statements.h"
#include "features/documents/domain/default_signers.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/review_approval.h"
#include "features/sync/data/sync_blob_files.h"
#include "features/work_order/domain/work_order_date.h"

namespace tobrin {

// The child tables soft-deleted with their document, by document_id, in this order (photo annotations
// and photos follow, see remove()).
const QStringList& childTablesByDocument() {
    static const QStringList tables = {"defects",
                                       "inspection_stages",
                                       "work_order_operations",
                                       "work_order_cost_lines",
                                       "work_order_materials",
                                       "work_order_periods",
                                       "signatures"};
    return tables;
}

namespace {

// Soft-deletes the live rows of `table` whose `column` holds one of `values`, each with its change record.
void softDeleteChildren(Transaction& tx, const ChangeRecorder& recorder, const QString& table,
                        const QString& column, const QStringList& values, const QString& deletedAt) {
    if (values.isEmpty()) {
        return;
    }
    SqlParams params(values.begin(), values.end());
    const auto rows = tx.query(QStringLiteral("SELECT id FROM %1 WHERE %2 IN (%3) AND deleted_at IS NULL")
                                   .arg(DatabaseSchema::quoted(table), DatabaseSchema::quoted(column),
                                        rowsql::placeholders(values.size())),
                               params);
    for (const SqlRow& row : rows) {
        recorder.markDeleteAt(tx, table, row.text("id"), deletedAt);
    }
}

QStringList textColumn(const std::vector<SqlRow>& rows, const QString& column) {
    QStringList values;
    for (const SqlRow& row : rows) {
        if (const std::optional<QString> value = row.optionalText(column)) {
            values.append(*value);
        }
    }
    return values;
}

}  // namespace

DocumentRepository::DocumentRepository(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                                       UuidGenerator uuids)
    : database_(database),
      paths_(paths),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      recorder_(clock, uuids_) {}

std::optional<DocumentRecord> DocumentRepository::byId(const QString& id) const {
    const auto row = database_.instance()->queryOne(
        QStringLiteral("SELECT * FROM documents WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {id});
    if (!row) {
        return std::nullopt;
    }
    return DocumentRecord::fromMap(*row, paths_);
}

QList<DocumentRecord> DocumentRepository::list() const {
    // Rows are mapped while the statement steps, so a long history is never held twice in memory.
    return database_.instance()->withLease([&](SqlSession& session) {
        SqlStatement statement =
            session.prepare(QStringLiteral("SELECT * FROM documents WHERE deleted_at IS NULL ORDER BY updated_at DESC"));
        QList<DocumentRecord> records;
        while (statement.step()) {
            const SqlRow row = statement.row();
            try {
                records.append(DocumentRecord::fromMap(row, paths_));
            } catch (const FormatError& error) {
                qWarning().noquote() << "Skipping unreadable document" << row.value("id").toText() << ":"
                                     << error.message();
            }
        }
        return records;
    });
}

namespace {

// The ISO text of a stored timestamp as `LocalDateTime::toIsoString` writes it: the stored text itself
// when it already has that form (the common case, no formatting per row), otherwise parsed and written.
QString isoTimestamp(const QString& stored) {
    const LocalDateTime parsed = LocalDateTime::parse(stored);
    static constexpr char kPattern[] = "dddd-dd-ddTdd:dd:dd.ddd";
    if (stored.size() == qsizetype(sizeof(kPattern) - 1)) {
        bool canonical = true;
        for (qsizetype i = 0; i < stored.size() && canonical; ++i) {
            const QChar c = stored.at(i);
            canonical = kPattern[i] == 'd' ? c.unicode() >= '0' && c.unicode() <= '9' : c == QLatin1Char(kPattern[i]);
        }
        if (canonical) {
            return stored;
        }
    }
    return parsed.toIsoString();
}

}  // namespace

void DocumentRepository::readSummaryPages(
    int pageSize, const std::function<void(QList<DocumentSummary>& page)>& take) const {
    using Text = std::optional<QString>;
    // The text columns after the first nine, in this order.
    static const std::pair<const char*, Text DocumentSummary::*> texts[] = {
        {"company_id", &DocumentSummary::companyId},
        {"client_id", &DocumentSummary::clientId},
        {"work_order_customer_id", &DocumentSummary::workOrderCustomerId},
        {"equipment_id", &DocumentSummary::equipmentId},
        {"repair_object_type", &DocumentSummary::repairObjectType},
        {"repair_object_custom_type", &DocumentSummary::repairObjectCustomType},
        {"repair_object_name", &DocumentSummary::repairObjectName},
        {"repair_object_comment", &DocumentSummary::repairObjectComment},
        {"work_order_brand", &DocumentSummary::workOrderBrand},
        {"work_order_machine_type_model_article", &DocumentSummary::workOrderMachineTypeModelArticle},
        {"work_order_chassis_or_serial_number", &DocumentSummary::workOrderChassisOrSerialNumber},
        {"work_order_operating_hours", &DocumentSummary::workOrderOperatingHours},
        {"work_order_client_reported_issue", &DocumentSummary::workOrderClientReportedIssue},
        {"work_order_note", &DocumentSummary::workOrderNote},
        {"employee_name", &DocumentSummary::employeeName},
        {"employee_position", &DocumentSummary::employeePosition},
        {"responsible_person_name", &DocumentSummary::responsiblePersonName},
        {"responsible_person_position", &DocumentSummary::responsiblePersonPosition},
        {"agreement_status", &DocumentSummary::agreementStatus},
    };
    // Pages follow the rowid, which an update keeps: each row is read once, rows added meanwhile come in
    // a later page.
    static const QString sql = [] {
        QStringList columns{
            "rowid",      "id",         "document_type", "document_number", "status",
            "created_at", "updated_at", "pdf_path",      "is_pdf_outdated", provisionalNumberSql()};
        for (const auto& [name, member] : texts) {
            columns << QString::fromLatin1(name);
        }
        columns << QStringLiteral("updated_at_offset");
        return QStringLiteral(
                   "SELECT %1 FROM documents WHERE deleted_at IS NULL AND rowid > ? ORDER BY rowid LIMIT ?")
            .arg(columns.join(QStringLiteral(", ")));
    }();
    const int limit = std::max(1, pageSize);
    QList<DocumentSummary> page;
    page.reserve(limit);
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        int rows = 0;
        database_.instance()->withLease([&](SqlSession& session) {
            SqlStatement statement = session.prepare(sql);
            statement.bindAll({after, limit});
            while (statement.step()) {
                ++rows;
                after = statement.int64(0);
                try {
                    DocumentSummary record;
                    record.id = statement.text(1);
                    record.documentType = documentTypeFromStorage(statement.text(2));
                    record.documentNumber = statement.isNull(3) ? QString("") : statement.text(3);
                    record.status = documentStatusFromStorage(statement.text(4));
                    record.createdAt = isoTimestamp(statement.text(5));
                    record.updatedAt = isoTimestamp(statement.text(6));
                    record.pdfPath = paths_.resolveOrNull(statement.optionalText(7));
                    record.isPdfOutdated =
                        !statement.isNull(8) && statement.value(8).isInteger() && statement.int64(8) == 1;
                    record.numberProvisional = statement.value(9).isInteger() && statement.int64(9) == 1;
                    int column = 10;
                    for (const auto& [name, member] : texts) {
                        record.*member = statement.optionalText(column++);
                    }
                    if (const SqlValue offset = statement.value(column);
                        offset.isInteger() && offset.toInt64() >= -24 * 60 && offset.toInt64() <= 24 * 60) {
                        record.updatedAtOffset = static_cast<int>(offset.toInt64());
                    }
                    if (record.id.isEmpty()) {
                        throw FormatError(QStringLiteral("documents.id is empty"));
                    }
                    page.append(std::move(record));
                } catch (const AppError& error) {
                    qWarning().noquote()
                        << "Skipping unreadable document" << statement.text(1) << ":" << error.message();
                }
            }
        });
        if (!page.isEmpty()) {
            take(page);
            page.clear();
        }
        if (rows < limit) {
            return;
        }
    }
}

void DocumentRepository::requireWritableColumns(const RowMap& values) {
    static const QSet<QString> writable = [] {
        QSet<QString> columns(DocumentRecord::columns().begin(), DocumentRecord::columns().end());
        columns.remove(QStringLiteral("id"));
        return columns;
    }();
    for (const auto& [column, value] : values) {
        if (!writable.contains(column)) {
            throw ArgumentError(QStringLiteral("Not a writable document column: %1").arg(column.left(80)));
        }
    }
}

QString DocumentRepository::create(DocumentType type, const std::optional<QString>& companyId,
                                   const RowMap& extra, Signers signers) {
    requireWritableColumns(extra);
    const LocalDateTime now = clock_.now();
    const QString id = uuids_();

    DocumentRecord record;
    record.id = id;
    record.documentType = type;
    record.status = DocumentStatus::draft;
    record.language = QStringLiteral("ru");
    record.createdAt = now;
    record.updatedAt = now;
    record.companyId = companyId;
    if (type == DocumentType::workOrder) {
        // The creation day as the date picker writes it, so the field, the overview and the form read alike.
        record.workOrderRequestDate = formatWorkOrderDate(now.date());
    }

    database_.instance()->transaction([&](Transaction& tx) {
        // The counter is read and raised by the statement that hands out the number, inside the
        // transaction that inserts the document: two creations can never get the same number.
        // Never below a number this device already knows, its own or one the server gave (after a restore
        // of an older backup the counter may lag behind the documents that came back by sync).
        const QString stem = DocumentNumbering::format(type, now.year(), 0).chopped(6);
        const SqlValue highest = tx.queryValue(
            QStringLiteral("SELECT MAX(CAST(substr(number, ?1) AS INTEGER)) FROM ("
                           "SELECT document_number AS number FROM documents UNION ALL "
                           "SELECT server_document_number FROM documents) "
                           "WHERE substr(number, 1, ?2) = ?3 AND length(number) > ?2 "
                           "AND substr(number, ?1) NOT GLOB '*[^0-9]*'"),
            {stem.size() + 1, stem.size(), stem});
        const qint64 known = highest.isInteger() ? highest.toInt64() : 0;
        const qint64 counter =
            tx.queryValue(QStringLiteral("INSERT INTO document_counters (document_type, year, last_number, "
                                         "updated_at) VALUES (?1, ?2, ?4 + 1, ?3) "
                                         "ON CONFLICT (document_type, year) DO UPDATE SET "
                                         "last_number = MAX(last_number + 1, ?4 + 1), "
                                         "updated_at = excluded.updated_at "
                                         "RETURNING last_number"),
                          {storageText(type), now.year(), now.toIsoString(), known})
                .toInt64();
        record.documentNumber = DocumentNumbering::format(type, now.year(), counter);

        RowMap row = record.toMap(paths_);
        for (const auto& [column, value] : extra) {
            row.set(column, value);
        }
        rowsql::insert(tx, QStringLiteral("documents"), row);
        recorder_.markUpsert(tx, QStringLiteral("documents"), id);
        recorder_.stampDocumentTimes(tx, id);
        if (signers == Signers::defaultParties) {
            insertDefaultSigners(tx, DocumentRecord::fromMap(row.toSqlRow(), paths_), now);
        }
        // Made here, by the account signed in now (none without one): only such a draft is handed out again
        // (findReusableDraft). Those no longer untouched are forgotten.
        tx.execute(
            QStringLiteral("DELETE FROM drafts_made_here WHERE document_id NOT IN (SELECT id FROM documents "
                           "WHERE updated_at = created_at AND deleted_at IS NULL AND status = ?)"),
            {storageValue(DocumentStatus::draft)});
        tx.execute(
            QStringLiteral("INSERT OR REPLACE INTO drafts_made_here (document_id, user_id, created_at) "
                           "VALUES (?, (SELECT value FROM app_settings WHERE key = 'sync_user_id'), ?)"),
            {id, now.toIsoString()});
    });
    return id;
}

void DocumentRepository::insertDefaultSigners(Transaction& tx, const DocumentRecord& record,
                                              const LocalDateTime& now) const {
    // One millisecond apart, so the executor lists before the customer on every device that receives them.
    qint64 offset = 0;
    for (const DefaultSigner& party : defaultSignersOf(record)) {
        Signature signature;
        signature.id = uuids_();
        signature.documentId = record.id;
        signature.signatureType = party.party;
        signature.personName = party.name.value_or(QString(QLatin1String("")));
        signature.personPosition = party.position;
        signature.createdAt = now.addMicros(offset);
        signature.updatedAt = signature.createdAt;
        offset += 1000;
        rowsql::insert(tx, QStringLiteral("signatures"), signature.toMap(paths_));
        recorder_.markUpsert(tx, QStringLiteral("signatures"), signature.id);
    }
}

void DocumentRepository::fillEmptySigners(Transaction& tx, const QString& id, const SqlRow& before,
                                          const RowMap& changes) const {
    const DocumentType documentType =
        documentTypeFromStorage(before.textOr(QStringLiteral("document_type"), QString()));
    const auto text = [&](const QString& column) -> QString {
        const SqlValue value = changes.contains(column) ? changes.value(column) : before.value(column);
        return value.isText() ? value.toText().trimmed() : QString();
    };
    const std::array<DefaultSigner, 2> parties = defaultSignerColumns(documentType);
    if (std::none_of(parties.begin(), parties.end(), [&](const DefaultSigner& party) {
            return changes.contains(party.nameColumn) || changes.contains(party.positionColumn);
        })) {
        return;
    }
    const auto rows = tx.query(QStringLiteral("SELECT id, signature_type, person_name, person_position FROM "
                                              "signatures WHERE document_id = ? AND deleted_at IS NULL"),
                               {id});
    const QString now = clock_.now().toIsoString();
    for (const DefaultSigner& party : parties) {
        if (!changes.contains(party.nameColumn) && !changes.contains(party.positionColumn)) {
            continue;
        }
        const QString name = text(party.nameColumn);
        const QString position = text(party.positionColumn);
        if (name.isEmpty()) {
            continue;  // nothing to put on a row yet
        }
        for (const SqlRow& row : rows) {
            if (!isSignerOfSide(row.textOr(QStringLiteral("signature_type"), QString()), party.party)) {
                continue;
            }
            const QString storedName = row.textOr(QStringLiteral("person_name"), QString()).trimmed();
            const QString storedPosition = row.textOr(QStringLiteral("person_position"), QString()).trimmed();
            // What a row holds stays: an empty name takes the person (with their position where the row has
            // none); a row already naming this person only gets the position it lacks.
            std::optional<QString> newName;
            std::optional<QString> newPosition;
            if (storedName.isEmpty()) {
                newName = name;
            }
            if (storedPosition.isEmpty() && !position.isEmpty() && (storedName.isEmpty() || storedName == name)) {
                newPosition = position;
            }
            if (!newName && !newPosition) {
                continue;
            }
            const QString signatureId = row.text(QStringLiteral("id"));
            tx.execute(QStringLiteral("UPDATE signatures SET person_name = COALESCE(?, person_name), "
                                      "person_position = COALESCE(?, person_position), updated_at = ? WHERE id = ?"),
                       {newName ? SqlValue(*newName) : SqlValue(), newPosition ? SqlValue(*newPosition) : SqlValue(),
                        now, signatureId});
            recorder_.markUpsert(tx, QStringLiteral("signatures"), signatureId);
        }
    }
}

std::optional<QString> DocumentRepository::findReusableDraft(DocumentType type) const {
    // Only a draft made on this device by the account signed in now: one received from the server or from
    // another device is someone's document (a colleague's, or the same person's on another computer), and
    // what is typed into it belongs there.
    const SqlValue id = database_.instance()->queryValue(
        QStringLiteral("SELECT d.id FROM documents d JOIN drafts_made_here m ON m.document_id = d.id "
                       "WHERE d.document_type = ? AND d.status = ? AND d.updated_at = d.created_at "
                       "AND d.deleted_at IS NULL AND d.is_demo = 0 "
                       "AND m.user_id IS (SELECT value FROM app_settings WHERE key = 'sync_user_id') "
                       "ORDER BY d.created_at DESC LIMIT 1"),
        {storageText(type), storageValue(DocumentStatus::draft)});
    if (id.isNull()) {
        return std::nullopt;
    }
    return id.toText();
}

DocumentMutationResult DocumentRepository::mutationFor(DocumentStatus status, bool hasPdfGenerationTime) {
    if (status == DocumentStatus::pdfGenerated || status == DocumentStatus::changedAfterPdfGeneration ||
        hasPdfGenerationTime) {
        return DocumentMutationResult::changedAfterPdf();
    }
    return DocumentMutationResult::none();
}

namespace {

bool blank(const SqlValue& value) {
    return value.isNull() || (value.isText() && value.toText().isEmpty());
}

// True when the stored row already holds every given value; a stored NULL and an empty text are the
// same to the person who edits the field.
bool holdsAll(const SqlRow& stored, const RowMap& values) {
    return std::all_of(values.begin(), values.end(), [&](const RowMap::Entry& entry) {
        const SqlValue current = stored.value(entry.first);
        return current == entry.second || (blank(current) && blank(entry.second));
    });
}

}  // namespace

bool DocumentRepository::autosave(const QString& id, const RowMap& changes) {
    requireWritableColumns(changes);
    return write(id, [&changes](const SqlRow&) { return changes; }, true, true);
}

bool DocumentRepository::autosaveFrom(const QString& id, const ChangesFor& changesFor) {
    return write(
        id,
        [&changesFor](const SqlRow& current) {
            RowMap changes = changesFor ? changesFor(current) : RowMap();
            requireWritableColumns(changes);
            return changes;
        },
        true, true);
}

bool DocumentRepository::write(const QString& id, const ChangesFor& changesFor, bool outdatePdf,
                               bool onlyWhenChanged) {
    return database_.instance()->transaction([&](Transaction& tx) {
        // Read inside the writing transaction, so the decision sees the row it changes.
        const auto current = tx.queryOne(
            QStringLiteral("SELECT * FROM documents WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {id});
        if (!current) {
            return false;  // a deleted or unknown document stays as it is
        }
        const RowMap changes = changesFor ? changesFor(*current) : RowMap();
        if (onlyWhenChanged && holdsAll(*current, changes)) {
            return true;  // nothing differs: the document keeps its time, its status and its PDF
        }
        RowMap values = changes;
        if (outdatePdf) {
            const DocumentMutationResult mutation =
                mutationFor(documentStatusFromStorage(current->textOr("status", QString())),
                            !current->isNull("pdf_generated_at"));
            if (mutation.status) {
                values.set(QStringLiteral("status"), storageValue(*mutation.status));
            }
            if (mutation.isPdfOutdated) {
                values.set(QStringLiteral("is_pdf_outdated"), *mutation.isPdfOutdated);
            }
            // The review approved what the document said then: a change of what it says (a child row's
            // change arrives as a touch, without columns) takes the approval away, so the document can be
            // sent again and no later PDF prints an approval of text the approver never saw. A choice in
            // the agreement block is no such change.
            const bool onlyAgreement =
                !changes.isEmpty() &&
                std::all_of(changes.begin(), changes.end(),
                            [](const RowMap::Entry& entry) { return isAgreementColumn(entry.first); });
            if (!onlyAgreement && isReviewApproval(current->textOr("agreement_status", QString()))) {
                // The approval's comment was said of the approval: it goes with it.
                values.set(QStringLiteral("agreement_status"), SqlValue());
                if (!changes.contains(QStringLiteral("agreement_comment"))) {
                    values.set(QStringLiteral("agreement_comment"), SqlValue());
                }
            }
        }
        // Strictly later than the creation time, so an edited draft never counts as untouched, even when
        // the clock has not moved since the creation.
        LocalDateTime updatedAt = clock_.now();
        if (const auto createdAt = LocalDateTime::tryParse(current->textOr("created_at", QString()))) {
            updatedAt = std::max(updatedAt, createdAt->addMicros(1));
        }
        values.set(QStringLiteral("updated_at"), updatedAt.toIsoString());

        rowsql::updateById(tx, QStringLiteral("documents"), values, id, QStringLiteral("AND deleted_at IS NULL"));
        recorder_.markUpsert(tx, QStringLiteral("documents"), id);
        recorder_.stampDocumentTimes(tx, id);
        fillEmptySigners(tx, id, *current, changes);
        return true;
    });
}

void DocumentRepository::remove(const QString& id) {
    const QStringList storedPaths = database_.instance()->transaction([&](Transaction& tx) {
        QStringList paths;
        if (const auto pdfPath = tx.queryValue(
                QStringLiteral("SELECT pdf_path FROM documents WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {id});
            !pdfPath.isNull()) {
            paths.append(pdfPath.toText());
        }
        const QStringList photoIds =
            textColumn(tx.query(QStringLiteral("SELECT id FROM document_photos WHERE document_id = ?"), {id}),
                       QStringLiteral("id"));
        paths += textColumn(
            tx.query(QStringLiteral("SELECT signature_image_path FROM signatures WHERE document_id = ?"), {id}),
            QStringLiteral("signature_image_path"));
        paths += textColumn(tx.query(QStringLiteral("SELECT file_path FROM generated_files WHERE document_id = ?"), {id}),
                            QStringLiteral("file_path"));

        // The rows the deletion takes carry the document's own deletion time: that marks them as deleted
        // with it (and only them come back should the deletion be undone).
        const QString deletedAt = clock_.now().toIsoString();
        for (const QString& table : childTablesByDocument()) {
            softDeleteChildren(tx, recorder_, table, QStringLiteral("document_id"), {id}, deletedAt);
        }
        softDeleteChildren(tx, recorder_, QStringLiteral("photo_annotations"), QStringLiteral("photo_id"),
                           photoIds, deletedAt);
        softDeleteChildren(tx, recorder_, QStringLiteral("document_photos"), QStringLiteral("document_id"),
                           {id}, deletedAt);
        softDeleteChildren(tx, recorder_, QStringLiteral("generated_files"), QStringLiteral("document_id"),
                           {id}, deletedAt);
        recorder_.markDeleteAt(tx, QStringLiteral("documents"), id, deletedAt);
        DeletionsMadeHere::record(tx, QStringLiteral("documents"), id, deletedAt);
        return paths;
    });
    removeDocumentFiles(database_, paths_, id, storedPaths);
}

bool removeDocumentFiles(AppDatabase& database, const AppPaths& paths, const QString& id,
                         const QStringList& storedPaths) {
    // Files and folders are removed only below the document's own folders inside the documents
    // directory, never through a symbolic link; an id that cannot be a folder name removes nothing.
    const DocumentFolders folders(paths, id);
    if (folders.all().isEmpty()) {
        qWarning().noquote() << "Not removing files of a document whose id is not a safe folder name";
        return true;
    }
    const FileLocator locator(paths);
    bool removed = true;
    for (const QString& stored : storedPaths) {
        if (stored.isEmpty()) {
            continue;
        }
        const QString path = AppPaths::normalize(paths.resolve(stored));
        if (locator.isBlobFile(path)) {
            removeBlobFileIfUnused(database, paths, stored);  // a received file other rows may share
        } else {
            removed = folders.removeFile(path) && removed;  // what cannot go stays
        }
    }
    folders.removeAll();
    for (const QString& folder : folders.all()) {
        removed = !QFileInfo::exists(folder) && removed;
    }
    return removed;
}

}  // namespace tobrin
