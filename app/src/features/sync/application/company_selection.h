#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class CompanyProfileRepository;
class SyncApiClient;
class SyncConfigStore;

// What a newly selected server company does to the local profiles (without the logo, which the logo
// service adopts afterwards). The profile marked active takes the company when it is tied to the company's
// organisation or names the company (the same INN or name); otherwise the first live profile whose INN
// normalises to the company's, else the first whose name equals the company's (both trimmed, in any letter
// case). That profile is saved with the company's name, INN, contacts, web site and brand colours, tied to
// the company's organisation and made active; its stored logo stays. A profile tied to another
// organisation is never taken, and neither is an active profile of no organisation that names another
// company (typed here before the sign-in: documents may name it): when the active one is such a profile,
// it stays as it is and, without a matching one, a new profile is made for the company. Returns the id of
// the profile it saved; none when there was no profile to take (then none is created).
// A profile of no organisation that names the company (typed here before the sign-in) becomes the
// organisation's company and keeps what the user chose there: a brand colour other than the one a profile
// gets without a choice stays, and the company's differing colour is named as the profile's kept value
// (SyncLostFieldLog, in the save's transaction); `typedHere` tells that it was such a profile, whose logo
// then goes through CompanyLogoSyncService::keepOwnLogo rather than adopt.
std::optional<QString> adoptSelectedCompany(const CompanyProfileRepository& companies,
                                            const CompanySummary& company, bool* typedHere = nullptr);

// For an administrator, after adoptSelectedCompany took over a profile typed here: the brand colours it
// kept become the organisation's on the server, so that a later selection of the company, on any device,
// gives them rather than the ones they replaced. They wait (the setting kKeptColoursKey names the profile)
// until the pull has shown whether the profile stays the organisation's company or goes into another row
// of it (mergeUnsentCompaniesIntoOrganisation, whose row then keeps its own colours).
inline constexpr const char* kKeptColoursKey = "company_kept_colours_pending";
void markKeptColoursPending(const SyncConfigStore& config, const QString& profileId);
// After the pull's merge: sends the waiting profile's chosen colours (those other than the ones a profile
// gets without a choice) when it is still a company of the session's organisation, then forgets the mark;
// a profile that is gone forgets it without a call. A failed call keeps it for the next cycle (the server's
// failure passes to the caller). Returns whether it sent.
bool publishKeptColours(const SyncConfigStore& config, const std::function<SyncApiClient()>& client,
                        const CompanyProfileRepository& companies);

// Names the organisation's logo, kept at `path` beside the logo of profile `profileId` (keepOwnLogo), as
// the profile's kept value.
void nameKeptOrganisationLogo(AppDatabase& database, const Clock& clock, const QString& profileId,
                              const QString& path);

// After a pull: when no profile is marked active and exactly one live profile exists, that one is made
// active. Returns whether it did.
bool activateOnlyProfile(const CompanyProfileRepository& companies);

// After a pull of the organisation `orgId`: one row per company. A profile never sent (typed here before
// the sign-in, or made for the selected company by it) that is a company of the organisation as a row
// received from it says (the same INN, both normalised; without an INN on either side the same name in any
// letter case; a profile made for the organisation without an INN, when the organisation has exactly one
// company) becomes that row: the documents and employees that name it name that row (with their change
// records), a value the row lacks is filled from it (a change of the row, sent), a value the row holds
// otherwise stays and the profile's value is named as lost with the value (SyncLostFieldLog), and its
// active mark goes to that row. So do its footer and colours (a colour equal to the one a profile gets
// without a choice counts as none) and its logo: where the organisation has none, the logo's files move
// into the row's logo folder and the row names them; the organisation's own logo stays and the profile's
// files stay in their folder, named as lost by the path of the full-size file. The row keeps its one primary
// employee: the profile's primary employee joins it as an ordinary one. What was kept of the organisation's
// values when the profile was taken over at the sign-in (adoptSelectedCompany, keepOwnLogo) goes to the row
// too, but for what the row shows now (the same colour; the organisation's logo, whose kept copy then goes
// from the disk). Then the profile is removed with
// its waiting entry (the server never had it), and its logo folder unless it was named as lost. All in one
// transaction (files moved in it are moved back when it fails); returns the number of profiles that
// became another row.
// `organisationLogo` tells the hash of the logo the organisation has on the server ("" for none; none
// when it cannot be told); it is asked at most once, before the transaction, and only when a profile to
// merge has a logo. Only a logo of an organisation known to have none is carried over; another one (or
// an unknown one) stays in the profile's folder, named as lost, unless it is the organisation's very logo.
int mergeUnsentCompaniesIntoOrganisation(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                                         const QString& orgId,
                                         const std::function<std::optional<QString>()>& organisationLogo = {});

}  // namespace tobrin
