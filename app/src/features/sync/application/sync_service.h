#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_error.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_account_scheduler.h"
#include "features/sync/application/sync_cycle.h"
#include "features/sync/application/sync_executor.h"
#include "features/sync/application/sync_marks_renderer.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class ErrorLogService;
class PhotoAnnotationService;
class SyncConfigStore;
class SyncSessionGate;

class SyncNotConfigured : public AppError {
  public:
    SyncNotConfigured() : AppError("Sync is not configured (missing server URL or token)") {}
};

class SyncNoActiveCompany : public AppError {
  public:
    SyncNoActiveCompany() : AppError("No active company selected in settings") {}
};

// A client for the stored server address and access token; SyncNotConfigured when either is missing.
SyncApiClient buildSyncApiClient(const SyncConfigStore& store, SyncApiTimeouts timeouts = {},
                                 std::shared_ptr<std::atomic_bool> abortFlag = {});

// The one entry point of server synchronisation. Its lock is a serial executor (SyncExecutor): syncNow
// and sendForApproval queue a job on the service's own thread and return a future at once, jobs run one
// after the other in the order they were queued, and the UI thread never waits on them. Each job runs a
// SyncCycle. Upload progress comes back as queued calls on the given context object. shutdown() (also run
// by the destructor) stops the transfer under way, fails the jobs still queued with StateError and joins
// the thread; it must run before the database closes.
//
// The account operations return a future at once too; SyncAccountScheduler runs their requests off the
// executor and their store steps (the device-owner claim, storing the session and registering the
// device, clearing it, selecting or creating the organisation of the readiness check) on it, between
// cycles. Passwords are never written to a log or a failure's text.
class SyncService {
  public:
    using UploadProgress = std::function<void(int processed, int total)>;

    using Hooks = SyncHooks;

    SyncService(AppDatabase& database, SyncConfigStore& config, SyncSessionGate* sessionGate,
                const AppPaths& paths, const Clock& clock, ErrorLogService* errorLog,
                SyncApiTimeouts timeouts = {});
    ~SyncService();

    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // Set once before the first cycle (the accounts wiring); read by the executor.
    void setHooks(Hooks hooks);
    void setTimeouts(SyncApiTimeouts timeouts);

    SyncConfigStore& config() const { return config_; }
    SyncSessionGate* sessionGate() const { return sessionGate_; }
    // Draws the marked copy of photos whose marks came from another device (set by the registry).
    void setPhotoAnnotations(PhotoAnnotationService* annotations);

    // The server of signup (and the server the account screens offer): the build's default unless set.
    QString defaultServerUrl() const;

    // Writes a failed sync run to the error log (category "sync"): `action` ("sync", "send_for_approval"),
    // the failure's text with tokens and passwords masked, and the message the user was shown. Best
    // effort and blocking (a single-row write): callers on the UI thread run it in the background.
    void logFailure(const QString& action, const QString& failure, const QString& userMessage) const;
    void setDefaultServerUrl(const QString& url);

    SyncApiClient api() const;
    bool isSignedIn() const;
    bool isConfigured() const;

    QFuture<SyncSummary> syncNow(UploadProgress onUploadProgress = {}, QObject* progressContext = nullptr);
    // The cycle with the before-options, the server's send, then the cycle with the after-options.
    QFuture<ApprovalRequest> sendForApproval(const QString& documentId);

    // Accounts and organisations. The e-mail of signIn is trimmed and lower-cased; a session with a
    // company registers this device under `deviceName`.
    QFuture<AuthSession> signIn(const QString& baseUrl, const QString& deviceName, const QString& email,
                                const QString& password);
    // On the default server; nothing is stored.
    // Signs up on `baseUrl`, the default server when it is empty.
    QFuture<SignupResponse> signup(const QString& email, const QString& baseUrl = {});
    // Registers the organisation with its administrator, signs in and stores the session. The device is
    // claimed for the account as by signIn (DeviceHasUnsentWork stops it before anything is stored).
    QFuture<void> registerOrganization(const QString& baseUrl, const QString& deviceName,
                                       const QString& email, const QString& bootstrapToken,
                                       const QString& orgName, const QString& password);
    // Asks to join the company of that INN; the session stored has no company.
    QFuture<AuthSession> joinByInn(const QString& inn);
    QFuture<AuthSession> joinByInvite(const QString& code, const QString& deviceName);
    QFuture<AccountInfo> changePassword(const QString& newPassword);
    // Clears the session (the server address, sync mode and device owner stay) and the session gate.
    QFuture<void> signOut();
    // The changes of the device's organisation rows that wait to be sent (what another account would have
    // to set aside before it signs in here). Reads the database: off the UI thread.
    int unsentRows() const;
    // Sets the rows of the previous account or organisation that wait to be sent aside, with the rows of
    // their documents and their files (SetAsideWork::setAside), between cycles; the set's file, none when
    // nothing waited.
    QFuture<std::optional<QString>> setAsideUnsentWork();
    // The sets of work set aside for the account (and organisation) this device now belongs to
    // (SetAsideWork::setsOf); none before any account signed in.
    QFuture<std::vector<SetAsideSet>> setAsideWorkOfOwner();
    // Brings the set of `file` back for the account this device belongs to (SetAsideWork::bringBack),
    // between cycles; the number of rows written.
    QFuture<int> bringBackSetAsideWork(const QString& file);
    // Makes sure the server organisation of the active company profile exists and is the selected one.
    // One check at a time: a call while one runs joins it. An organisation is made only for a profile
    // the user made active (`chosen`): for another one that matches no company of the account the check
    // fails with SyncNoActiveCompany and nothing is made on the server.
    QFuture<void> ensureSyncOrgForActiveProfile(const QString& deviceName,
                                                const std::optional<QString>& email,
                                                const std::optional<QString>& inn, const QString& name,
                                                const std::optional<QString>& phone, bool chosen = true);
    QFuture<AddedCompany> addCompany(const std::optional<QString>& contactEmail,
                                     const std::optional<QString>& contactPhone, const QString& deviceName,
                                     const QString& name, const std::optional<QString>& inn);

    // Holds the sync thread while a restore replaces the database: the pause's reached() ends when the
    // cycle under way has ended; queued syncs run after the pause is released (see SyncExecutor::pause).
    std::unique_ptr<SyncExecutor::Pause> pauseForMaintenance() { return executor_.pause(); }

    void shutdown();

  private:
    SyncApiClient clientFor(const QString& baseUrl) const;
    // The organisation of the session takes this device (DeviceOwner::claimOrganisation); throws
    // DeviceHasUnsentWork while rows of the previous one wait. Nothing for a session without one.
    void claimOrganisation(const AuthSession& session);
    // Stores a session with a company: the organisation claim, then the session's token, ids and roles,
    // the selected company, then this device.
    void persistDeviceSession(SyncApiClient& client, const QString& deviceName, const AuthSession& session);
    // A session without a company: its token, and no organisation, user or device.
    void persistSessionWithoutCompany(const AuthSession& session);
    // Stores the organisation id; when it changes, the pull cursor and the deferred changes of the old
    // organisation go in the same transaction.
    void storeOrgId(const std::optional<QString>& orgId);
    void refreshGate() const;
    AddedCompany addCompanyNow(const std::optional<QString>& contactEmail,
                               const std::optional<QString>& contactPhone, const QString& deviceName,
                               const QString& name, const std::optional<QString>& inn);
    std::optional<AddedCompany> recoverCompanyAfterInnConflict(SyncApiClient& client,
                                                               const QString& deviceName,
                                                               const std::optional<QString>& inn,
                                                               const QString& name);
    AddedCompany selectAndPersist(SyncApiClient& client, const QString& deviceName, const QString& orgId);
    Hooks hooks() const;
    SyncSummary runSyncCycle(const SyncRunOptions& options, const UploadProgress& onUploadProgress);
    void log(const QString& message) const;

    AppDatabase& database_;
    SyncConfigStore& config_;
    SyncSessionGate* sessionGate_;
    const AppPaths& paths_;
    const Clock& clock_;
    ErrorLogService* errorLog_;

    SyncMarksRenderer marks_;
    mutable std::mutex mutex_;  // guards the four fields below
    Hooks hooks_;
    SyncApiTimeouts timeouts_;
    QString defaultServerUrl_;
    std::shared_ptr<std::atomic_bool> abort_ = std::make_shared<std::atomic_bool>(false);
    std::mutex checkMutex_;       // guards runningCheck_
    QFuture<void> runningCheck_;  // the readiness check in progress (finished when none)
    SyncExecutor executor_;
    SyncAccountScheduler accounts_{executor_};  // declared after the executor: stopped before it goes
};

}  // namespace tobrin
