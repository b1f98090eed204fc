#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app_error.h"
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

// The constant options of one sync cycle.
struct SyncRunOptions {
    bool skipPush = false;
    bool withBlobs = true;  // upload before the pull, download and PDF re-linking after it
    int maxPullPages = 100;

    static SyncRunOptions fullSync() { return {false, true, 100}; }
    static SyncRunOptions beforeApproval() { return {false, true, 0}; }
    static SyncRunOptions afterApproval() { return {true, false, 3}; }
};

struct SyncSummary {
    int pushed = 0;
    int conflicts = 0;
    int pulled = 0;
    int uploaded = 0;
    int downloaded = 0;
    int stuck = 0;
};

// A client for the stored server address and access token; SyncNotConfigured when either is missing.
SyncApiClient buildSyncApiClient(const SyncConfigStore& store, SyncApiTimeouts timeouts = {},
                                 std::shared_ptr<std::atomic_bool> abortFlag = {});

// The one entry point of server synchronisation. Its lock is a serial executor: syncNow and
// sendForApproval queue a job on the service's own thread and return a future at once, jobs run one
// after the other in the order they were queued, and the UI thread never waits on them. Upload progress
// comes back as queued calls on the given context object. shutdown() (also run by the destructor) stops
// the transfer under way, fails the jobs still queued with StateError and joins the thread; it must run
// before the database closes.
//
// The account operations return a future at once too. Their requests and reads run on a small pool of
// the service's own, so a running cycle does not hold them up; the steps that store or clear a session
// (the device-owner claim, storing the session and registering the device, clearing it, selecting or
// creating the organisation of the readiness check) run as jobs on the executor, between cycles. Their
// failures reach the future unchanged. Passwords are never written to a log or a failure's text.
class SyncService {
  public:
    using UploadProgress = std::function<void(int processed, int total)>;

    // What the service's provider supplies; an unset function is skipped.
    struct Hooks {
        std::function<void(const CompanySummary&)> onCompanySelected;
        std::function<void()> afterPullProfile;
        std::function<void()> afterPullLogo;
        // After a cycle's pull wrote rows here (not called when it wrote none), with their number.
        std::function<void(int written)> afterPullWrote;
    };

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

    // "sync_blobs" in the documents directory.
    QString blobDirectory() const;

    // The server of signup (and the server the account screens offer): the build's default unless set.
    QString defaultServerUrl() const;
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
    QFuture<SignupResponse> signup(const QString& email);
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
    // Makes sure the server organisation of the active company profile exists and is the selected one.
    // One check at a time: a call while one runs joins it.
    QFuture<void> ensureSyncOrgForActiveProfile(const QString& deviceName,
                                                const std::optional<QString>& email,
                                                const std::optional<QString>& inn, const QString& name,
                                                const std::optional<QString>& phone);
    QFuture<AddedCompany> addCompany(const std::optional<QString>& contactEmail,
                                     const std::optional<QString>& contactPhone, const QString& deviceName,
                                     const QString& name, const std::optional<QString>& inn);

    void shutdown();

  private:
    template <typename T>
    QFuture<T> enqueue(std::function<T()> work);
    // Queues a job on the executor; false once the service stops (the job then never runs).
    bool post(std::function<void(bool cancelled)> job);
    // Runs `work` on the account pool.
    template <typename T>
    QFuture<T> onAccountPool(std::function<T()> work);
    // Runs `reads` on the account pool, then the step it returns as a job on the executor (none: the
    // future ends with the reads). The steps are queued in the order of the calls.
    template <typename T>
    QFuture<T> readThenStore(std::function<std::function<T()>()> reads);

    SyncApiClient clientFor(const QString& baseUrl) const;
    // The organisation of the session takes this device (DeviceOwner::claimOrganisation); throws
    // DeviceHasUnsentWork while rows of the previous one wait. Nothing for a session without one.
    void claimOrganisation(const AuthSession& session);
    // _persistDeviceSession: the organisation claim, then the session's token, ids and roles, the selected
    // company, then this device.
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
    void runExecutor();
    SyncSummary runSyncCycle(const SyncRunOptions& options, const UploadProgress& onUploadProgress);
    void log(const QString& message) const;
    // Photos with marks and no marked copy here get one, drawn from the rows; returns how many.
    int renderMissingMarks();

    AppDatabase& database_;
    SyncConfigStore& config_;
    SyncSessionGate* sessionGate_;
    const AppPaths& paths_;
    const Clock& clock_;
    ErrorLogService* errorLog_;

    mutable std::mutex mutex_;  // guards everything below
    Hooks hooks_;
    PhotoAnnotationService* annotations_ = nullptr;
    SyncApiTimeouts timeouts_;
    std::condition_variable wake_;
    std::deque<std::function<void(bool cancelled)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
    std::shared_ptr<std::atomic_bool> abort_ = std::make_shared<std::atomic_bool>(false);
    QString defaultServerUrl_;
    // The store steps of account operations reach the executor in the order of the calls.
    std::uint64_t nextStoreTicket_ = 0;
    std::uint64_t storeTicketDue_ = 0;
    std::condition_variable storeTurn_;
    std::mutex checkMutex_;       // guards runningCheck_
    QFuture<void> runningCheck_;  // the readiness check in progress (finished when none)
    QThreadPool accountPool_;     // the account operations' requests and reads
};

}  // namespace tobrin
