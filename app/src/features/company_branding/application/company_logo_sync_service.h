#pragma once

#include <QString>

#include <functional>

#include "features/sync/data/sync_api_client.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppPaths;
class Clock;
class CompanyProfileRepository;
class LogoStorageService;
class SyncConfigStore;

// Moves the company logo between this device's company profile and the organisation on the sync server.
// The logo travels as a blob named by the SHA-256 of its full-size file ("logo_original_..."); the
// setting "sync_logo_content_hash" holds the hash this device last uploaded or took over, so a logo that
// differs from it is pending. Only an administrator changes the server's logo; every member takes it over.
//
// Every operation blocks (network, decoding) and may run on any thread but the UI thread: the company
// editor's background actions and the sync executor call it. It keeps no state; its callers serialise it.
// Failures of the server, of SyncNotConfigured and of the files pass to the caller unchanged; the stored
// hash changes only after the exchange it stands for has succeeded.
class CompanyLogoSyncService {
  public:
    // Builds the API client for one operation (the stored address and token); throws SyncNotConfigured
    // when either is missing.
    using ClientFactory = std::function<SyncApiClient()>;

    // `temporaryDirectory`: where a downloaded logo waits while it is stored (the system's by default).
    CompanyLogoSyncService(CompanyProfileRepository& companies, const LogoStorageService& logos,
                           SyncConfigStore& config, const AppPaths& paths, const Clock& clock,
                           ClientFactory makeClient, QString temporaryDirectory = {});

    // Uploads the logo file at `path` (stored or absolute; it must lie inside the documents directory):
    // the blob unless the server has it, then the organisation's logo hash, then the stored hash. Returns
    // the hash.
    QString upload(const QString& path) const;

    // For an administrator: uploads the full-size logo of profile `profileId` when its hash differs from the
    // stored one. False, without a server call, for anyone else, for a profile without a logo file and for
    // a logo already on the server.
    bool publishPending(const QString& profileId) const;

    // Takes over the server's logo for profile `profileId` when its hash differs from that of the
    // profile's full-size logo file here (a missing file differs from any), unless that file changed here
    // since the last exchange while the server kept the logo then exchanged: the blob is downloaded, checked
    // against its hash (bytes that do not match change nothing and fail with FormatError), stored through
    // the logo storage and recorded in the profile, whose other fields stay. No logo on the server removes
    // the local one when a logo was exchanged before (a stored hash); a local logo that never went to the
    // server stays. True when the local logo changed.
    bool adopt(const CompanySummary& company, const QString& profileId) const;

    // For profile `profileId`, typed here before the sign-in and taken over as the organisation's company:
    // its own logo is the user's choice and stays. Where the organisation's logo on the server differs, that
    // one is downloaded (checked against its hash, as adopt does) into "companies/<id>/kept_logo" beside the
    // profile's logo folder, `nameKept` names its path (the file goes again when that fails), and the
    // stored hash becomes the organisation's: the profile's logo counts as changed here since the last
    // exchange, so an administrator's next sync publishes it and no later adopt replaces it while the
    // server keeps that logo. An organisation without a logo leaves no stored hash. A profile without a
    // logo file of its own takes the organisation's (adopt). Returns the kept file's path, if any.
    std::optional<QString> keepOwnLogo(const CompanySummary& company, const QString& profileId,
                                       const std::function<void(const QString& keptPath)>& nameKept) const;

    // After each pull, for the profile marked active: an administrator's pending logo goes up
    // (publishPending), then the organisation's logo, read from the account, is taken over when it
    // differs from the local file (adopt). True when the local logo changed.
    bool syncActive(const QString& profileId) const;

    // The hash of the logo the organisation of the stored session has on the server, "" when it has
    // none; none when the server cannot say (not signed in, a failed call).
    std::optional<QString> organisationLogoHash() const;

    // Removes the organisation's logo on the server, then the stored hash.
    void clear() const;

    QString temporaryDirectory() const { return temporaryDirectory_; }

  private:
    struct LocalLogo {
        QString path;  // absolute, inside the documents directory
        QString hash;
    };
    // The profile's full-size logo file and its hash; none without a readable file.
    std::optional<LocalLogo> localLogo(const QString& profileId) const;
    // publishPending and adopt with the logo file already read.
    bool publish(const std::optional<LocalLogo>& logo) const;
    bool adopt(const CompanySummary& company, const QString& profileId,
               const std::optional<LocalLogo>& logo) const;

    CompanyProfileRepository& companies_;
    const LogoStorageService& logos_;
    SyncConfigStore& config_;
    const AppPaths& paths_;
    const Clock& clock_;
    ClientFactory makeClient_;
    QString temporaryDirectory_;
};

}  // namespace tobrin
