#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

#include "core/time/local_date_time.h"
#include "features/company_branding/domain/company_profile.h"
#include "features/documents/domain/document_history_item.h"

namespace tobrin {

class AppDatabase;
class AppLocalizations;
class AppPaths;
class CompanyProfileRepository;
class DisplayNameResolver;
class SyncConfigStore;

// What the dashboard counts over the live documents, and the four most recently changed documents with
// their names.
struct DashboardData {
    // Not on the server yet: the documents with a row changed here or queued for the server, and every
    // other row queued (a client, a machine, a company), each counted once; none held for another author.
    // Zero only when nothing of the unsent work waits.
    int waitingForSync = 0;
    int drafts = 0;
    // A PDF is set and not marked outdated, whatever the status.
    int ready = 0;
    // Changed on the current calendar day.
    int updatedToday = 0;
    QList<DocumentHistoryItem> recent;
    int hereOffset = 0;  // the zone the times are told in (minutes east of UTC)
    // Changes in the outbox that the server keeps for another author: they are never sent from here.
    int heldForAnotherAuthor = 0;
    // The device has no account, no organisation or no active company: nothing is sent anywhere.
    bool worksLocally = false;
    // Signed in with an account of no organisation: the work stays here (dashboardLocalNote).
    bool withoutOrganisation = false;
    // Then the device's company, which exists on this device only.
    std::optional<QString> companyOnlyHere;
    // And the server refused to make it an organisation: a company with its INN exists there already.
    bool companyInnTaken = false;
};

// The counters by one aggregate over the documents table, then the four newest by update time (a row
// that cannot be read is skipped for the next one) and the names of those four only, and the changes held
// for another author. `now` fixes "today". Throws the database's errors.
// `hereOffset`: the zone `now` is told in (minutes east of UTC), the machine's when none; each document's
// last change counts, and orders, as the moment it was.
DashboardData loadDashboardData(AppDatabase& database, const AppPaths& paths,
                                const DisplayNameResolver& names, const LocalDateTime& now,
                                std::optional<int> hereOffset = std::nullopt);

// Whether the device works without a server: not signed in (no server address or no organisation) or
// without an active company, whose data a sync would carry. Settings that cannot be read count as signed
// in (the sync itself then tells what fails). Reads the database: off the UI thread.
bool dashboardWorksLocally(const SyncConfigStore& config, const CompanyProfileRepository& companies);

// Fills `withoutOrganisation` and `companyOnlyHere` of `data`: signed in (an account is stored) without
// an organisation, and the name of the company profile the device would use. Settings that cannot be
// read leave both unset. Reads the database: off the UI thread.
void dashboardLocalNote(const SyncConfigStore& config, const CompanyProfileRepository& companies,
                        DashboardData& data);

// The active company's logo and name for the dashboard's title.
struct DashboardBrand {
    std::optional<QString> logoPath;  // an existing file: the optimised logo, else the original
    CompanyLogoType logoType = CompanyLogoType::unknown;
    std::optional<QString> companyName;
};

// The brand of the active company (the one marked active, else the most recently updated); a failure
// gives no logo and no name.
DashboardBrand loadDashboardBrand(const CompanyProfileRepository& companies);

// The box a logo of the type is fitted into: square 56 x 48, vertical 48 x 64, any other 160 x 48.
QSize dashboardLogoBox(CompanyLogoType type);

// How long ago `time` was, seen at `now` (both local): "just now" under a minute (also for a time in the
// future), whole minutes under an hour, whole hours under a day, "yesterday" from 24 up to 48 hours,
// then the date as "dd.MM.yyyy". Whole units are truncated.
QString relativeTime(const AppLocalizations& l10n, const LocalDateTime& time, const LocalDateTime& now);

}  // namespace tobrin
