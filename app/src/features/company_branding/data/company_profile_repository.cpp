/*
 * Stores company profiles in the `companies` table and works out which one counts as the device's
 * own. The lists and the choice of the device's company build their SQL from shared conditions, so
 * a rule changed there changes them together; rows become profiles through
 * CompanyProfile::fromMap. Writes open a transaction, and the recorder notes the changed row
 * inside it. Two pieces of state decide the device's company: the is_active mark on the row, and a
 * setting for profiles left by the demo data, which saving or choosing the profile deletes.
 */
#include "features/company_branding/data/company_profile_repository.h"

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"

namespace tobrin {
namespace {

// Given to the recorder; the SQL below spells the table name out, so the two must change together.
const QString kTable = QStringLiteral("companies");

// A profile left behind by the demo data (a kept demo document names it) carries this setting: it is
// nobody's choice, so it is never the device's company until the user edits or chooses it.
const QString kNotKeptFromDemo =
    QStringLiteral("NOT EXISTS (SELECT 1 FROM app_settings s WHERE s.key = '%1' || companies.id)")
        .arg(QLatin1String(CompanyProfileRepository::kKeptFromDemoPrefix));

// A profile of no organisation yet (made here and never tied to one), or of an organisation of the
// account that owns the device. The list of those organisations is stored at every sign-in; a device
// that never stored one (no sign-in since) sees every profile.
const QString kOfTheAccount =
    QStringLiteral(
        "(companies.org_id IS NULL OR companies.org_id IN ('', 'local-default') OR NOT EXISTS (SELECT 1 FROM "
        "app_settings k WHERE k.key = '%1') OR instr((SELECT ',' || k.value || ',' FROM app_settings k WHERE "
        "k.key = '%1'), ',' || companies.org_id || ',') > 0)")
        .arg(QLatin1String(CompanyProfileRepository::kAccountOrganisationsKey));

// Surrounding white space removed; an empty result is none.
std::optional<QString> blankToNone(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // " Main St 1 " becomes "Main St 1", while a field of spaces becomes none and is stored as
    // NULL instead of blank text.
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

}  // namespace

// The references are kept, so the database, paths and clock must outlive the repository. An empty
// generator is replaced by randomUuidV4, so save can call uuids_ without a test. The recorder is
// built from the member uuids_, as the parameter may already be moved from; this works because
// uuids_ is declared before recorder_ in the class.
CompanyProfileRepository::CompanyProfileRepository(AppDatabase& database, const AppPaths& paths,
                                                   const Clock& clock, UuidGenerator uuids)
    : database_(database),
      paths_(paths),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      recorder_(clock, uuids_) {}

// Callers select whole rows, as fromMap builds the profile from the row it is given. A row it
// cannot read throws through to the caller; listReadable is the one reader that catches this.
std::optional<CompanyProfile> CompanyProfileRepository::queryOne(const QString& sql, const SqlParams& params) const {
    const std::optional<SqlRow> row = database_.instance()->queryOne(sql, params);
    if (!row) {
        return std::nullopt;
    }
    return CompanyProfile::fromMap(*row, paths_);
}

// The mark wins over age: with A marked and B updated later, A is returned. The fallback sets no
// mark, so while none is set the answer can move to another profile as soon as that one is saved.
std::optional<CompanyProfile> CompanyProfileRepository::active() const {
    if (auto marked = chosen()) {
        return marked;
    }
    // The demo company is a sample to look at, never the device's own: no new document names it, and no
    // organisation is registered or chosen for it.
    return queryOne(QStringLiteral("SELECT * FROM companies WHERE deleted_at IS NULL AND is_demo = 0 AND ") +
                    kNotKeptFromDemo + QStringLiteral(" AND ") + kOfTheAccount +
                    QStringLiteral(" ORDER BY updated_at DESC LIMIT 1"));
}

// A marked row can still fail the other conditions, for instance after deletion, which leaves the
// mark in place; the result is then none and active() falls back. LIMIT 1 has no order because at
// most one live row carries the mark.
std::optional<CompanyProfile> CompanyProfileRepository::chosen() const {
    return queryOne(
        QStringLiteral(
            "SELECT * FROM companies WHERE is_active = 1 AND deleted_at IS NULL AND is_demo = 0 AND ") +
        kNotKeptFromDemo + QStringLiteral(" AND ") + kOfTheAccount + QStringLiteral(" LIMIT 1"));
}

// Only deletion hides a row here, so a demo profile that active() passes over is still found by
// its id.
std::optional<CompanyProfile> CompanyProfileRepository::byId(const QString& id) const {
    return queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {id});
}

bool CompanyProfileRepository::isDemo(const QString& id) const {
    // NOT in front of the shared NOT EXISTS condition turns it round: it holds when the setting is
    // present. The added bracket closes the OR group, so the id limits both halves. Deleted rows
    // count too, and an unknown id counts 0 and gives false.
    return database_.instance()
               ->queryValue(
                   QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ? AND (is_demo = 1 OR NOT ") +
                       kNotKeptFromDemo + QLatin1Char(')'),
                   {id})
               .toInt64() > 0;
}

// Demo profiles are listed as well, unlike in active(). One row that fromMap cannot read makes the
// whole call throw; listReadable is for callers that must go on.
std::vector<CompanyProfile> CompanyProfileRepository::list() const {
    const std::vector<SqlRow> rows = database_.instance()->query(
        QStringLiteral("SELECT * FROM companies WHERE deleted_at IS NULL AND ") + kOfTheAccount +
        QStringLiteral(" ORDER BY is_active DESC, updated_at DESC"));
    std::vector<CompanyProfile> profiles;
    profiles.reserve(rows.size());
    for (const SqlRow& row : rows) {
        profiles.push_back(CompanyProfile::fromMap(row, paths_));
    }
    return profiles;
}

// The query repeats the one in list(), so a change to the filter or order belongs in both. The try
// covers one row at a time; a failure of the query itself still reaches the caller.
std::vector<CompanyProfile> CompanyProfileRepository::listReadable(
    const std::function<void(const QString& id, const std::exception& error)>& onUnreadable) const {
    const std::vector<SqlRow> rows = database_.instance()->query(
        QStringLiteral("SELECT * FROM companies WHERE deleted_at IS NULL AND ") + kOfTheAccount +
        QStringLiteral(" ORDER BY is_active DESC, updated_at DESC"));
    std::vector<CompanyProfile> profiles;
    profiles.reserve(rows.size());
    for (const SqlRow& row : rows) {
        try {
            profiles.push_back(CompanyProfile::fromMap(row, paths_));
        } catch (const std::exception& error) {
            // With an empty callback the row is skipped silently. An exception thrown by the
            // callback is not caught here and ends the listing.
            if (onUnreadable) {
                // The row may be unreadable because of its id, so the type is tested before the
                // text is taken.
                const SqlValue& id = row.value(QStringLiteral("id"));
                onUnreadable(id.isText() ? id.toText() : QString(), error);
            }
        }
    }
    return profiles;
}

// Touches deleted rows too, so a mark left on a removed profile goes as well. It has to run before
// the new mark is set, or it would wipe that one.
void CompanyProfileRepository::clearActiveMark(Transaction& transaction) const {
    // The mark belongs to this device and never travels: the profiles that lose it are not changed rows,
    // so nothing of them is queued (it would go to whichever organisation is selected next).
    transaction.execute(QStringLiteral("UPDATE companies SET is_active = 0"));
}

// For the id "c1" the key is "company_kept_from_demo:c1", the same text kNotKeptFromDemo puts
// together in SQL; the two must agree. That condition tests whether the key exists and does not
// read the value.
void CompanyProfileRepository::markKeptFromDemo(Transaction& transaction, const QString& id,
                                                const QString& now) {
    transaction.execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?, ?, ?)"),
        {QLatin1String(kKeptFromDemoPrefix) + id, id, now});
}

// Most saved profiles have no such setting; the DELETE then matches nothing, which is no error.
void CompanyProfileRepository::forgetKeptFromDemo(Transaction& transaction, const QString& id) {
    transaction.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"),
                        {QLatin1String(kKeptFromDemoPrefix) + id});
}

QString CompanyProfileRepository::save(const CompanyProfileDraft& draft) const {
    // The empty function is tested before use in the other overload, so nothing runs alongside.
    return save(draft, {});
}

// Checks the name first, then does the rest in one transaction: read the stored row, merge it with
// the draft, insert or update, record the change, run `alongside`. The steps before a throw, such
// as the clearing of the active mark, rely on the transaction being undone.
QString CompanyProfileRepository::save(const CompanyProfileDraft& draft, const Alongside& alongside) const {
    const QString name = draft.name.trimmed();
    if (name.isEmpty()) {
        throw ArgumentError("Company name is required");
    }
    // Taken once, so updated_at, a new row's created_at and the time given to `alongside` are
    // equal.
    const QString now = clock_.now().toIsoString();
    const QString id = draft.id ? *draft.id : uuids_();

    database_.instance()->transaction([&](Transaction& tx) {
        if (draft.makeActive) {
            clearActiveMark(tx);
        }
        std::optional<SqlRow> existing;
        // Read inside the transaction, so the deletion check and the kept values belong to the row
        // being written. A draft id without a row leaves `existing` empty, and the profile is
        // inserted under that id.
        if (draft.id) {
            existing = tx.queryOne(QStringLiteral("SELECT logo_original_path, logo_optimized_path, logo_path, "
                                                  "logo_type, is_active, deleted_at FROM companies WHERE id = ? "
                                                  "LIMIT 1"),
                                   {id});
            if (existing && !existing->isNull(QStringLiteral("deleted_at"))) {
                // Deleted meanwhile (here or by a sync): the edit is not written over it.
                throw GoneError(QStringLiteral("The company %1 no longer exists").arg(id));
            }
        }
        const auto stored = [&](const QString& column) -> SqlValue {
            return existing ? existing->value(column) : SqlValue();
        };
        // A given path is stored in its relative form; without one the stored value stays as it is.
        const auto storeOrKeep = [&](const std::optional<QString>& path, const SqlValue& kept) -> SqlValue {
            return path ? SqlValue(paths_.store(*path)) : kept;
        };
        const SqlValue keptOptimized = stored(QStringLiteral("logo_optimized_path"));
        // Rows may hold a logo_path without an optimized path. With optimized NULL and logo_path
        // "a.png", a save without a new logo keeps both as they are; with optimized "b.png",
        // logo_path becomes "b.png" too.
        const SqlValue keptLogoPath =
            keptOptimized.isNull() ? stored(QStringLiteral("logo_path")) : keptOptimized;
        // The draft's type comes first, then the stored one, then unknown, so a save does not
        // leave the column NULL.
        SqlValue logoType;
        if (draft.logoType) {
            logoType = storageText(*draft.logoType);
        } else if (!stored(QStringLiteral("logo_type")).isNull()) {
            logoType = stored(QStringLiteral("logo_type"));
        } else {
            logoType = storageText(CompanyLogoType::unknown);
        }
        // Bound twice below, to registration_number and inn, which keeps the two columns equal.
        // The colours are paired the same way: primary also fills primary_color, and accent fills
        // secondary_color.
        const std::optional<QString> inn = blankToNone(draft.inn);
        const QString primary = blankToNone(draft.brandPrimaryColor).value_or(QString::fromLatin1(kDefaultPrimaryColor));
        const QString accent = blankToNone(draft.brandAccentColor).value_or(QString::fromLatin1(kDefaultAccentColor));
        // A draft without makeActive does not take the mark away: an active profile that is merely
        // edited stays active, and a new one starts at 0.
        qint64 isActive = 0;
        if (draft.makeActive) {
            isActive = 1;
        } else if (existing) {
            isActive = existing->int64Or(QStringLiteral("is_active"), 0);
        }

        // Bound by position: the order must match kColumns and the SET list of the UPDATE. The id
        // stands first because the update drops it from the front.
        const SqlParams values = {
            id,
            name,
            inn,
            inn,
            blankToNone(draft.address),
            blankToNone(draft.phone),
            blankToNone(draft.email),
            blankToNone(draft.website),
            storeOrKeep(draft.logoOriginalPath, stored(QStringLiteral("logo_original_path"))),
            storeOrKeep(draft.logoOptimizedPath, keptOptimized),
            storeOrKeep(draft.logoOptimizedPath, keptLogoPath),
            logoType,
            primary,
            accent,
            primary,
            accent,
            now,
            isActive,
        };
        static const QString kColumns = QStringLiteral(
            "id, name, registration_number, inn, address, phone, email, website, logo_original_path, "
            "logo_optimized_path, logo_path, logo_type, brand_primary_color, brand_accent_color, primary_color, "
            "secondary_color, updated_at, is_active");
        if (!existing) {
            SqlParams insert = values;
            insert.push_back(now);  // created_at
            // No row carries this id, so the conflict clause never fires in practice; it only keeps the
            // sync columns of a row that might appear under the same id from being reset.
            tx.execute(QStringLiteral("INSERT INTO companies (%1, created_at) VALUES "
                                      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                                      "registration_number = excluded.registration_number, inn = excluded.inn, "
                                      "address = excluded.address, phone = excluded.phone, email = excluded.email, "
                                      "website = excluded.website, logo_original_path = excluded.logo_original_path, "
                                      "logo_optimized_path = excluded.logo_optimized_path, "
                                      "logo_path = excluded.logo_path, logo_type = excluded.logo_type, "
                                      "brand_primary_color = excluded.brand_primary_color, "
                                      "brand_accent_color = excluded.brand_accent_color, "
                                      "primary_color = excluded.primary_color, "
                                      "secondary_color = excluded.secondary_color, updated_at = excluded.updated_at, "
                                      "is_active = excluded.is_active")
                           .arg(kColumns),
                       insert);
        } else {
            // The 18 values lose their leading id, leaving 17 for the SET list, and the id returns
            // at the end for WHERE. created_at is not in the list and keeps its value.
            SqlParams update(values.begin() + 1, values.end());
            update.push_back(id);
            tx.execute(QStringLiteral("UPDATE companies SET name = ?, registration_number = ?, inn = ?, address = ?, "
                                      "phone = ?, email = ?, website = ?, logo_original_path = ?, "
                                      "logo_optimized_path = ?, logo_path = ?, logo_type = ?, "
                                      "brand_primary_color = ?, brand_accent_color = ?, primary_color = ?, "
                                      "secondary_color = ?, updated_at = ?, is_active = ? WHERE id = ?"),
                       update);
        }
        // A statement of its own, so a draft without an organisation leaves the stored one alone.
        // It comes before markUpsert, so the row is complete when its change is recorded.
        if (draft.orgId) {
            tx.execute(QStringLiteral("UPDATE companies SET org_id = ? WHERE id = ?"), {*draft.orgId, id});
        }
        recorder_.markUpsert(tx, kTable, id);
        // An exception from here leaves the transaction callable, so the save fails with it.
        // Further writes belong on `tx`.
        if (alongside) {
            alongside(tx, id, now);
        }
        forgetKeptFromDemo(tx, id);
    });
    return id;
}

// The id must be that of an existing profile. The new updated_at also puts it first in the
// fallback order of active() should the mark be lost. Clearing comes first, as it covers this row
// too.
void CompanyProfileRepository::setActive(const QString& id) const {
    const QString now = clock_.now().toIsoString();
    database_.instance()->transaction([&](Transaction& tx) {
        clearActiveMark(tx);
        tx.execute(QStringLiteral("UPDATE companies SET is_active = 1, updated_at = ? WHERE id = ?"), {now, id});
        recorder_.markUpsert(tx, kTable, id);
        forgetKeptFromDemo(tx, id);
    });
}

// Needed beside save, where a missing logo path means "keep". The type goes back to unknown, the
// value save gives a profile without one.
void CompanyProfileRepository::clearLogo(const QString& id) const {
    const QString now = clock_.now().toIsoString();
    database_.instance()->transaction([&](Transaction& tx) {
        tx.execute(QStringLiteral("UPDATE companies SET logo_original_path = NULL, logo_optimized_path = NULL, "
                                  "logo_path = NULL, logo_type = ?, updated_at = ? WHERE id = ?"),
                   {storageText(CompanyLogoType::unknown), now, id});
        recorder_.markUpsert(tx, kTable, id);
    });
}

// The recorder carries out the soft deletion as well as noting it, so there is no SQL here.
// Afterwards the reads that test deleted_at pass the row over, and a save under its id throws
// GoneError.
void CompanyProfileRepository::remove(const QString& id) const {
    database_.instance()->transaction([&](Transaction& tx) { recorder_.markDelete(tx, kTable, id); });
}

}  // namespace tobrin
