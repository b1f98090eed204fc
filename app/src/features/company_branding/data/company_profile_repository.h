#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/company_branding/domain/company_profile.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class Transaction;

// What `CompanyProfileRepository::save` stores. Text fields and colours replace the stored ones (none
// stores NULL, a missing colour its default); the logo paths (absolute) and the logo type keep the stored
// ones when they are none.
struct CompanyProfileDraft {
    std::optional<QString> id;  // none creates a new profile
    QString name;
    std::optional<QString> inn;
    std::optional<QString> address;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> website;
    std::optional<QString> brandPrimaryColor;
    std::optional<QString> brandAccentColor;
    std::optional<QString> logoOriginalPath;
    std::optional<QString> logoOptimizedPath;
    std::optional<CompanyLogoType> logoType;
    bool makeActive = false;
    // The organisation the profile is the company of on the server; none keeps the stored one.
    std::optional<QString> orgId;
};

// The store of company profiles (table `companies`) for the company screens, document creation and server
// synchronisation. At most one live profile carries the active mark. Every write runs in one transaction
// with the change record of each row it touched. Reads and writes throw the database's errors.
class CompanyProfileRepository {
public:
    static constexpr const char* kDefaultPrimaryColor = "#071B3A";
    static constexpr const char* kDefaultAccentColor = "#1E88E5";
    // The setting key (followed by the profile's id) of a profile the demo data left behind.
    static constexpr const char* kKeptFromDemoPrefix = "company_kept_from_demo:";
    // The setting that lists, comma-separated, the organisations of the account that owns the device. A
    // profile tied to another organisation (`org_id`) is another account's: no read below gives it.
    static constexpr const char* kAccountOrganisationsKey = "device_account_orgs";

    CompanyProfileRepository(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                             UuidGenerator uuids = randomUuidV4);

    // The live profile marked active, else the most recently updated live profile, else none; never a
    // profile of the demo data (it is a sample, not the device's company), nor one the demo data left
    // behind (markKeptFromDemo) that the user has not edited or chosen since.
    std::optional<CompanyProfile> active() const;
    // The live profile marked active only (never a demo profile); none when no live profile carries the mark.
    std::optional<CompanyProfile> chosen() const;
    std::optional<CompanyProfile> byId(const QString& id) const;
    // True when the profile is one of the demo data's or one it left behind (never active, never the
    // device's company).
    bool isDemo(const QString& id) const;

    // Inside the caller's transaction: the demo company `id` stays because a kept row names it, but it is
    // nobody's choice; save and setActive make it the user's.
    static void markKeptFromDemo(Transaction& transaction, const QString& id, const QString& now);
    // All live profiles of the account (see kAccountOrganisationsKey): the active one first, then the most
    // recently updated first. active() and chosen() give such a profile only too.
    std::vector<CompanyProfile> list() const;
    // The same list without the rows that do not read as a profile; each of those goes to `onUnreadable`
    // with its id (empty when it has none) and the failure, and the list goes on.
    std::vector<CompanyProfile> listReadable(
        const std::function<void(const QString& id, const std::exception& error)>& onUnreadable) const;

    // Creates or updates a profile and returns its id. Throws ArgumentError("Company name is required")
    // for a blank name before touching the database, and GoneError for a profile deleted meanwhile (which
    // stays deleted).
    QString save(const CompanyProfileDraft& draft) const;
    // The same, with `alongside` run in the save's transaction after the row (its id and the save's time).
    using Alongside = std::function<void(Transaction& transaction, const QString& id, const QString& now)>;
    QString save(const CompanyProfileDraft& draft, const Alongside& alongside) const;
    // Makes `id` the only active profile (with its change record); the profile that loses the mark is not
    // queued, as the mark never travels.
    void setActive(const QString& id) const;
    // Forgets the logo paths and shape (the caller removes the files).
    void clearLogo(const QString& id) const;
    // Soft-deletes the profile; its active mark stays on the deleted row.
    void remove(const QString& id) const;

private:
    // Inside the caller's transaction: clears the active mark of every row (no change records: the mark
    // is this device's own).
    void clearActiveMark(Transaction& transaction) const;
    static void forgetKeptFromDemo(Transaction& transaction, const QString& id);
    std::optional<CompanyProfile> queryOne(const QString& sql, const SqlParams& params = {}) const;

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
