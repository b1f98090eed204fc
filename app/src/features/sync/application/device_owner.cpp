#include "features/sync/application/device_owner.h"

#include "features/sync/application/sync_row_base.h"

#include <QSet>

#include <algorithm>

#include "core/database/app_database.h"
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
// entries (one per changed row) of the organisation's tables.
int waitingRows(SqlSession& session) {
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
    if (!account) {
        return false;
    }
    completeClaim(*account, config_.readKey(kClaimFromKey).value_or(owner().value_or(QString())));
    return true;
}

void DeviceOwner::completeClaim(const QString& account, const QString& previous) {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    // Table by table, children first, a few rows a statement: each transaction ends as soon as another
    // thread waits for the database or it has held it for a slice's time.
    for (const QString& table : documentTables()) {
        const QString remove = QStringLiteral("DELETE FROM \"%1\" WHERE rowid IN (SELECT rowid FROM \"%1\" LIMIT %2)")
                                   .arg(table)
                                   .arg(kClaimRowsPerStatement);
        bool more = true;
        while (more) {
            connection->waitForCheckpoint();  // a log grown long is copied before it grows more
            connection->transaction([&](Transaction& transaction) {
                do {
                    more = transaction.execute(remove) > 0;
                } while (more && !connection->sliceDue());
            });
        }
    }
    bool othersWaiting = false;
    connection->transaction([&](Transaction& transaction) {
        transaction.execute(QStringLiteral("DELETE FROM sync_outbox WHERE entity_table IN (") +
                                placeholders(documentTables().size()) + QLatin1Char(')'),
                            documentTableParams());
        SyncApplyService::clearDeferred(transaction);
        SyncRowBase::clearAll(transaction);
        const QStringList tables = organisationTables();
        othersWaiting = transaction
                            .queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table IN (") +
                                            placeholders(tables.size()) + QLatin1Char(')'),
                                        SqlParams(tables.begin(), tables.end()))
                            .toInt64() > 0;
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

namespace {

// The organisation whose rows the device still holds after its account gave the device to another one:
// the next organisation claimed clears them as it would the owner's.
const QString kLeftOrgKey = QStringLiteral("device_left_org");

}  // namespace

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

std::optional<QString> DeviceOwner::organisation() const {
    return config_.readKey(kOwnerOrgKey);
}

int DeviceOwner::claimOrganisation(const QString& orgId, const QString& previousLabel) {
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
    int removed = 0;
    if (current) {
        const QStringList tables = organisationTables();
        removed = database_.instance()->transaction([&](Transaction& transaction) {
            const int unsent = waitingRows(transaction);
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
            int count = 0;
            for (const QString& table : tables) {
                count += transaction.execute(
                    QStringLiteral("DELETE FROM \"%1\" WHERE last_synced_at IS NOT NULL").arg(table));
            }
            SyncApplyService::clearDeferred(transaction);
            SyncRowBase::clearAll(transaction);
            return count;
        });
        config_.setCursor(0);
    }
    config_.writeKey(kOwnerOrgKey, orgId);
    if (left) {
        config_.deleteSetting(kLeftOrgKey);
    }
    forgetWorkOwner();
    return removed;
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
