#include "features/sync/application/company_selection.h"

#include "core/database/app_database.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/company_branding/data/company_profile_repository.h"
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

}  // namespace

std::optional<QString> adoptSelectedCompany(const CompanyProfileRepository& companies,
                                            const CompanySummary& company) {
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
    const CompanyProfile local = profile.value_or(CompanyProfile{});
    const auto filled = [sameCompany](const std::optional<QString>& server,
                                      const std::optional<QString>& kept) {
        return !sameCompany || (server && !server->trimmed().isEmpty()) ? server : kept;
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
    draft.brandPrimaryColor = filled(company.brandPrimaryColor, local.brandPrimaryColor);
    draft.brandAccentColor = filled(company.brandAccentColor, local.brandAccentColor);
    draft.makeActive = true;
    // From now on the profile is this organisation's company: another account never gets it.
    draft.orgId = company.orgId;
    return companies.save(draft);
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

int mergeUnsentCompaniesIntoOrganisation(AppDatabase& database, const Clock& clock, const QString& orgId) {
    if (orgId.isEmpty()) {
        return 0;
    }
    const QString now = clock.now().toIsoString();
    const ChangeRecorder recorder(clock);
    return database.instance()->transaction([&](Transaction& transaction) {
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
            for (const char* columnName : {"name", "inn", "address", "phone", "email", "website"}) {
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
                    SyncLostField field;
                    field.table = QStringLiteral("companies");
                    field.id = to;
                    field.column = column;
                    field.kind = SyncLostField::Kind::field;
                    field.lostValue = mine;
                    lost.push_back(std::move(field));
                }
            }
            if (!sets.isEmpty()) {
                values.emplace_back(now);
                values.emplace_back(to);
                transaction.execute(QStringLiteral("UPDATE companies SET %1, updated_at = ? WHERE id = ?")
                                        .arg(sets.join(QStringLiteral(", "))),
                                    values);
                recorder.markUpsert(transaction, QStringLiteral("companies"), to);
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
}

}  // namespace tobrin
