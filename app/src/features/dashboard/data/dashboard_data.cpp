#include "features/dashboard/data/dashboard_data.h"

#include <QDebug>
#include <QFileInfo>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/l10n/app_localizations.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/domain/document_status.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_push_service.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/domain/company_matching.h"

namespace tobrin {

namespace {

constexpr int kRecentCount = 4;

// A document's last change as the day number of the moment told in the zone of parameter `parameter`.
QString shownHere(int parameter) {
    return QStringLiteral("(julianday(updated_at) + (?%1 - COALESCE(updated_at_offset, ?%1)) / 1440.0)")
        .arg(parameter);
}

bool isExistingFile(const std::optional<QString>& path) {
    return path.has_value() && !path->isEmpty() && QFileInfo(*path).isFile();
}

// What waits to be sent, counted as the user knows it: a document once, whichever of its rows wait (its
// own, a defect, a photo, a signature...), and every other row (a client, a machine, a company) once. The
// entries are the outbox's unsent work, as every other count of waiting rows reads it (unsentWorkCondition),
// without those held for another author (counted apart); a document changed here and not yet queued waits
// too. Nothing counted: nothing waits. Parameters: the attempts and the error of a held entry.
QString waitingUnitsSql() {
    static const QString sql = [] {
        QStringList documentOf;
        for (const QString& table : documentTables()) {
            if (table == QLatin1String("documents")) {
                documentOf << QStringLiteral("WHEN 'documents' THEN o.entity_id");
            } else if (table == QLatin1String("photo_annotations")) {
                documentOf << QStringLiteral(
                    "WHEN 'photo_annotations' THEN (SELECT p.document_id FROM photo_annotations a JOIN "
                    "document_photos p ON p.id = a.photo_id WHERE a.id = o.entity_id)");
            } else {
                // Fixed names of synchronised tables.
                documentOf << QStringLiteral(
                                  "WHEN '%1' THEN (SELECT t.document_id FROM %2 t WHERE t.id = o.entity_id)")
                                  .arg(table, DatabaseSchema::quoted(table));
            }
        }
        const QString held = QStringLiteral("COALESCE(%1.attempts, 0) >= ?1 AND %1.last_error IS ?2");
        return QStringLiteral(
                   "SELECT COUNT(*) AS n FROM (SELECT id AS unit FROM documents WHERE deleted_at IS NULL AND "
                   "is_demo = 0 AND dirty = 1 AND NOT EXISTS (SELECT 1 FROM sync_outbox h WHERE "
                   "h.entity_table = 'documents' AND h.entity_id = documents.id AND %3) UNION SELECT "
                   "COALESCE(CASE o.entity_table %1 END, o.entity_table || ':' || o.entity_id) FROM "
                   "sync_outbox o "
                   "WHERE %2 AND NOT (%4))")
            .arg(documentOf.join(QLatin1Char(' ')), unsentWorkCondition(), held.arg(QLatin1Char('h')),
                 held.arg(QLatin1Char('o')));
    }();
    return sql;
}

}  // namespace

DashboardData loadDashboardData(AppDatabase& database, const AppPaths& paths,
                                const DisplayNameResolver& names, const LocalDateTime& now,
                                std::optional<int> hereOffset) {
    const std::shared_ptr<DatabaseConnection> db = database.instance();
    const int here = hereOffset.value_or(now.toQDateTime().offsetFromUtc() / 60);
    DashboardData data;
    // A status that is none of the known ones reads as a draft, as the document record reads it.
    QStringList others;
    for (const DocumentStatus status : kAllDocumentStatuses) {
        if (status != DocumentStatus::draft) {
            others << QStringLiteral("'") + storageValue(status) + QStringLiteral("'");
        }
    }
    const QString today = now.date().toString(Qt::ISODate);
    const QString tomorrow = now.date().addDays(1).toString(Qt::ISODate);
    const std::optional<SqlRow> counts = db->queryOne(
        QStringLiteral("SELECT "
                       "COALESCE(SUM(status IS NULL OR status NOT IN (%1)), 0) AS drafts, "
                       "COALESCE(SUM(pdf_path IS NOT NULL AND TRIM(pdf_path) <> '' AND "
                       "NOT (typeof(is_pdf_outdated) = 'integer' AND is_pdf_outdated = 1)), 0) AS ready, "
                       "COALESCE(SUM(%2 >= julianday(?1) AND %2 < julianday(?2)), 0) AS today "
                       "FROM documents WHERE deleted_at IS NULL")
            .arg(others.join(QStringLiteral(", ")), shownHere(3)),
        {today, tomorrow, here});
    const SqlValue waiting = db->queryValue(
        waitingUnitsSql(), {SyncPushService::kMaxAttempts, SyncPushService::heldForAnotherAuthorError()});
    data.waitingForSync = waiting.isInteger() ? static_cast<int>(waiting.toInt64()) : 0;
    if (counts) {
        data.drafts = static_cast<int>(counts->int64Or(QStringLiteral("drafts"), 0));
        data.ready = static_cast<int>(counts->int64Or(QStringLiteral("ready"), 0));
        data.updatedToday = static_cast<int>(counts->int64Or(QStringLiteral("today"), 0));
    }

    // A page at a time, so SQLite keeps only the newest few rows while it sorts; an unreadable row is
    // skipped for the next one.
    QList<DocumentRecord> recent = db->withLease([&](SqlSession& session) {
        constexpr int kPage = 2 * kRecentCount;
        // Newest moment first (a time of unknown zone as told here), the same moment in the old order.
        SqlStatement statement = session.prepare(
            QStringLiteral("SELECT * FROM documents WHERE deleted_at IS NULL ORDER BY %1 DESC, updated_at DESC "
                           "LIMIT ?1 OFFSET ?2")
                .arg(shownHere(3)));
        QList<DocumentRecord> records;
        for (int offset = 0; records.size() < kRecentCount; offset += kPage) {
            statement.reset();
            statement.bindAll({kPage, offset, here});
            int rows = 0;
            while (records.size() < kRecentCount && statement.step()) {
                ++rows;
                const SqlRow row = statement.row();
                try {
                    records.append(DocumentRecord::fromMap(row, paths));
                } catch (const FormatError& error) {
                    qWarning().noquote() << "Skipping unreadable document" << row.value("id").toText() << ":"
                                         << error.message();
                }
            }
            if (rows < kPage) {
                break;
            }
        }
        return records;
    });
    for (DocumentRecord& record : recent) {
        DocumentDisplayNames resolved = names.resolve(record);
        data.recent.append(DocumentHistoryItem{std::move(record), std::move(resolved)});
    }
    data.heldForAnotherAuthor = SyncPushService::countHeldForAnotherAuthor(database);
    data.hereOffset = here;
    return data;
}

bool dashboardWorksLocally(const SyncConfigStore& config, const CompanyProfileRepository& companies) {
    try {
        // A sign-out removes the organisation with the session, so the settings tell it without asking
        // the key store for the token.
        return !config.baseUrl().has_value() || !config.orgId().has_value() || !companies.active().has_value();
    } catch (const std::exception& error) {
        qWarning().noquote() << "The dashboard could not read the account:" << errorText(error);
        return false;
    }
}

void dashboardLocalNote(const SyncConfigStore& config, const CompanyProfileRepository& companies,
                        DashboardData& data) {
    try {
        if (!config.accountEmail().has_value() || config.orgId().has_value()) {
            return;
        }
        data.withoutOrganisation = true;
        if (const std::optional<CompanyProfile> profile = companies.active()) {
            data.companyOnlyHere = profile->name;
            const std::optional<QString> taken =
                config.readKey(QLatin1String(CompanyInnTaken::kNoteKey));
            const std::optional<QString> inn = normalizeServerInn(profile->inn);
            data.companyInnTaken = taken && inn && *taken == *inn;
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "The dashboard could not read the account:" << errorText(error);
        data.withoutOrganisation = false;
        data.companyOnlyHere.reset();
        data.companyInnTaken = false;
    }
}

DashboardBrand loadDashboardBrand(const CompanyProfileRepository& companies) {
    DashboardBrand brand;
    try {
        const std::optional<CompanyProfile> profile = companies.active();
        if (!profile) {
            return brand;
        }
        if (isExistingFile(profile->logoOptimizedPath)) {
            brand.logoPath = profile->logoOptimizedPath;
        } else if (isExistingFile(profile->logoOriginalPath)) {
            brand.logoPath = profile->logoOriginalPath;
        }
        brand.logoType = profile->logoType;
        brand.companyName = profile->name;
    } catch (const std::exception& error) {
        qWarning().noquote() << "The dashboard's company could not be read:" << errorText(error);
        return DashboardBrand{};
    }
    return brand;
}

QSize dashboardLogoBox(CompanyLogoType type) {
    switch (type) {
        case CompanyLogoType::square:
            return {56, 48};
        case CompanyLogoType::vertical:
            return {48, 64};
        case CompanyLogoType::horizontal:
        case CompanyLogoType::unknown:
            break;
    }
    return {160, 48};
}

QString relativeTime(const AppLocalizations& l10n, const LocalDateTime& time, const LocalDateTime& now) {
    constexpr std::int64_t kMinute = 60'000'000;
    const std::int64_t elapsed = now.wallMicros() - time.wallMicros();
    const std::int64_t minutes = elapsed / kMinute;
    if (elapsed < kMinute) {
        return l10n.text(QStringLiteral("timeJustNow"));
    }
    if (minutes < 60) {
        return fillPlaceholder(l10n.text(QStringLiteral("timeMinutesAgo")), QStringLiteral("{count}"),
                               minutes);
    }
    const std::int64_t hours = minutes / 60;
    if (hours < 24) {
        return fillPlaceholder(l10n.text(QStringLiteral("timeHoursAgo")), QStringLiteral("{count}"), hours);
    }
    if (hours / 24 == 1) {
        return l10n.text(QStringLiteral("timeYesterday"));
    }
    return time.date().toString(QStringLiteral("dd.MM.yyyy"));
}

}  // namespace tobrin
