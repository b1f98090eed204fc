#include "features/sync/application/device_owner.h"

#include "features/sync/application/sync_row_base.h"

#include <QSet>

#include <algorithm>

#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/sync/deletions_made_here.h"
#include "core/sync/sync_table_lists.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/sync/application/sync_apply_service.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

QString placeholders(qsizetype count) {
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        marks.append(QStringLiteral("?"));
    }
    return marks.join(QLatin1Char(','));
}

SqlParams documentTableParams() {
    SqlParams params;
    for (const QString& table : documentTables()) {
        params.push_back(table);
    }
    return params;
}

// The rows whose changes wait to be sent, counted one way wherever the device tells a number: the outbox
// entries (one per changed row) of an account's unsent work (unsentWorkCondition).
int waitingRows(SqlSession& session) {
    const SqlValue waiting =
        session.queryValue(QStringLiteral("SELECT COUNT(*) AS n FROM sync_outbox WHERE ") + unsentWorkCondition());
    return waiting.isNull() ? 0 : static_cast<int>(waiting.toInt64());
}

// The rows of the organisation's own tables that wait (a company profile of no organisation aside): what
// keeps another organisation of the same account out.
int organisationRowsWaiting(SqlSession& session) {
    const QStringList tables = organisationTables();
    const SqlValue waiting =
        session.queryValue(QStringLiteral("SELECT COUNT(*) AS n FROM sync_outbox WHERE entity_table IN (") +
                               placeholders(tables.size()) + QLatin1Char(')'),
                           SqlParams(tables.begin(), tables.end()));
    return waiting.isNull() ? 0 : static_cast<int>(waiting.toInt64());
}

const QString kOwnerOrgKey = QStringLiteral("device_owner_org");
// The account whose unsent rows wait on this device while another account's sign-in has not yet taken its
// organisation over.
const QString kWorkOwnerKey = QStringLiteral("device_unsent_work_account");

// The documents a waiting row belongs to (a row written since a change of account began: the change found
// none waiting, or it waited for them to be set aside): as a subquery, never NULL.
QString documentsOfWaitingRows() {
    QStringList parts;
    parts.append(QStringLiteral("SELECT entity_id FROM sync_outbox WHERE entity_table = 'documents'"));
    for (const QString& table : documentTables()) {
        if (table == QLatin1String("documents")) {
            continue;
        }
        if (table == QLatin1String("photo_annotations")) {
            parts.append(QStringLiteral(
                "SELECT p.document_id FROM sync_outbox o JOIN photo_annotations a ON a.id = o.entity_id JOIN "
                "document_photos p ON p.id = a.photo_id WHERE o.entity_table = 'photo_annotations' AND "
                "p.document_id IS NOT NULL"));
            continue;
        }
        parts.append(QStringLiteral("SELECT t.document_id FROM sync_outbox o JOIN %1 t ON t.id = o.entity_id WHERE "
                                    "o.entity_table = '%2' AND t.document_id IS NOT NULL")
                         .arg(quotedSyncedTable(table), table));
    }
    return QLatin1Char('(') + parts.join(QStringLiteral(" UNION ")) + QLatin1Char(')');
}

// The condition under which a row of `table` may leave at a change of account: it has no waiting change
// itself and, in a document's tables, its document has no waiting row (`written`, documentsOfWaitingRows):
// a document written since the change began stays whole.
QString notWaiting(const QString& table, const QString& written) {
    const QString quoted = quotedSyncedTable(table);
    QString condition = QStringLiteral("NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE o.entity_table = '%1' AND "
                                       "o.entity_id = %2.id)")
                            .arg(table, quoted);
    if (!documentTables().contains(table)) {
        return condition;
    }
    const QString document = table == QLatin1String("documents") ? QStringLiteral("id")
                             : table == QLatin1String("photo_annotations")
                                 ? QStringLiteral("COALESCE((SELECT p.document_id FROM document_photos p WHERE "
                                                  "p.id = photo_annotations.photo_id), '')")
                                 : QStringLiteral("COALESCE(document_id, '')");
    return condition + QStringLiteral(" AND %1 NOT IN %2").arg(document, written);
}

// Whether an outbox entry meeting `condition` (over sync_outbox) waits to be sent.
bool anyWaiting(DatabaseConnection& connection, const QString& condition, const SqlParams& params = {}) {
    return connection.queryValue(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE %1)").arg(condition),
                                 params)
               .toInt64() != 0;
}

// Runs `remove` (one statement that removes a few rows of a table, 0 when none is left) in short
// transactions until it removes nothing: each ends as soon as another thread waits for the database or it
// has held it for a slice's time. Returns the rows removed.
int removeInSlices(DatabaseConnection& connection, const QString& remove) {
    int removed = 0;
    bool more = true;
    while (more) {
        connection.waitForCheckpoint();  // a log grown long is copied before it grows more
        connection.transaction([&](Transaction& transaction) {
            do {
                const int count = transaction.execute(remove);
                removed += count;
                more = count > 0;
            } while (more && !connection.sliceDue());
        });
    }
    return removed;
}

// A change of organisation under way: the organisation it gives the device to. While it stands, the rows
// of the previous organisation go in slices; the change is finished before anything else is decided.
const QString kOrgClaimKey = QStringLiteral("device_owner_org_claim");
// Set with the mark when what waits is the new owner's own work, which goes to the organisation claimed.
const QString kOrgClaimOwnWorkKey = QStringLiteral("device_owner_org_claim_own_work");
// The organisation whose rows the device still holds after its account gave the device to another one:
// the next organisation claimed clears them as it would the owner's.
const QString kLeftOrgKey = QStringLiteral("device_left_org");

}  // namespace

DeviceHasUnsentWork::DeviceHasUnsentWork(QString ownerEmail, int unsentRows)
    : AppError(QStringLiteral("Device holds %1 unsent rows belonging to %2").arg(unsentRows).arg(ownerEmail)),
      ownerEmail_(std::move(ownerEmail)),
      unsentRows_(unsentRows) {}

DeviceHasUnsentWork DeviceHasUnsentWork::ofOrganisationNamed(QString name, int unsentRows) {
    DeviceHasUnsentWork error(name.isEmpty() ? QStringLiteral("another organisation") : name, unsentRows);
    error.ownerEmail_ = std::move(name);
    error.organisation_ = true;
    return error;
}

const QStringList& documentTables() {
    // Children before their parents: the shared list read backwards.
    static const QStringList tables = [] {
        QStringList names = toQStringList(sync_tables::kDocumentFamilyTables);
        std::reverse(names.begin(), names.end());
        return names;
    }();
    return tables;
}

DeviceOwner::DeviceOwner(AppDatabase& database, const SyncConfigStore& config)
    : database_(database), config_(config) {}

std::optional<QString> DeviceOwner::owner() const {
    return config_.readSetting();
}

namespace {

// A claim under way: the account it gives the device to (written last, removed last), the account it takes
// the device from and the number of document rows it found. While it stands, the claim is finished before
// anything else is decided: the documents go in slices, and a stop between two leaves them half gone.
const QString kClaimKey = QStringLiteral("device_owner_claim");
const QString kClaimFromKey = QStringLiteral("device_owner_claim_from");
const QString kClaimRemovedKey = QStringLiteral("device_owner_claim_removed");

}  // namespace

int DeviceOwner::claimFor(const QString& email) {
    const QString account = email.trimmed().toLower();
    finishInterruptedClaim();
    const std::optional<QString> current = owner();
    if (current && *current == account) {
        return 0;
    }
    if (!current) {
        // No owner is recorded (the device was used signed out, or by a version that kept none): the
        // deletions made here are not known to be this account's, which is never told of "your deletion"
        // over them; unless the session here was this account's.
        const std::optional<QString> signedIn = config_.accountEmail();
        if (!signedIn || signedIn->trimmed().toLower() != account) {
            database_.instance()->transaction(
                [](Transaction& transaction) { DeletionsMadeHere::clearAll(transaction); });
        }
        // The texts kept while the device had no owner were typed into the work this account now owns.
        database_.instance()->execute(
            QStringLiteral("UPDATE sync_lost_fields SET account = ? WHERE account IS NULL"), {account});
        config_.writeSetting(account);
        return 0;
    }
    const int count = database_.instance()->transaction([&](Transaction& transaction) {
        const QString inList = QStringLiteral(" IN (") + placeholders(documentTables().size()) + QLatin1Char(')');
        // Refused while document changes wait; the refusal tells every waiting row, as the sign-out did.
        const bool documentsWait =
            transaction
                .queryValue(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE entity_table") +
                                inList + QLatin1Char(')'),
                            documentTableParams())
                .toInt64() != 0;
        if (documentsWait) {
            throw DeviceHasUnsentWork(*current, waitingRows(transaction));
        }
        return static_cast<int>(
            transaction.queryValue(QStringLiteral("SELECT COUNT(*) AS n FROM documents")).toInt64());
    });
    config_.writeKey(kClaimRemovedKey, QString::number(count));
    config_.writeKey(kClaimFromKey, *current);
    config_.writeKey(kClaimKey, account);
    completeClaim(account, *current);
    return count;
}

bool DeviceOwner::finishInterruptedClaim() {
    const std::optional<QString> account = config_.readKey(kClaimKey);
    if (account) {
        completeClaim(*account, config_.readKey(kClaimFromKey).value_or(owner().value_or(QString())));
    }
    const bool organisationClaimed = finishInterruptedOrganisationClaim();
    return account.has_value() || organisationClaimed;
}

void DeviceOwner::completeClaim(const QString& account, const QString& previous) {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    // Table by table, children first, a few rows a statement: each transaction ends as soon as another
    // thread waits for the database or it has held it for a slice's time. A row written since the claim
    // began (the window goes on between the slices) is the previous account's work: it stays with its
    // document.
    const QString written = documentsOfWaitingRows();
    for (const QString& table : documentTables()) {
        removeInSlices(*connection, QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT rowid FROM %1 WHERE %2 LIMIT %3)")
                                        .arg(quotedSyncedTable(table), notWaiting(table, written))
                                        .arg(kClaimRowsPerStatement));
    }
    // What was written meanwhile is set aside as the previous account's work, which it is.
    keepWrittenWork(*connection, previous, Waiting::documents);
    bool othersWaiting = false;
    connection->transaction([&](Transaction& transaction) {
        SyncApplyService::clearDeferred(transaction);
        SyncRowBase::clearAll(transaction);
        othersWaiting = waitingRows(transaction) > 0;
    });
    config_.setCursor(0);
    // Rows of the organisation that still wait stay the work of the account that made them until the
    // new account takes the organisation over (claimOrganisation).
    if (!othersWaiting) {
        forgetWorkOwner();
    } else if (!config_.readKey(kWorkOwnerKey) && !previous.isEmpty()) {
        config_.writeKey(kWorkOwnerKey, previous);
    }
    leaveOrganisation();
    config_.writeSetting(account);
    config_.deleteSetting(kClaimRemovedKey);
    config_.deleteSetting(kClaimFromKey);
    config_.deleteSetting(kClaimKey);
}

void DeviceOwner::setWorkKeeper(WorkKeeper keeper) {
    keeper_ = std::move(keeper);
}

void DeviceOwner::keepWrittenWork(DatabaseConnection& connection, const QString& owner, Waiting waiting) const {
    if (!keeper_ || owner.isEmpty()) {
        return;  // the rows stay here, waiting, as the work of `owner` (workOwner)
    }
    // The rows that wait: of a document's tables, of the organisation's tables, or any of an account's
    // unsent work.
    QString condition = unsentWorkCondition();
    SqlParams params;
    if (waiting != Waiting::all) {
        const QStringList tables = waiting == Waiting::documents ? documentTables() : organisationTables();
        condition = QStringLiteral("entity_table IN (%1)").arg(placeholders(tables.size()));
        params = SqlParams(tables.begin(), tables.end());
    }
    // A write that lands while the set is taken out is set aside again, a few times at most; one that
    // still lands stays here waiting.
    for (int attempt = 0; attempt < 3 && anyWaiting(connection, condition, params); ++attempt) {
        keeper_(owner, organisation() ? organisation() : config_.readKey(kLeftOrgKey));
    }
}


void DeviceOwner::leaveOrganisation() {
    // The new account has no organisation here until its session says one: its unsent work is never
    // named after the previous account's, and none of that account's companies is its own.
    if (const std::optional<QString> previous = organisation()) {
        config_.writeKey(kLeftOrgKey, *previous);
        config_.deleteSetting(kOwnerOrgKey);
    }
    setAccountOrganisations({});
}

void DeviceOwner::setAccountOrganisations(const QStringList& orgIds) {
    QStringList ids;
    for (const QString& id : orgIds) {
        if (!id.isEmpty() && !id.contains(QLatin1Char(',')) && !ids.contains(id)) {
            ids.append(id);
        }
    }
    // A lone comma for none: the setting stands, and names no organisation.
    config_.writeKey(QLatin1String(CompanyProfileRepository::kAccountOrganisationsKey),
                     ids.isEmpty() ? QStringLiteral(",") : ids.join(QLatin1Char(',')));
}

QStringList organisationTables() {
    QStringList tables;
    const QStringList& synced = syncedTables();
    for (auto it = synced.crbegin(); it != synced.crend(); ++it) {
        if (*it != QLatin1String("companies") && *it != QLatin1String("employees")) {
            tables.append(*it);
        }
    }
    return tables;
}

QStringList unsentWorkTables() {
    QStringList tables;
    const QStringList& synced = syncedTables();
    for (auto it = synced.crbegin(); it != synced.crend(); ++it) {
        tables.append(*it);
    }
    return tables;
}

QString unsentWorkCondition() {
    static const QString condition = [] {
        QStringList names;
        for (const QString& table : organisationTables()) {
            names.append(QLatin1Char('\'') + table + QLatin1Char('\''));  // fixed names of synchronised tables
        }
        // A profile of no organisation (none, or the placeholder of a device that never had one), never the
        // demo data's.
        const QString untied =
            QStringLiteral("COALESCE(c.org_id, '') IN ('', 'local-default') AND COALESCE(c.is_demo, 0) = 0 AND NOT "
                           "EXISTS (SELECT 1 FROM app_settings s WHERE s.key = '%1' || c.id)")
                .arg(QLatin1String(CompanyProfileRepository::kKeptFromDemoPrefix));
        return QStringLiteral("(+entity_table IN (%1) OR (entity_table = 'companies' AND entity_id IN (SELECT c.id "
                              "FROM companies c WHERE %2)) OR (entity_table = 'employees' AND entity_id IN (SELECT "
                              "e.id FROM employees e JOIN companies c ON c.id = e.company_id WHERE %2)))")
            .arg(names.join(QLatin1Char(',')), untied);
    }();
    return condition;
}

std::optional<QString> DeviceOwner::organisation() const {
    return config_.readKey(kOwnerOrgKey);
}

int DeviceOwner::claimOrganisation(const QString& orgId, const QString& previousLabel) {
    finishInterruptedOrganisationClaim();
    const std::optional<QString> left = config_.readKey(kLeftOrgKey);
    const std::optional<QString> current = organisation() ? organisation() : left;
    if (current == orgId) {
        forgetWorkOwner();
        if (left) {
            config_.writeKey(kOwnerOrgKey, orgId);
            config_.deleteSetting(kLeftOrgKey);
        }
        return 0;
    }
    if (!current) {
        // No organisation had the device's rows yet. What another account left waiting (typed where it had
        // none: its company, its clients) is that account's work: it never goes to this organisation.
        const std::optional<QString> previous = config_.readKey(kWorkOwnerKey);
        if (previous && previous != owner()) {
            const int unsent = database_.instance()->withLease([](SqlSession& session) { return waitingRows(session); });
            if (unsent > 0) {
                throw DeviceHasUnsentWork(*previous, unsent);
            }
        }
        config_.writeKey(kOwnerOrgKey, orgId);
        forgetWorkOwner();
        return 0;
    }
    // Another account's work waits (a claim found it): all of it keeps the organisation out, its company
    // typed where it had none too. The account's own company of no organisation goes with it to the next.
    const std::optional<QString> previousAccount = config_.readKey(kWorkOwnerKey);
    const bool anotherAccountsWork = previousAccount && previousAccount != owner();
    const bool ownersOwnWork = ownersOwnWorkWaits();
    database_.instance()->transaction([&](Transaction& transaction) {
        // Decided once, with the mark: a claim finished at the next start keeps to it.
        if (ownersOwnWork) {
            // The owner typed it since taking the device over, before its organisation was known: it goes
            // with the owner to this organisation, like work typed where it had none.
            transaction.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) "
                                               "VALUES (?, '1', '')"),
                                {kOrgClaimOwnWorkKey});
            transaction.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) "
                                               "VALUES (?, ?, '')"),
                                {kOrgClaimKey, orgId});
            return;
        }
        transaction.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kOrgClaimOwnWorkKey});
        const int unsent = anotherAccountsWork ? waitingRows(transaction) : organisationRowsWaiting(transaction);
        if (unsent > 0) {
            // An organisation of the account, which it can select again to send them, by the name the
            // session gave it; one the account is no member of (a colleague's backup restored here) by
            // the name a company profile of it holds, never by its id.
            if (!previousLabel.trimmed().isEmpty()) {
                throw DeviceHasUnsentWork(previousLabel.trimmed(), unsent);
            }
            const SqlValue known = transaction.queryValue(
                QStringLiteral("SELECT TRIM(name) FROM companies WHERE org_id = ? AND is_demo = 0 AND "
                               "TRIM(COALESCE(name, '')) <> '' ORDER BY deleted_at IS NOT NULL, updated_at DESC "
                               "LIMIT 1"),
                {*current});
            throw DeviceHasUnsentWork::ofOrganisationNamed(known.isNull() ? QString() : known.toText(), unsent);
        }
        // Marked in the transaction that found nothing waiting: a stop from here on is finished at the next
        // start, before anything can be written.
        transaction.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES "
                                           "(?, ?, '')"),
                            {kOrgClaimKey, orgId});
    });
    return completeOrganisationClaim(orgId);
}

bool DeviceOwner::finishInterruptedOrganisationClaim() {
    const std::optional<QString> orgId = config_.readKey(kOrgClaimKey);
    if (!orgId) {
        return false;
    }
    completeOrganisationClaim(*orgId);
    return true;
}

int DeviceOwner::completeOrganisationClaim(const QString& orgId) {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    // The rows that came from or went to the previous organisation (company profiles and employees kept),
    // children first, in short transactions; a row written meanwhile (the window's) stays with the rows it
    // belongs to (its document) and is set aside below as the work of the previous organisation.
    int removed = 0;
    const QString written = documentsOfWaitingRows();
    for (const QString& table : organisationTables()) {
        removed += removeInSlices(
            *connection, QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT rowid FROM %1 WHERE last_synced_at IS "
                                        "NOT NULL AND %2 LIMIT %3)")
                             .arg(quotedSyncedTable(table), notWaiting(table, written))
                             .arg(kClaimRowsPerStatement));
    }
    // Another account's work goes whole; the account's own company of no organisation stays for the next.
    // What the owner typed since it took the device over is its own and stays for this organisation.
    const std::optional<QString> previousAccount = config_.readKey(kWorkOwnerKey);
    if (!config_.readKey(kOrgClaimOwnWorkKey)) {
        keepWrittenWork(*connection, workOwner(),
                        previousAccount && previousAccount != owner() ? Waiting::all : Waiting::organisation);
    }
    connection->transaction([&](Transaction& transaction) {
        SyncApplyService::clearDeferred(transaction);
        SyncRowBase::clearAll(transaction);
    });
    config_.setCursor(0);
    config_.writeKey(kOwnerOrgKey, orgId);
    if (config_.readKey(kLeftOrgKey)) {
        config_.deleteSetting(kLeftOrgKey);
    }
    forgetWorkOwner();
    config_.deleteSetting(kOrgClaimKey);
    if (config_.readKey(kOrgClaimOwnWorkKey)) {
        config_.deleteSetting(kOrgClaimOwnWorkKey);
    }
    return removed;
}

bool DeviceOwner::ownersOwnWorkWaits() const {
    // Between a change of owner and the owner's first organisation, the previous organisation is only the
    // one left: the claim took its rows out or kept what waited as the previous account's (kWorkOwnerKey).
    // Whatever waits then, and is no other account's, was typed by the owner.
    if (organisation() || !config_.readKey(kLeftOrgKey)) {
        return false;
    }
    const std::optional<QString> previousAccount = config_.readKey(kWorkOwnerKey);
    return !previousAccount || previousAccount == owner();
}

void DeviceOwner::forgetWorkOwner() const {
    if (config_.readKey(kWorkOwnerKey)) {
        config_.deleteSetting(kWorkOwnerKey);
    }
}

int DeviceOwner::unsentRows() const {
    return database_.instance()->withLease([](SqlSession& session) { return waitingRows(session); });
}

QString DeviceOwner::workOwner() const {
    if (const std::optional<QString> previous = config_.readKey(kWorkOwnerKey)) {
        return *previous;
    }
    return owner().value_or(organisation().value_or(QStringLiteral("unknown")));
}

ForeignDocumentCleanup::ForeignDocumentCleanup(AppDatabase& database, const SyncConfigStore& config)
    : database_(database), config_(config) {}

QString ForeignDocumentCleanup::flagKey() const {
    return QStringLiteral("foreign_documents_cleaned:") +
           config_.userId().value_or(QStringLiteral("anonymous"));
}

bool ForeignDocumentCleanup::alreadyDone() const {
    return config_.readFlag(flagKey()).value_or(false);
}

std::optional<int> ForeignDocumentCleanup::run(const SyncApiClient& api) {
    if (alreadyDone()) {
        return std::nullopt;
    }
    QStringList owned;
    try {
        owned = api.ownedDocumentIds();
    } catch (...) {
        return std::nullopt;
    }
    const QSet<QString> ownedSet(owned.begin(), owned.end());
    auto connection = database_.instance();
    QStringList foreign;
    for (const SqlRow& row : connection->query(QStringLiteral(
             "SELECT id FROM documents WHERE last_synced_at IS NOT NULL AND COALESCE(dirty, 0) = 0"))) {
        const QString id = row.text(QStringLiteral("id"));
        if (!ownedSet.contains(id)) {
            foreign.append(id);
        }
    }
    static const QStringList children = {
        "defects",           "inspection_stages",     "document_photos",       "signatures",
        "generated_files",   "work_order_operations", "work_order_cost_lines", "work_order_materials",
        "work_order_periods"};
    for (qsizetype start = 0; start < foreign.size(); start += kChunkSize) {
        const QStringList chunk = foreign.mid(start, kChunkSize);
        connection->transaction([&](Transaction& transaction) {
            // A document edited since the list was read stays: the chunk is narrowed to the unchanged ones.
            SqlParams params;
            const auto still = transaction.query(
                QStringLiteral("SELECT id FROM documents WHERE id IN (%1) AND last_synced_at IS NOT NULL AND "
                               "COALESCE(dirty, 0) = 0")
                    .arg(placeholders(chunk.size())),
                SqlParams(chunk.begin(), chunk.end()));
            for (const SqlRow& row : still) {
                params.push_back(row.text(QStringLiteral("id")));
            }
            if (params.empty()) {
                return;
            }
            const QString marks = placeholders(static_cast<qsizetype>(params.size()));
            transaction.execute(
                QStringLiteral("DELETE FROM photo_annotations WHERE photo_id IN (SELECT id FROM "
                               "document_photos WHERE document_id IN (%1))")
                    .arg(marks),
                params);
            for (const QString& table : children) {
                transaction.execute(
                    QStringLiteral("DELETE FROM \"%1\" WHERE document_id IN (%2)").arg(table, marks), params);
            }
            transaction.execute(QStringLiteral("DELETE FROM documents WHERE id IN (%1)").arg(marks), params);
        });
    }
    config_.writeFlag(flagKey());
    return static_cast<int>(foreign.size());
}

}  // namespace tobrin
