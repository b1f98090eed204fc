#include "features/sync/application/company_selection.h"

#include <algorithm>

#include <QHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/sync/application/kept_logo_files.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/domain/company_matching.h"

namespace tobrin {

namespace {

QString comparableName(const QString& name) {
    return name.trimmed().toLower();
}

// A profile tied to another organisation than the company's: it stays that organisation's company.
bool ofAnotherOrganisation(const CompanyProfile& profile, const CompanySummary& company) {
    return profile.orgId && *profile.orgId != company.orgId;
}

std::optional<CompanyProfile> localMatch(const CompanyProfileRepository& companies,
                                         const CompanySummary& company) {
    std::vector<CompanyProfile> profiles = companies.list();
    std::erase_if(profiles, [&company](const CompanyProfile& profile) {
        return ofAnotherOrganisation(profile, company);
    });
    if (const std::optional<QString> inn = normalizeServerInn(company.inn)) {
        for (const CompanyProfile& profile : profiles) {
            if (normalizeServerInn(profile.inn) == inn) {
                return profile;
            }
        }
    }
    const QString name = comparableName(company.name);
    for (const CompanyProfile& profile : profiles) {
        if (comparableName(profile.name) == name) {
            return profile;
        }
    }
    return std::nullopt;
}

// The profile names the company: the same INN (both normalised), or the same name in any letter case.
bool namesCompany(const CompanyProfile& profile, const CompanySummary& company) {
    const std::optional<QString> serverInn = normalizeServerInn(company.inn);
    return (serverInn && serverInn == normalizeServerInn(profile.inn)) ||
           comparableName(company.name) == comparableName(profile.name);
}

// A colour the user chose: not empty and not the one a profile gets when none is chosen.
bool chosenColour(const QString& colour, const char* unset) {
    return !colour.isEmpty() && (unset == nullptr || colour.compare(QLatin1String(unset), Qt::CaseInsensitive) != 0);
}

// The logo files a merge moved from one company's folder to another's: moved back unless it committed.
struct MovedLogoFiles {
    std::vector<std::pair<QString, QString>> moves;  // from, to (absolute)
    bool committed = false;
    MovedLogoFiles() = default;
    MovedLogoFiles(const MovedLogoFiles&) = delete;
    MovedLogoFiles& operator=(const MovedLogoFiles&) = delete;
    ~MovedLogoFiles() {
        if (committed) {
            return;
        }
        for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
            if (!QFile::rename(move->second, move->first)) {
                qWarning().noquote() << "A logo file could not be moved back:" << move->second;
            }
        }
    }
};

}  // namespace

std::optional<QString> adoptSelectedCompany(const CompanyProfileRepository& companies,
                                            const CompanySummary& company, bool* typedHere) {
    if (typedHere != nullptr) {
        *typedHere = false;
    }
    std::optional<CompanyProfile> profile = companies.chosen();
    // The active profile is the company of another organisation of the account (one company is never
    // in two organisations): it stays as it is, and the selected company gets a profile of its own.
    const bool activeOfAnother = profile && ofAnotherOrganisation(*profile, company);
    // The active profile of no organisation yet names another company: the user typed it (signed out, or
    // before joining), and documents may name it. It stays as typed, listed and selectable, and goes to
    // the organisation with the documents that name it; the selected company gets a profile of its own.
    const bool activeTypedHere = profile && !profile->orgId && !namesCompany(*profile, company);
    if (activeOfAnother || activeTypedHere) {
        profile.reset();
    }
    if (!profile) {
        profile = localMatch(companies, company);
    }
    if (!profile && !activeOfAnother && !activeTypedHere) {
        return std::nullopt;
    }
    // The profile's own company on the server (the same INN or name): the server's value where it has
    // one, and a value the server lacks (an address it was never sent, an INN it refused) never empties
    // what the profile holds. A profile of the organisation under another name (renamed on the server)
    // takes the company's values as they are.
    const bool sameCompany = profile && namesCompany(*profile, company);
    // Typed here before the sign-in (of no organisation yet), it becomes the organisation's company: a
    // colour the user chose there stays, and the organisation's differing one is kept as the profile's
    // kept value (its logo: CompanyLogoSyncService::keepOwnLogo).
    const bool typed = sameCompany && !profile->orgId;
    const CompanyProfile local = profile.value_or(CompanyProfile{});
    const auto filled = [sameCompany](const std::optional<QString>& server,
                                      const std::optional<QString>& kept) {
        return !sameCompany || (server && !server->trimmed().isEmpty()) ? server : kept;
    };
    std::vector<SyncLostField> kept;
    const auto colour = [&](const std::optional<QString>& server, const std::optional<QString>& mine,
                            const char* column, const char* unset) {
        const QString theirs = server.value_or(QString()).trimmed();
        const QString chosen = mine.value_or(QString()).trimmed();
        if (!typed || !chosenColour(chosen, unset)) {
            return filled(server, mine);
        }
        if (chosenColour(theirs, unset) && theirs.compare(chosen, Qt::CaseInsensitive) != 0) {
            SyncLostField field;
            field.table = QStringLiteral("companies");
            field.id = local.id;
            field.column = QString::fromLatin1(column);
            field.kind = SyncLostField::Kind::field;
            field.lostValue = theirs;
            kept.push_back(std::move(field));
        }
        return mine;
    };
    CompanyProfileDraft draft;
    if (profile) {
        draft.id = profile->id;
    }
    draft.name = company.name;
    draft.inn = filled(company.inn, local.inn);
    draft.address = filled(company.address, local.address);
    draft.phone = filled(company.phone, local.phone);
    draft.email = filled(company.email, local.email);
    draft.website = filled(company.website, local.website);
    draft.brandPrimaryColor = colour(company.brandPrimaryColor, local.brandPrimaryColor, "brand_primary_color",
                                     CompanyProfileRepository::kDefaultPrimaryColor);
    draft.brandAccentColor = colour(company.brandAccentColor, local.brandAccentColor, "brand_accent_color",
                                    CompanyProfileRepository::kDefaultAccentColor);
    draft.makeActive = true;
    // From now on the profile is this organisation's company: another account never gets it.
    draft.orgId = company.orgId;
    const QString saved = companies.save(draft, [&kept](Transaction& transaction, const QString&, const QString& now) {
        SyncLostFieldLog::record(transaction, kept, now);
    });
    if (typedHere != nullptr) {
        *typedHere = typed;
    }
    return saved;
}

void markKeptColoursPending(const SyncConfigStore& config, const QString& profileId) {
    config.writeKey(QString::fromLatin1(kKeptColoursKey), profileId);
}

bool publishKeptColours(const SyncConfigStore& config, const std::function<SyncApiClient()>& client,
                        const CompanyProfileRepository& companies) {
    const QString key = QString::fromLatin1(kKeptColoursKey);
    const std::optional<QString> profileId = config.readKey(key);
    if (!profileId) {
        return false;
    }
    const std::optional<CompanyProfile> profile = companies.byId(*profileId);
    const std::optional<QString> orgId = config.orgId();
    Json body = Json::object();
    if (profile && orgId && profile->orgId == orgId && config.isAdmin()) {
        const auto add = [&body](const char* column, const std::optional<QString>& value, const char* unset) {
            const QString colour = value.value_or(QString()).trimmed();
            if (chosenColour(colour, unset)) {
                body[column] = colour.toStdString();
            }
        };
        add("brand_primary_color", profile->brandPrimaryColor, CompanyProfileRepository::kDefaultPrimaryColor);
        add("brand_accent_color", profile->brandAccentColor, CompanyProfileRepository::kDefaultAccentColor);
    }
    if (!body.empty()) {
        client().updateCompanyProfile(body);
    }
    config.deleteSetting(key);
    return !body.empty();
}

void nameKeptOrganisationLogo(AppDatabase& database, const Clock& clock, const QString& profileId,
                              const QString& path) {
    SyncLostField field;
    field.table = QStringLiteral("companies");
    field.id = profileId;
    field.column = QStringLiteral("logo_original_path");
    field.kind = SyncLostField::Kind::field;
    field.lostValue = path;
    const QString now = clock.now().toIsoString();
    database.instance()->transaction(
        [&](Transaction& transaction) { SyncLostFieldLog::record(transaction, {field}, now); });
}

bool activateOnlyProfile(const CompanyProfileRepository& companies) {
    if (companies.chosen()) {
        return false;
    }
    // The demo data's company is never made the device's own (it would name every new document and be
    // written again at every pull).
    std::vector<CompanyProfile> profiles = companies.list();
    std::erase_if(profiles, [&companies](const CompanyProfile& profile) { return companies.isDemo(profile.id); });
    if (profiles.size() != 1) {
        return false;
    }
    companies.setActive(profiles.front().id);
    return true;
}

int mergeUnsentCompaniesIntoOrganisation(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                                         const QString& orgId,
                                         const std::function<std::optional<QString>()>& organisationLogo) {
    if (orgId.isEmpty()) {
        return 0;
    }
    // The organisation's logo lives on the server, not in its row here: asked (outside the transaction)
    // only when a profile that may be merged has a logo of its own.
    std::optional<QString> orgLogo;
    const bool typedLogo =
        database.instance()
            ->queryOne(QStringLiteral("SELECT 1 AS found FROM companies WHERE deleted_at IS NULL AND last_synced_at IS "
                                      "NULL AND server_rev IS NULL AND COALESCE(logo_original_path, "
                                      "logo_optimized_path, logo_path, '') <> '' LIMIT 1"))
            .has_value();
    if (typedLogo && organisationLogo) {
        orgLogo = organisationLogo();
    }
    const QString now = clock.now().toIsoString();
    const ChangeRecorder recorder(clock);
    const LogoStorageService logos(paths, clock);
    MovedLogoFiles moved;
    QStringList emptied;  // the profiles merged, whose logo and kept folders hold nothing any row or loss names
    QStringList keptAside;  // the organisation's logo kept beside a merged profile's, shown by the company now
    // Moves a file into the kept folder of company `to` under its own name (another name when that one is
    // taken there); moved back when the transaction fails. Returns the new path.
    const auto keepInFolderOf = [&](const QString& path, const QString& to) {
        const QString folder = KeptLogoFiles::folder(paths, to);
        paths.ensureDirectory(folder);
        const QFileInfo info(path);
        QString destination = folder + QLatin1Char('/') + info.fileName();
        for (int n = 1; QFileInfo::exists(destination) || QFileInfo(destination).isSymLink(); ++n) {
            if (n > 999) {
                throw StateError(QStringLiteral("No free name for a kept logo in %1").arg(folder));
            }
            destination = QStringLiteral("%1/%2_%3%4")
                              .arg(folder, info.completeBaseName())
                              .arg(n)
                              .arg(info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
        }
        paths.requireInsideRoot(destination);
        if (!QFile::rename(path, destination)) {
            throw StateError(QStringLiteral("A logo file could not be moved to %1").arg(destination));
        }
        moved.moves.emplace_back(path, destination);
        return destination;
    };
    const int mergedProfiles = database.instance()->transaction([&](Transaction& transaction) {
        const QString notDemo = QStringLiteral(
            "COALESCE(is_demo, 0) = 0 AND NOT EXISTS (SELECT 1 FROM app_settings s WHERE s.key = '%1' || companies.id)")
                                    .arg(QLatin1String(CompanyProfileRepository::kKeptFromDemoPrefix));
        // The organisation's companies as the server has them (received, or sent and taken), the newest first.
        const std::vector<SqlRow> received = transaction.query(
            QStringLiteral("SELECT * FROM companies WHERE org_id = ? AND deleted_at IS NULL AND last_synced_at IS NOT "
                           "NULL AND ") +
                notDemo + QStringLiteral(" ORDER BY updated_at DESC, id"),
            {orgId});
        if (received.empty()) {
            return 0;
        }
        const std::vector<SqlRow> unsent = transaction.query(
            QStringLiteral("SELECT * FROM companies WHERE deleted_at IS NULL AND last_synced_at IS NULL AND "
                           "server_rev IS NULL AND (COALESCE(org_id, '') IN ('', 'local-default') OR org_id = ?) AND "
                           "EXISTS (SELECT 1 FROM sync_outbox o WHERE o.entity_table = 'companies' AND o.entity_id = "
                           "companies.id) AND ") +
                notDemo + QStringLiteral(" ORDER BY created_at, id"),
            {orgId});
        const auto text = [](const SqlRow& row, const QString& column) {
            return row.has(column) ? row.textOr(column, QString()).trimmed() : QString();
        };
        const auto innOf = [&text](const SqlRow& row) {
            const QString inn = text(row, QStringLiteral("inn"));
            return normalizeServerInn(inn.isEmpty() ? text(row, QStringLiteral("registration_number")) : inn);
        };
        int merged = 0;
        for (const SqlRow& profile : unsent) {
            const std::optional<QString> inn = innOf(profile);
            const QString name = comparableName(text(profile, QStringLiteral("name")));
            const SqlRow* target = nullptr;
            for (const SqlRow& company : received) {
                const std::optional<QString> companyInn = innOf(company);
                if (inn && inn == companyInn) {
                    target = &company;
                    break;
                }
            }
            for (size_t i = 0; target == nullptr && i < received.size(); ++i) {
                if ((!inn || !innOf(received[i])) && !name.isEmpty() &&
                    comparableName(text(received[i], QStringLiteral("name"))) == name) {
                    target = &received[i];
                }
            }
            // Made for the organisation at the sign-in from what the server says of it, which had no INN:
            // the organisation's only company is the one it stands for.
            if (target == nullptr && !inn && text(profile, QStringLiteral("org_id")) == orgId && received.size() == 1) {
                target = &received.front();
            }
            if (target == nullptr) {
                continue;
            }
            const QString from = profile.text(QStringLiteral("id"));
            const QString to = target->text(QStringLiteral("id"));
            // As it stands now: an earlier profile may have filled a value of it.
            const std::optional<SqlRow> current =
                transaction.queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ?"), {to});
            if (!current) {
                continue;
            }
            target = &*current;
            // The texts: what the company lacks is taken from the profile; what it holds otherwise stays,
            // and the profile's value is named as lost.
            std::vector<SyncLostField> lost;
            QStringList sets;
            SqlParams values;
            const auto keptAsLost = [&](const QString& column, const QString& value) {
                SyncLostField field;
                field.table = QStringLiteral("companies");
                field.id = to;
                field.column = column;
                field.kind = SyncLostField::Kind::field;
                field.lostValue = value;
                lost.push_back(std::move(field));
            };
            for (const char* columnName : {"name", "inn", "address", "phone", "email", "website", "footer_text"}) {
                const QString column = QString::fromLatin1(columnName);
                const QString mine = column == QLatin1String("inn") && text(profile, column).isEmpty()
                                         ? text(profile, QStringLiteral("registration_number"))
                                         : text(profile, column);
                const QString theirs = text(*target, column);
                if (mine.isEmpty()) {
                    continue;
                }
                if (theirs.isEmpty() && !(column == QLatin1String("inn") && innOf(*target))) {
                    sets.append(QStringLiteral("%1 = ?").arg(column));
                    values.emplace_back(mine);
                    if (column == QLatin1String("inn")) {
                        sets.append(QStringLiteral("registration_number = ?"));
                        values.emplace_back(mine);
                    }
                    continue;
                }
                const bool same = column == QLatin1String("inn")    ? normalizeServerInn(mine) == innOf(*target)
                                  : column == QLatin1String("name") ? comparableName(mine) == comparableName(theirs)
                                                                    : mine == theirs;
                if (!same) {
                    keptAsLost(column, mine);
                }
            }
            // The colours: one the user chose where the company has none of its own (or the one a profile
            // gets without a choice) is taken; another choice stays, and the typed one is named as lost.
            struct Colour {
                const char* column;
                const char* older;  // the older column that mirrors it, or null
                const char* unset;  // the colour of a profile without a choice, or null
            };
            static const Colour colours[] = {
                {"brand_primary_color", "primary_color", CompanyProfileRepository::kDefaultPrimaryColor},
                {"brand_accent_color", "secondary_color", CompanyProfileRepository::kDefaultAccentColor},
                {"header_color", nullptr, nullptr},
                {"table_line_color", nullptr, nullptr},
            };
            for (const Colour& colour : colours) {
                const QString column = QString::fromLatin1(colour.column);
                const QString older = colour.older ? QString::fromLatin1(colour.older) : QString();
                const auto valueOf = [&](const SqlRow& row) {
                    const QString value = text(row, column);
                    return value.isEmpty() && !older.isEmpty() ? text(row, older) : value;
                };
                const QString mine = valueOf(profile);
                if (!chosenColour(mine, colour.unset)) {
                    continue;
                }
                const QString theirs = valueOf(*target);
                if (!chosenColour(theirs, colour.unset)) {
                    sets.append(QStringLiteral("%1 = ?").arg(column));
                    values.emplace_back(mine);
                    if (!older.isEmpty()) {
                        sets.append(QStringLiteral("%1 = ?").arg(older));
                        values.emplace_back(mine);
                    }
                } else if (mine.compare(theirs, Qt::CaseInsensitive) != 0) {
                    keptAsLost(column, mine);
                }
            }
            // The logo: where the company has none, the profile's files move into the company's folder and
            // the company names them; another logo of its own stays, and the profile's files stay where
            // they are, named as lost.
            static const QStringList logoColumns = {QStringLiteral("logo_original_path"),
                                                    QStringLiteral("logo_optimized_path"),
                                                    QStringLiteral("logo_path")};
            const auto hasLogo = [&](const SqlRow& row) {
                return std::any_of(logoColumns.begin(), logoColumns.end(),
                                   [&](const QString& column) { return !text(row, column).isEmpty(); });
            };
            const auto fileOf = [&](const SqlRow& row, const QString& column) {
                const QString stored = text(row, column);
                const QString path = stored.isEmpty() ? QString() : paths.resolve(stored);
                return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
            };
            const auto originalOf = [&](const SqlRow& row) {
                for (const QString& column : logoColumns) {
                    if (const QString path = fileOf(row, column); !path.isEmpty()) {
                        return path;
                    }
                }
                return QString();
            };
            if (hasLogo(profile)) {
                const QString mine = originalOf(profile);
                const std::optional<QString> mineHash = mine.isEmpty() ? std::nullopt : sha256OfFile(mine);
                if (!mine.isEmpty() && !hasLogo(*target) && orgLogo && orgLogo->isEmpty()) {
                    const QString folder = logos.logoFolder(to);
                    if (!QDir().mkpath(folder)) {
                        throw StateError(QStringLiteral("The logo folder could not be made: %1").arg(folder));
                    }
                    QHash<QString, QString> placed;  // a file named by two columns moves once
                    for (const QString& column : logoColumns) {
                        const QString path = fileOf(profile, column);
                        if (path.isEmpty()) {
                            continue;
                        }
                        if (!placed.contains(path)) {
                            const QString destination = folder + QLatin1Char('/') + QFileInfo(path).fileName();
                            if (QFileInfo::exists(destination) || !QFile::rename(path, destination)) {
                                throw StateError(
                                    QStringLiteral("A logo file could not be moved to %1").arg(destination));
                            }
                            moved.moves.emplace_back(path, destination);
                            placed.insert(path, destination);
                        }
                        sets.append(QStringLiteral("%1 = ?").arg(column));
                        values.emplace_back(paths.store(placed.value(path)));
                    }
                    sets.append(QStringLiteral("logo_type = ?"));
                    values.emplace_back(text(profile, QStringLiteral("logo_type")));
                } else if (!mine.isEmpty()) {
                    const QString theirs = originalOf(*target);
                    const std::optional<QString> theirHash =
                        theirs.isEmpty() ? orgLogo : sha256OfFile(theirs);
                    if (!mineHash || !theirHash || *mineHash != *theirHash) {
                        // Each of its files (the full-size one, the optimized copy) goes into the company's
                        // kept folder and is named as lost; one outside the profile's logo folder stays
                        // where it is, named by its path.
                        const QString ownFolder = logos.logoFolder(from);
                        QStringList placed;
                        for (const QString& column : logoColumns) {
                            const QString path = fileOf(profile, column);
                            if (path.isEmpty() || placed.contains(AppPaths::normalize(path))) {
                                continue;
                            }
                            placed << AppPaths::normalize(path);
                            keptAsLost(column, paths.isSafelyInside(path, ownFolder) ? keepInFolderOf(path, to)
                                                                                    : path);
                        }
                    }
                }
            }
            emptied.append(from);
            if (!sets.isEmpty()) {
                values.emplace_back(now);
                values.emplace_back(to);
                transaction.execute(QStringLiteral("UPDATE companies SET %1, updated_at = ? WHERE id = ?")
                                        .arg(sets.join(QStringLiteral(", "))),
                                    values);
                recorder.markUpsert(transaction, QStringLiteral("companies"), to);
            }
            // What was kept of the organisation's values when the profile was taken over at the sign-in goes
            // with it to the company, unless the company shows that value now: the organisation's colour, or
            // its logo where the company has none here (the company takes the organisation's).
            if (const std::optional<SqlRow> merged =
                    transaction.queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ?"), {to})) {
                // The logo the company shows now: its file's, else (none here) the organisation's.
                const QString shownFile = originalOf(*merged);
                const std::optional<QString> shownLogo =
                    !shownFile.isEmpty() ? sha256OfFile(shownFile)
                    : orgLogo && !orgLogo->isEmpty() && !hasLogo(*merged) ? std::optional<QString>(orgLogo->toLower())
                                                                          : std::nullopt;
                QHash<QString, QString> keptMoves;  // a kept file named by several entries moves once
                for (const SqlRow& entry : transaction.query(
                         QStringLiteral("SELECT id, column_name, lost_value, seen FROM sync_lost_fields WHERE "
                                        "table_name = 'companies' AND row_id = ?"),
                         {from})) {
                    const QString column = entry.textOr(QStringLiteral("column_name"), QString());
                    const QString value = entry.textOr(QStringLiteral("lost_value"), QString());
                    bool shown = false;
                    SyncLostField named;
                    named.table = QStringLiteral("companies");
                    named.id = from;
                    named.column = column;
                    named.lostValue = value;
                    // A file kept in the profile's kept folder: it goes when the company shows that logo,
                    // else into the company's kept folder with its entry.
                    if (const QString path = KeptLogoFiles::fileOf(paths, named); !path.isEmpty()) {
                        shown = shownLogo && sha256OfFile(path) == shownLogo;
                        if (shown) {
                            keptAside.append(path);
                        } else {
                            if (!keptMoves.contains(path)) {
                                keptMoves.insert(path, keepInFolderOf(path, to));
                            }
                            transaction.execute(
                                QStringLiteral("UPDATE sync_lost_fields SET lost_value = ? WHERE id = ?"),
                                {keptMoves.value(path), entry.value(QStringLiteral("id"))});
                        }
                    } else if (column == QLatin1String("brand_primary_color") ||
                               column == QLatin1String("brand_accent_color")) {
                        const QString older = column == QLatin1String("brand_primary_color")
                                                  ? QStringLiteral("primary_color")
                                                  : QStringLiteral("secondary_color");
                        const QString current = text(*merged, column).isEmpty() ? text(*merged, older)
                                                                                 : text(*merged, column);
                        shown = !value.isEmpty() && value.compare(current, Qt::CaseInsensitive) == 0;
                    }
                    if (shown && entry.int64Or(QStringLiteral("seen"), 0) == 0) {
                        transaction.execute(QStringLiteral("DELETE FROM sync_lost_fields WHERE id = ?"),
                                            {entry.value(QStringLiteral("id"))});
                    } else {
                        transaction.execute(QStringLiteral("UPDATE sync_lost_fields SET row_id = ? WHERE id = ?"),
                                            {to, entry.value(QStringLiteral("id"))});
                    }
                }
            }
            // The company keeps its one primary employee: the profile's joins it as an ordinary employee.
            const bool hasPrimary =
                transaction
                    .queryOne(QStringLiteral("SELECT 1 AS found FROM employees WHERE company_id = ? AND is_primary = 1 "
                                             "AND deleted_at IS NULL LIMIT 1"),
                              {to})
                    .has_value();
            if (hasPrimary) {
                transaction.execute(
                    QStringLiteral("UPDATE employees SET is_primary = 0, updated_at = ? WHERE company_id = ? AND "
                                   "is_primary = 1"),
                    {now, from});
            }
            // What names the profile names the company.
            for (const QString& table : {QStringLiteral("documents"), QStringLiteral("employees")}) {
                QStringList ids;
                for (const SqlRow& row : transaction.query(
                         QStringLiteral("SELECT id FROM %1 WHERE company_id = ?").arg(table), {from})) {
                    ids.append(row.text(QStringLiteral("id")));
                }
                if (ids.isEmpty()) {
                    continue;
                }
                transaction.execute(QStringLiteral("UPDATE %1 SET company_id = ? WHERE company_id = ?").arg(table),
                                    {to, from});
                recorder.markUpserts(transaction, table, ids);
            }
            // The user's choice of company stays the choice of this company.
            if (profile.int64Or(QStringLiteral("is_active"), 0) == 1) {
                transaction.execute(QStringLiteral("UPDATE companies SET is_active = 0"));
                transaction.execute(QStringLiteral("UPDATE companies SET is_active = 1 WHERE id = ?"), {to});
            }
            transaction.execute(QStringLiteral("DELETE FROM companies WHERE id = ?"), {from});
            transaction.execute(
                QStringLiteral("DELETE FROM sync_outbox WHERE entity_table = 'companies' AND entity_id = ?"), {from});
            if (!lost.empty()) {
                SyncLostFieldLog::record(transaction, lost, now);
            }
            ++merged;
        }
        return merged;
    });
    moved.committed = true;
    // The organisation's logo kept beside a merged profile's is the company's logo now: the copy goes.
    KeptLogoFiles::remove(paths, keptAside);
    // The merged profiles' folders go: what a row or a loss names of them moved to the company.
    for (const QString& profile : emptied) {
        try {
            logos.deleteLogoFiles(profile);
            QDir().rmdir(KeptLogoFiles::folder(paths, profile));  // once empty
        } catch (const std::exception& error) {
            qWarning().noquote() << "The logo folder of a merged company could not be removed:" << error.what();
        }
    }
    return mergedProfiles;
}

}  // namespace tobrin
