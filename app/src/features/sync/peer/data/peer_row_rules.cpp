#include <QUuid>

#include "features/sync/peer/data/peer_repository.h"

#include "core/database/app_database.h"
#include "core/sync/sync_table_lists.h"
#include "core/time/clock.h"
#include "core/time/local_date_time.h"
#include "features/sync/application/rows_deleted_with_document.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/domain/row_merge.h"
#include "features/sync/domain/synced_tables.h"
#include "features/sync/peer/domain/peer_typed_columns.h"

// The checks every row from another device passes before it is merged and written: the server's rules for
// the writer's role (role_rules), a deletion time that is a time, and the author a document row keeps.

namespace tobrin {

namespace {

std::optional<QString> heldText(const SqlRow& row, const QString& column) {
    if (!row.has(column)) {
        return std::nullopt;
    }
    const SqlValue& value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.isText() ? std::get<QString>(value.storage()) : value.toText();
}

std::optional<QString> jsonText(const Json& data, const char* key) {
    const auto found = data.find(key);
    return found != data.end() && found->is_string() ? std::optional<QString>(QString::fromStdString(found->get<std::string>()))
                                                      : std::nullopt;
}

// Whose a row of a document is, as held here.
struct HeldOwner {
    bool held = false;             // the row is held here
    std::optional<QString> owner;  // the author of its document; its own author when it has no document
};

// A document is its author's; any other row of a document is the document's author's, whoever added it
// (as the server judges it), found through the row's parent (a photo's marks through their photo). A row
// without its document is its own author's. The parent links are fixed and lead to documents in a step
// or two.
HeldOwner heldOwnerOf(Transaction& transaction, const QString& table, const QString& id) {
    const SyncParentLink* parent = syncParentLinkOf(table);
    const std::optional<SqlRow> row = transaction.queryOne(
        QStringLiteral("SELECT created_by_user_id%1 FROM %2 WHERE id = ? LIMIT 1")
            .arg(parent ? QStringLiteral(", %1 AS parent_id").arg(quotedColumn(parent->column)) : QString(),
                 quotedSyncedTable(table)),
        {id});
    if (!row) {
        return {};
    }
    const std::optional<QString> parentId =
        parent ? heldText(*row, QStringLiteral("parent_id")) : std::nullopt;
    if (!parentId) {
        return HeldOwner{true, heldText(*row, QStringLiteral("created_by_user_id"))};
    }
    HeldOwner owner = heldOwnerOf(transaction, parent->table, *parentId);
    owner.held = true;
    return owner;
}

// The columns that name a row of another table (besides a row's parent): a client, a company, a piece of
// equipment, an employee, a responsible person, a part, the document a document was made from.
struct Reference {
    const char* table;
    const char* column;
    const char* target;
};
constexpr Reference kReferences[] = {
    {"documents", "company_id", "companies"},
    {"documents", "client_id", "clients"},
    {"documents", "equipment_id", "equipment"},
    {"documents", "work_order_customer_id", "clients"},
    {"documents", "work_order_owner_id", "clients"},
    {"documents", "work_order_service_mechanic_id", "employees"},
    {"documents", "responsible_id", "responsibles"},
    {"documents", "employee_id", "employees"},
    {"documents", "parent_document_id", "documents"},
    {"equipment", "client_id", "clients"},
    {"employees", "company_id", "companies"},
    {"responsibles", "client_id", "clients"},
    {"work_order_materials", "part_id", "parts"},
};

// The first column of `row` that names a row held here of another organisation than the scope's (a row
// of no organisation yet counts as this device's own); none when every one names a row of the scope's,
// none at all or one not held here.
std::optional<QString> referenceOutsideScope(Transaction& transaction, const PeerRow& row, const PeerScope& scope) {
    for (const Reference& reference : kReferences) {
        if (row.table != QLatin1String(reference.table)) {
            continue;
        }
        const auto value = row.data.find(reference.column);
        if (value == row.data.end() || !value->is_string() || value->get<std::string>().empty()) {
            continue;
        }
        const std::optional<SqlRow> held = transaction.queryOne(
            QStringLiteral("SELECT org_id FROM %1 WHERE id = ? LIMIT 1").arg(quotedSyncedTable(QLatin1String(reference.target))),
            {QString::fromStdString(value->get<std::string>())});
        if (!held) {
            continue;
        }
        const std::optional<QString> org = heldText(*held, QStringLiteral("org_id"));
        if (org && !org->isEmpty() && *org != QLatin1String("local-default") && org != scope.orgId) {
            return QString::fromLatin1(reference.column);
        }
    }
    return std::nullopt;
}

// The first column of a photo that names a defect or a stage held here of another document than the
// photo's own (another organisation's among them); none when each names one of the photo's document, none
// at all or one not held here.
std::optional<QString> referenceToAnotherDocument(Transaction& transaction, const PeerRow& row) {
    if (row.table != QLatin1String("document_photos")) {
        return std::nullopt;
    }
    const std::optional<QString> document = jsonText(row.data, "document_id");
    for (const auto& [column, target] : {std::pair{"defect_id", "defects"}, std::pair{"inspection_stage_id", "inspection_stages"}}) {
        const auto value = row.data.find(column);
        if (value == row.data.end() || value->is_null()) {
            continue;
        }
        if (!value->is_string()) {
            return QString::fromLatin1(column);
        }
        if (value->get<std::string>().empty()) {
            continue;
        }
        const std::optional<SqlRow> held = transaction.queryOne(
            QStringLiteral("SELECT document_id FROM %1 WHERE id = ? LIMIT 1").arg(quotedSyncedTable(QLatin1String(target))),
            {QString::fromStdString(value->get<std::string>())});
        if (held && heldText(*held, QStringLiteral("document_id")) != document) {
            return QString::fromLatin1(column);
        }
    }
    return std::nullopt;
}

}  // namespace

bool PeerRepository::isKnownAuthor(Transaction& transaction, const QString& account, const PeerScope& scope) {
    if (account.isEmpty()) {
        return false;
    }
    if (account == scope.writer || account == scope.author) {
        return true;  // the writer, or the one author whose documents pass here (a user of one of the two)
    }
    return transaction.queryOne(QStringLiteral("SELECT 1 FROM employees WHERE account_user_id = ? AND deleted_at IS NULL "
                                               "UNION ALL SELECT 1 FROM documents WHERE created_by_user_id = ? LIMIT 1"),
                                {account, account})
        .has_value();
}

bool PeerRepository::admitRow(Transaction& transaction, const PeerRow& row, const PeerScope& scope,
                              const std::optional<SqlRow>& held, std::optional<QString>& author, SyncNotes& notes) {
    const std::string table = row.table.toStdString();
    // A deletion is a time: "", 1, true or any other text would hide the row as deleted.
    const auto deletedAt = row.data.find("deleted_at");
    const bool deleted = deletedAt != row.data.end() && !deletedAt->is_null();
    if (deleted && (!deletedAt->is_string() ||
                    !LocalDateTime::tryParse(QString::fromStdString(deletedAt->get<std::string>())))) {
        notes.add(QStringLiteral("Peer sync: %1 %2 was refused (its deletion time is not a time)").arg(row.table, row.id));
        return false;
    }
    const bool documentRow = sync_tables::isDocumentFamilyTable(table);
    const std::optional<QString> heldAuthor =
        held && documentRow ? heldText(*held, QStringLiteral("created_by_user_id")) : std::nullopt;
    const bool heldLive = held && heldText(*held, QStringLiteral("deleted_at")).value_or(QString()).isEmpty();
    const auto isWriter = [&](const std::optional<QString>& account) {
        return account && !scope.writer.isEmpty() && *account == scope.writer;
    };
    // The writer's own: a held row they wrote, or one of a document of theirs (looked up only when it
    // counts).
    const bool ownRow =
        isWriter(heldAuthor) || (held && documentRow && row.table != QLatin1String("documents") &&
                                 !role_rules::seesAllDocuments(scope.writerRole) &&
                                 isWriter(heldOwnerOf(transaction, row.table, row.id).owner));
    const role_rules::Verdict verdict =
        role_rules::decide({scope.writerRole, table, held.has_value(), ownRow, deleted && heldLive});
    if (verdict != role_rules::Verdict::write) {
        notes.add(QStringLiteral("Peer sync: %1 %2 was refused (the other device's user may not %3 it)")
                      .arg(row.table, row.id, deleted ? QStringLiteral("delete") : QStringLiteral("change")));
        return false;
    }
    if (const std::optional<QString> elsewhere = referenceOutsideScope(transaction, row, scope)) {
        notes.add(QStringLiteral("Peer sync: %1 %2 was refused (its %3 names a row of another organisation)")
                      .arg(row.table, row.id, *elsewhere));
        return false;
    }
    if (const std::optional<QString> elsewhere = referenceToAnotherDocument(transaction, row)) {
        notes.add(QStringLiteral("Peer sync: %1 %2 was refused (its %3 names a row of another document)")
                      .arg(row.table, row.id, *elsewhere));
        return false;
    }
    if (!documentRow) {
        return true;
    }
    if (heldAuthor && !heldAuthor->isEmpty()) {
        author = heldAuthor;  // a held row keeps its author, whatever a device writes into the column
    } else {
        const std::optional<QString> named = jsonText(row.data, "created_by_user_id");
        const bool keepsNamed =
            named && !named->isEmpty() &&
            (*named == scope.writer || scope.writer.isEmpty() ||
             role_rules::keepsNamedAuthor(scope.writerRole, isKnownAuthor(transaction, *named, scope)));
        author = keepsNamed ? named : (scope.writer.isEmpty() ? std::nullopt : std::optional<QString>(scope.writer));
    }
    // Only documents both users may see pass between the two devices: a document and a row without its
    // document by their author, any other row of a document by the document's author as held here. A row
    // whose parent is not here yet waits for it (the parent check refuses it until then).
    if (scope.ownDocumentsOnly) {
        std::optional<QString> owner = author;
        const SyncParentLink* parent = syncParentLinkOf(row.table);
        const auto parentId = parent ? row.data.find(parent->column.toStdString()) : row.data.end();
        if (parentId != row.data.end() && !parentId->is_null()) {
            const HeldOwner parentOwner =
                parentId->is_string() ? heldOwnerOf(transaction, parent->table,
                                                    QString::fromStdString(parentId->get<std::string>()))
                                      : HeldOwner{};
            if (!parentOwner.held) {
                return true;
            }
            owner = parentOwner.owner;
        }
        if (!scope.author || owner != scope.author) {
            notes.add(
                QStringLiteral("Peer sync: %1 %2 of another author was refused").arg(row.table, row.id));
            return false;
        }
    }
    return true;
}

}  // namespace tobrin

namespace tobrin {

namespace {

const QString kUnconfirmedLossesKey = QStringLiteral("peer_unconfirmed_losses");
// The bucket of changed places (it replaced a count of documents changed wholesale, kept under its own
// key so that an old count is never read as places).
const QString kUnconfirmedReplacementsKey = QStringLiteral("peer_unconfirmed_places");
const QString kOwnDeviceKey = QStringLiteral("peer_device_id");
const QString kPairUsualPrefix = QStringLiteral("peer_pair_usual:");

// Rows from another device looked at per transaction while counting what they would take.
constexpr size_t kRowsPerScan = 250;

bool isBlank(const SqlValue& value) {
    return value.isNull() || value.toText().trimmed().isEmpty();
}

// A change of these is never part of ordinary work on a document's text: its file, its number, its
// status.
bool isWholesaleColumn(const QString& table, const QString& column) {
    if (column == QLatin1String("content_hash")) {
        return true;
    }
    return table == QLatin1String("documents") &&
           (column == QLatin1String("document_number") || column == QLatin1String("server_document_number") ||
            column == QLatin1String("status"));
}

}  // namespace

PeerRepository::LossScan PeerRepository::scanLosses(const std::vector<PeerRow>& rows,
                                                    const PeerScope& scope) {
    // Each row is decided as the writer decides it (decideRow), in the writer's order: what would be
    // written over a row held here is what counts, whatever its time or its base. The notes the decisions
    // make (the documents whose deletion gives way here among them) are kept for this scan only.
    const std::vector<PeerRow> ordered =
        orderedByDependency(rows, [](const PeerRow& row) { return row.table; });
    LossScan scan;
    QSet<QString> newDocuments;
    SyncNotes notes;
    MergeNotes merges;
    auto db = database_.instance();
    for (size_t start = 0; start < ordered.size(); start += kRowsPerScan) {
        const size_t end = std::min(ordered.size(), start + kRowsPerScan);
        db->transaction([&](Transaction& transaction) {
            StatementCache statements(transaction);
            for (size_t i = start; i < end; ++i) {
                const PeerRow& row = ordered[i];
                if (!isSyncedTable(row.table)) {
                    continue;
                }
                if (row.table == QLatin1String("documents") && !newDocuments.contains(row.id) &&
                    !transaction.queryOne(
                        QStringLiteral("SELECT 1 AS found FROM documents WHERE id = ? LIMIT 1"), {row.id})) {
                    newDocuments.insert(row.id);
                    scan.newDocuments.append(row.id);
                }
                const RowDecision decision = decideRow(transaction, statements, row, scope, notes, merges);
                if (decision.write && decision.before) {
                    countLosses(statements, row, decision, scan);
                } else if (decision.write && row.table != QLatin1String("documents")) {
                    // A row new here, added to a document held here, changes that document as much as a
                    // changed row would, whichever device made the document or brought it here.
                    const std::optional<QString> document = documentOfRow(statements, row.table, decision.values);
                    if (document && !newDocuments.contains(*document) &&
                        transaction.queryOne(QStringLiteral("SELECT 1 AS found FROM documents WHERE id = ? LIMIT 1"),
                                             {*document})) {
                        scan.changedIn.insert(*document);
                        if (row.table != QLatin1String("generated_files")) {
                            scan.addedTo.insert(*document);
                        }
                    }
                }
            }
        });
    }
    return scan;
}

void PeerRepository::countLosses(StatementCache& statements, const PeerRow& row, const RowDecision& decision,
                                 LossScan& scan) {
    const RowImage& before = *decision.before;
    const auto written = [&](const QString& column) -> std::optional<SqlValue> {
        for (const auto& [name, value] : decision.values) {
            if (name == column) {
                return value;
            }
        }
        return std::nullopt;
    };
    const QString deletedAt = QStringLiteral("deleted_at");
    const std::optional<SqlValue> deletion = written(deletedAt);
    // Any other change of what the held row holds counts, one rule for every column: brought back from a
    // deletion, a file replaced (its content hash), a reference, a status, a number, a language, typed
    // text. Only the columns that say where and when a row was written do not.
    bool changed = !isBlank(before.value(deletedAt)) && deletion && isBlank(*deletion);
    bool wholesale = changed;
    std::optional<QString> document;
    const auto documentOf = [&]() -> const QString& {
        if (!document) {
            LocalRowValues keys{{QStringLiteral("id"), row.id}};
            for (const QString& parent : {QStringLiteral("document_id"), QStringLiteral("photo_id")}) {
                if (before.contains(parent)) {
                    keys.emplace_back(parent, before.value(parent));
                }
            }
            document = documentOfRow(statements, row.table, keys).value_or(QString());
        }
        return *document;
    };
    // Where the change lands: its document, or the row itself outside any document.
    const auto place = [&] {
        return documentOf().isEmpty() ? row.table + QLatin1Char('|') + row.id : documentOf();
    };
    if (isBlank(before.value(deletedAt)) && deletion && !isBlank(*deletion)) {
        ++scan.losses;  // a live row deleted (a document or a row of one alike)
        scan.lostIn.insert(place());
        return;
    }
    bool emptied = false;
    for (const auto& [column, after] : decision.values) {
        if (column == deletedAt || isBookkeepingColumn(column)) {
            continue;
        }
        const PersonEntry entry = personEntryOf(row.table, column);
        const SqlValue held = before.value(column);
        if (entry != PersonEntry::none && !isBlank(held) && isBlank(after)) {
            ++scan.losses;  // what a person entered, emptied
            emptied = true;
            continue;
        }
        if (sameStoredValue(held, after) || (isBlank(held) && isBlank(after))) {
            continue;
        }
        changed = true;
        if (isWholesaleColumn(row.table, column)) {
            wholesale = true;
            if (column == QLatin1String("content_hash") && !isBlank(held) &&
                (row.table == QLatin1String("document_photos") || row.table == QLatin1String("signatures"))) {
                ++scan.filesReplaced;
            }
        }
        // Typed text replaced by any other value is named (a number or a yes/no as much as other text).
        if (entry == PersonEntry::typed && !isBlank(held) && after.toText() != held.toText()) {
            SyncLostField field;
            field.table = row.table;
            field.id = row.id;
            field.column = column;
            field.documentId = documentOf();
            scan.replacing.emplace_back(std::move(field), after.toText());
        }
    }
    if (emptied) {
        scan.lostIn.insert(place());
    }
    if (changed) {
        const QString where = place();
        scan.changedIn.insert(where);
        if (wholesale) {
            scan.wholesaleIn.insert(where);
        }
    }
}

std::vector<SyncLostField> PeerRepository::replacedNow(const LossScan& scan) {
    auto db = database_.instance();
    std::vector<SyncLostField> written;
    QHash<QString, QString> numbers;
    for (const auto& [field, after] : scan.replacing) {
        const std::optional<SqlRow> now =
            db->queryOne(QStringLiteral("SELECT %1 AS value FROM %2 WHERE id = ? LIMIT 1")
                             .arg(quotedColumn(field.column), quotedSyncedTable(field.table)),
                         {field.id});
        if (!now || now->value(QStringLiteral("value")).isNull() ||
            now->value(QStringLiteral("value")).toText() != after) {
            continue;
        }
        SyncLostField named = field;
        if (!named.documentId.isEmpty()) {
            if (!numbers.contains(named.documentId)) {
                const std::optional<SqlRow> document =
                    db->queryOne(QStringLiteral("SELECT document_number FROM documents WHERE id = ? LIMIT 1"),
                                 {named.documentId});
                numbers.insert(named.documentId,
                               document && !document->value(QStringLiteral("document_number")).isNull()
                                   ? document->value(QStringLiteral("document_number")).toText()
                                   : QString());
            }
            named.documentNumber = numbers.value(named.documentId);
        }
        written.push_back(std::move(named));
    }
    return written;
}

QStringList PeerRepository::documentsNotHere(const std::vector<PeerRow>& rows) {
    auto db = database_.instance();
    QStringList missing;
    for (const PeerRow& row : rows) {
        if (row.table == QLatin1String("documents") && !missing.contains(row.id) &&
            !db->queryOne(QStringLiteral("SELECT 1 AS found FROM documents WHERE id = ? LIMIT 1"),
                          {row.id})) {
            missing.append(row.id);
        }
    }
    return missing;
}

void PeerRepository::noteReceivedDocuments(const QStringList& documents) {
    if (documents.isEmpty()) {
        return;
    }
    const QString now = clock_.now().toIsoString();
    database_.instance()->transaction([&](Transaction& transaction) {
        for (const QString& id : documents) {
            transaction.execute(
                QStringLiteral("INSERT OR IGNORE INTO peer_received_documents (document_id, received_at) "
                               "SELECT id, ? FROM documents WHERE id = ?"),
                {now, id});
        }
    });
}

int PeerRepository::guardBaseDocuments() {
    return static_cast<int>(
        database_.instance()
            ->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL AND "
                                        "id NOT IN (SELECT document_id FROM peer_received_documents)"))
            .toInt64());
}

namespace {

int storedCount(DatabaseConnection& db, const QString& key) {
    const std::optional<SqlRow> row =
        db.queryOne(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
    bool ok = false;
    const int count = row ? row->value(QStringLiteral("value")).toText().toInt(&ok) : 0;
    return ok && count > 0 ? count : 0;
}

void storeCount(DatabaseConnection& db, const QString& key, int count, const QString& now) {
    db.execute(QStringLiteral(
                   "INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
               {key, QString::number(std::max(0, count)), now});
}

}  // namespace

int PeerRepository::unconfirmedLosses() {
    return storedCount(*database_.instance(), kUnconfirmedLossesKey);
}

void PeerRepository::setUnconfirmedLosses(int losses) {
    storeCount(*database_.instance(), kUnconfirmedLossesKey, losses, clock_.now().toIsoString());
}

int PeerRepository::unconfirmedReplacements() {
    return storedCount(*database_.instance(), kUnconfirmedReplacementsKey);
}

void PeerRepository::setUnconfirmedReplacements(int places) {
    storeCount(*database_.instance(), kUnconfirmedReplacementsKey, places, clock_.now().toIsoString());
}

int PeerRepository::liveDocumentCount() {
    return static_cast<int>(
        database_.instance()->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL")).toInt64());
}

QString PeerRepository::ownDeviceId() {
    auto db = database_.instance();
    QString id;
    db->transaction([&](Transaction& transaction) {
        const std::optional<SqlRow> row =
            transaction.queryOne(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kOwnDeviceKey});
        id = row ? peerSafeDeviceId(row->value(QStringLiteral("value")).toText()) : QString();
        if (id.isEmpty()) {
            id = peerSafeDeviceId(uuids_());
            if (id.isEmpty()) {
                id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            }
            transaction.execute(
                QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
                {kOwnDeviceKey, id, clock_.now().toIsoString()});
        }
    });
    return id;
}

PeerPairUsual PeerRepository::pairUsual(const QString& device) {
    const QString safe = peerSafeDeviceId(device);
    if (safe.isEmpty()) {
        return PeerPairUsual{};
    }
    const std::optional<SqlRow> row = database_.instance()->queryOne(
        QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kPairUsualPrefix + safe});
    return row ? PeerPairUsual::fromText(row->value(QStringLiteral("value")).toText()) : PeerPairUsual{};
}

void PeerRepository::setPairUsual(const QString& device, const PeerPairUsual& usual) {
    const QString safe = peerSafeDeviceId(device);
    if (safe.isEmpty()) {
        return;
    }
    database_.instance()->execute(
        QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
        {kPairUsualPrefix + safe, usual.toText(), clock_.now().toIsoString()});
}

}  // namespace tobrin
