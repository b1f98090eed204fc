#pragma once

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "features/sync/application/sync_service.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class CompanyProfileRepository;
class SyncConfigStore;
class SyncSessionGate;

enum class SyncPhase { idle, syncing, error };

// What the controller is doing and how its last visible run ended. A new value replaces the old one
// on every change (stateChanged carries it).
struct SyncState {
    SyncPhase phase = SyncPhase::idle;
    std::optional<SyncSummary> summary;
    std::optional<QDateTime> lastSyncedAt;
    std::optional<QString> error;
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

// The one object through which screens start server work. It lives on the UI thread; every operation
// returns at once with a future, whose end a screen hears through whenFinished (platform/future_watch.h)
// so that a closed screen hears nothing. Failures reach the future unchanged (SyncApiException,
// DeviceHasUnsentWork, SyncNotConfigured, SyncNoActiveCompany, SyncMustChangePassword, AppError with
// a user message); only visible runs (syncNow, sendForApproval) also record a message in the state.
class SyncController : public QObject {
    Q_OBJECT
  public:
    struct Options {
        // The device name sent to the server: the machine's host name unless set.
        std::function<QString()> deviceName;
        // How long ensureSyncReady waits for the organisation check (the check itself goes on).
        std::chrono::milliseconds readinessLimit{15'000};
    };

    SyncController(SyncService& service, SyncConfigStore& config, SyncSessionGate& gate,
                   CompanyProfileRepository& companies, Options options = {}, QObject* parent = nullptr);
    ~SyncController() override;

    const SyncState& state() const;

    // Readiness check and organisation match of the active company profile.
    QFuture<void> ensureSyncReady();
    // ensureSyncReady without waiting; a failure is an error-log entry, never a crash.
    void ensureSyncReadyInBackground();
    QFuture<void> refreshSessionGate();

    // Visible runs: serialised with each other; the state goes syncing, then idle or error.
    QFuture<SyncSummary> syncNow();
    QFuture<ApprovalRequest> sendForApproval(const QString& documentId);

    // Account operations, passed to the service; afterwards the account status is invalidated.
    QFuture<SignupResponse> signup(const QString& email);
    QFuture<AuthSession> signIn(const QString& baseUrl, const QString& email, const QString& password);
    QFuture<AccountInfo> changePassword(const QString& newPassword);
    QFuture<AuthSession> joinByInn(const QString& inn);
    QFuture<AuthSession> joinByInvite(const QString& code);
    // Registers, signs in, stores the session, then a full visible sync (its failure is this one's).
    QFuture<void> registerOrganization(const QString& baseUrl, const QString& email,
                                       const QString& registrationCode, const QString& orgName,
                                       const QString& password);
    QFuture<void> signOut();

    // The account status as the settings hold it now (read off the UI thread).
    QFuture<SyncAccountStatus> accountStatus() const;

  signals:
    void stateChanged(const tobrin::SyncState& state);
    // The account status (and what derives from it: admin flag, signed-in) must be read again.
    void accountChanged();
    // The active company profile may have changed (after a successful readiness check or a pull).
    void activeCompanyChanged();
};

}  // namespace tobrin
