#pragma once

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "features/sync/application/sync_service.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class Clock;
class CompanyProfileRepository;
class MonotonicClock;
class SyncConfigStore;
class SyncSessionGate;
class UpdateStatusProvider;
template <typename T>
class FuturePromise;

enum class SyncPhase { idle, syncing, error };

// What the controller is doing and how its last visible run ended. A new value replaces the old one
// on every change (stateChanged carries it).
struct SyncState {
    SyncPhase phase = SyncPhase::idle;
    std::optional<SyncSummary> summary;
    std::optional<QDateTime> lastSyncedAt;
    std::optional<QString> error;
    // The error says what the device lacks (an account, an active company, a new password), not that a
    // sync went wrong: it stands until the account or the company changes.
    bool setupNeeded = false;
    int uploadProcessed = 0;
    int uploadTotal = 0;

    bool hasUploadProgress() const { return phase == SyncPhase::syncing && uploadTotal > 0; }
};

// The account as the settings hold it (the value of the account status provider).
struct SyncAccountStatus {
    std::optional<QString> baseUrl;
    bool canViewAllDocuments = false;
    std::optional<QString> deviceId;
    std::optional<QString> email;
    bool hasCompany = false;
    bool mustChangePassword = false;
    std::optional<QString> orgId;
    bool signedIn = false;
};

// What a SyncController is built with besides its collaborators.
struct SyncControllerOptions {
    // The device name sent to the server: the machine's host name unless set.
    std::function<QString()> deviceName;
    // How long ensureSyncReady waits for the organisation check (the check itself goes on).
    std::chrono::milliseconds readinessLimit{15'000};
    // The time of lastSyncedAt; null: the system clock.
    const Clock* clock = nullptr;
    // The hourly update-status refresh; null: the steady clock.
    const MonotonicClock* monotonicClock = nullptr;
    // The cached update status that refreshUpdateStatus invalidates; null: nothing to refresh.
    UpdateStatusProvider* updateStatus = nullptr;
};

// The one object through which screens start server work. It lives on the UI thread; every operation
// returns at once with a future, whose end a screen hears through whenFinished (platform/future_watch.h)
// so that a closed screen hears nothing. Failures reach the future unchanged (SyncApiException,
// DeviceHasUnsentWork, SyncNotConfigured, SyncNoActiveCompany, SyncMustChangePassword, AppError with
// a user message); only visible runs (syncNow, sendForApproval) also record a message in the state.
class SyncController : public QObject {
    Q_OBJECT
  public:
    using Options = SyncControllerOptions;

    SyncController(SyncService& service, SyncConfigStore& config, SyncSessionGate& gate,
                   CompanyProfileRepository& companies, Options options = {}, QObject* parent = nullptr);
    ~SyncController() override;

    const SyncState& state() const;

    // Readiness check and organisation match of the active company profile. When the check selected or
    // made another organisation, one sync follows (not waited for).
    QFuture<void> ensureSyncReady();
    // ensureSyncReady without waiting. A device that is not ready (signed out, no company, the password
    // to change) stays as it is; any other failure is an error-log entry, never a crash.
    void ensureSyncReadyInBackground();
    // Tells the watchers of activeCompanyChanged that another profile was made active, or the active one
    // was changed, here (the company screens, before their readiness check).
    void notifyActiveCompanyChanged();
    QFuture<void> refreshSessionGate();

    // Visible runs: serialised with each other; the state goes syncing, then idle or error. A device
    // that joined a company before it had any company profile syncs without the readiness check, so
    // that the company's profile arrives (and becomes the active one).
    QFuture<SyncSummary> syncNow();
    QFuture<ApprovalRequest> sendForApproval(const QString& documentId);

    // Account operations, passed to the service; afterwards the account status is invalidated. A sign-in
    // or a join whose session has a company starts one sync (not waited for); with a temporary password,
    // its change starts that sync.
    // Signs up on `baseUrl`, the default server when it is empty.
    QFuture<SignupResponse> signup(const QString& email, const QString& baseUrl = {});
    QFuture<AuthSession> signIn(const QString& baseUrl, const QString& email, const QString& password);
    // SyncService::setAsideUnsentWork: another account's unsent work goes to a file; its path.
    QFuture<std::optional<QString>> setAsideUnsentWork();
    // SyncService::setAsideWorkOfOwner: the sets of work set aside for the account of this device.
    QFuture<std::vector<SetAsideSet>> setAsideWorkOfOwner();
    // SyncService::bringBackSetAsideWork: the set comes back; the number of rows written.
    QFuture<int> bringBackSetAsideWork(const QString& file);
    QFuture<AccountInfo> changePassword(const QString& newPassword);
    QFuture<AuthSession> joinByInn(const QString& inn);
    QFuture<AuthSession> joinByInvite(const QString& code);
    // Registers, signs in, stores the session, then a full visible sync (its failure is this one's).
    QFuture<void> registerOrganization(const QString& baseUrl, const QString& email,
                                       const QString& registrationCode, const QString& orgName,
                                       const QString& password);
    // Signs out; gives the changes that wait to be sent on the device (SyncService::unsentRows), which
    // the sign-out leaves where they are.
    QFuture<int> signOut();

    // The account status as the settings hold it now (read off the UI thread).
    QFuture<SyncAccountStatus> accountStatus() const;

    // Asks for the update status again: every time while the last check did not read the manifest,
    // else at most once an hour (the automatic sync calls it on resume and after each sync).
    void refreshUpdateStatus();

    // The server the welcome and registration screens use unless the user names another.
    QString defaultServerUrl() const;
    // The device name sent with the device registration.
    QString deviceName() const;

  signals:
    void stateChanged(const tobrin::SyncState& state);
    // The account status (and what derives from it: admin flag, signed-in) must be read again.
    void accountChanged();
    // The active company profile may have changed (after a successful readiness check, an account
    // operation or a visible run): watchers read CompanyProfileRepository::active again.
    void activeCompanyChanged();

  private:
    template <typename R>
    QFuture<R> visibleRun(std::function<QFuture<R>()> action);
    template <typename R>
    void startVisibleRun(std::function<QFuture<R>()> action, FuturePromise<R> promise);
    void setState(SyncState state);
    // A failed visible run goes to the error log with its reason and the message shown, unless it only
    // says what the device lacks (isSetupState).
    static bool isSetupState(const std::exception_ptr& failure);
    void logRunFailure(const QString& action, const QString& failure, const QString& shown);
    // ensureSyncReady; `syncAfterSelection`: a change of the stored organisation starts one sync (not
    // inside a visible run, whose cycle follows anyway).
    QFuture<void> checkReadiness(bool syncAfterSelection);
    // syncNow without waiting; its failure shows in the state only.
    void syncInBackground();
    // `operation`, and once it stored a session with a company, one sync started before its end is told.
    QFuture<AuthSession> syncWithCompany(QFuture<AuthSession> operation);
    // Fails with SyncNotConfigured or SyncNoActiveCompany (read off the UI thread). With
    // `joinedWithoutProfile`, a device without any company profile whose session has an organisation
    // passes too (the result is then false: there is no profile to check).
    QFuture<bool> requireSignedInWithCompany(bool joinedWithoutProfile) const;
    // After an account operation: the account status and the active company are read again and the
    // session gate refreshed; then the operation's own outcome ends the future.
    template <typename T>
    QFuture<T> afterAccountChange(QFuture<T> operation);

    SyncService& service_;
    SyncConfigStore& config_;
    SyncSessionGate& gate_;
    CompanyProfileRepository& companies_;
    Options options_;
    std::unique_ptr<Clock> ownClock_;
    std::unique_ptr<MonotonicClock> ownMonotonicClock_;
    SyncState state_;
    std::optional<QFuture<void>> pendingVisibleSync_;
    // The organisation check of the visible sync that runs now, from the run's start to its end: true once
    // it checked, false when it had nothing to check. `account` is accountVersion_ at the run's start.
    struct RunReadiness {
        quint64 run = 0;
        quint64 account = 0;
        QFuture<bool> checked;
    };
    std::optional<RunReadiness> runReadiness_;
    quint64 runs_ = 0;
    // Counts the changes of the session or of the active company: a check made before one proves nothing.
    quint64 accountVersion_ = 0;
    std::optional<std::chrono::microseconds> lastUpdateStatusRefresh_;
};

}  // namespace tobrin

Q_DECLARE_METATYPE(tobrin::SyncState)
