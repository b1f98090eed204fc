/*
 * Runs the sync from the UI thread: database, session and network work goes to background futures,
 * and their results come back as callbacks on the controller's thread, where the state and
 * counters change. A visible run (a sync or a sending for approval) takes a turn in
 * pendingVisibleSync_, shows its phase through setState and ends the turn for whoever waits. A
 * sync first checks sign-in, company and organisation, and shares that outcome with
 * ensureSyncReady through runReadiness_. Account operations raise accountVersion_, so a check made
 * for an earlier account or company is not taken for the present one.
 */
#include "features/sync/application/sync_controller.h"

#include <QDebug>

#include <QFutureWatcher>
#include <QSysInfo>
#include <QTimer>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/time/clock.h"
#include "core/time/monotonic_clock.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/pilot/update_status_provider.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/data/sync_session_gate.h"
#include "platform/future_task.h"
#include "platform/future_watch.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

namespace {

// Least time between two refreshes after successful syncs; it holds back a refresh only once a
// manifest has been read (see refreshUpdateStatus).
constexpr std::chrono::microseconds kUpdateStatusRefreshGap = std::chrono::hours(1);

// Calls `callback` with the finished future on `context`'s thread, only while `context` lives. What
// the callback throws goes to the "zone" hook.
template <typename T, typename F>
void onFinished(QObject* context, const QFuture<T>& future, F callback) {
    // The watcher is a child of `context`, so it goes with it and a future that ends later calls
    // nothing. The connection is made before setFuture, so a future that has already finished is
    // still reported. The report comes through the event loop: code after a call of onFinished
    // runs before its callback.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, callback = std::move(callback)]() mutable {
                         // Deletion waits for the event loop, so watcher->future() can still be
                         // read below, and the watcher goes even if the callback throws.
                         watcher->deleteLater();
                         engine::guardedCall(engine::ErrorSource::Zone, [&] { callback(watcher->future()); });
                     });
    watcher->setFuture(future);
}

// What the finished future failed with, or null.
template <typename T>
std::exception_ptr failureOf(QFuture<T> future) {
    // waitForFinished rethrows the exception stored in the future. The callers pass finished
    // futures, so it does not block; with a running one it would hold up the UI thread.
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    // A future can finish with neither an exception nor a result, for example when it was
    // cancelled. For a value type the missing result shows it, for void the cancelled flag.
    // Without this a caller would go on to result() with nothing there to read.
    if constexpr (!std::is_void_v<T>) {
        if (future.resultCount() == 0) {
            return std::make_exception_ptr(StateError("The operation was abandoned"));
        }
    } else if (future.isCanceled()) {
        return std::make_exception_ptr(StateError("The operation was abandoned"));
    }
    return nullptr;
}

// Forwards a finished future's outcome to `promise`.
template <typename T>
void forward(const QFuture<T>& future, const FuturePromise<T>& promise) {
    // The failure is looked at first because result() may be called only on a future that holds
    // one. The callers pass `promise` by copy into their callbacks, and all copies answer the same
    // future.
    if (std::exception_ptr failure = failureOf(future)) {
        promise.reject(failure);
    } else if constexpr (std::is_void_v<T>) {
        promise.resolve();
    } else {
        promise.resolve(QFuture<T>(future).result());
    }
}

}  // namespace

SyncController::SyncController(SyncService& service, SyncConfigStore& config, SyncSessionGate& gate,
                               CompanyProfileRepository& companies, Options options, QObject* parent)
    : QObject(parent),
      service_(service),
      config_(config),
      gate_(gate),
      companies_(companies),
      options_(std::move(options)) {
    // Clocks the options leave out are made and owned here, so the pointers in options_ are set
    // for the life of the controller and later code uses them without a null check.
    if (options_.clock == nullptr) {
        ownClock_ = std::make_unique<SystemClock>();
        options_.clock = ownClock_.get();
    }
    if (options_.monotonicClock == nullptr) {
        ownMonotonicClock_ = std::make_unique<SteadyMonotonicClock>();
        options_.monotonicClock = ownMonotonicClock_.get();
    }
    // "Sign in first" or "choose a company" is no longer true once the account or the company changed.
    const auto dropSetupError = [this] {
        // Only a setup error is dropped. A failed transfer has setupNeeded false and stays shown
        // after the change. The rest of the state, such as lastSyncedAt, is carried over by the
        // copy.
        if (state_.phase == SyncPhase::error && state_.setupNeeded) {
            SyncState cleared = state_;
            cleared.phase = SyncPhase::idle;
            cleared.error.reset();
            cleared.setupNeeded = false;
            setState(cleared);
        }
    };
    connect(this, &SyncController::accountChanged, this, dropSetupError);
    connect(this, &SyncController::activeCompanyChanged, this, dropSetupError);
}

SyncController::~SyncController() = default;

const SyncState& SyncController::state() const {
    return state_;
}

// Callers copy state_, change the copy and hand it over whole. It is stored before the signal goes
// out, so a slot that asks state() gets the new values.
void SyncController::setState(SyncState state) {
    state_ = std::move(state);
    emit stateChanged(state_);
}

QString SyncController::defaultServerUrl() const {
    return service_.defaultServerUrl();
}

QString SyncController::deviceName() const {
    // The host name stands in when the options give no source. A name of blanks only becomes
    // "Tobrin", so the server is not sent an empty device name; "  Office " becomes "Office".
    const QString name = options_.deviceName ? options_.deviceName() : QSysInfo::machineHostName();
    return name.trimmed().isEmpty() ? QStringLiteral("Tobrin") : name.trimmed();
}

QFuture<void> SyncController::refreshSessionGate() {
    // The task holds pointers to the gate and the config rather than to the controller, so it may
    // run on after the controller is gone, but those two must outlive it. The other background
    // tasks here follow the same pattern.
    SyncSessionGate* gate = &gate_;
    const SyncConfigStore* config = &config_;
    return runInBackground<void>([gate, config] { gate->refresh(*config); });
}

// Gives true when there is an active profile to match against the server, so the caller goes on to
// checkReadiness; false when a joined device has no profile yet and that check is to be left out.
// Anything else fails with one of the setup exceptions isSetupState knows. The false answer is
// possible only if `joinedWithoutProfile` is set.
QFuture<bool> SyncController::requireSignedInWithCompany(bool joinedWithoutProfile) const {
    SyncService* service = &service_;
    const SyncConfigStore* config = &config_;
    CompanyProfileRepository* companies = &companies_;
    return runInBackground<bool>([service, config, companies, joinedWithoutProfile] {
        if (!service->isSignedIn()) {
            throw SyncNotConfigured();
        }
        if (companies->active()) {
            return true;
        }
        // A device that joined a company before it had any profile of its own takes the company's
        // profile from the first pull (the only profile is then made active); nothing to match before.
        if (joinedWithoutProfile && companies->list().empty() && config->orgId()) {
            return false;
        }
        throw SyncNoActiveCompany();
    });
}

// ---- readiness ----

QFuture<void> SyncController::ensureSyncReady() {
    // The record of a running sync counts only under the same accountVersion_. A run begun at
    // version 4 does not answer once a sign-in has raised it to 5; a new check is made then.
    if (!runReadiness_ || runReadiness_->account != accountVersion_) {
        return checkReadiness(true);
    }
    // A sync runs now with the same session and company: its own check answers for this one, so the
    // account is not read twice (a sign-in starts a sync and its screen asks for the check at once). A run
    // that had nothing to check leaves the check to this call.
    FuturePromise<void> promise;
    // The future is that of the check alone, not of the whole run, so the caller does not wait for
    // the transfers. Its value true means the check ran and passed, false that the run left it
    // out.
    onFinished(this, runReadiness_->checked, [this, promise](QFuture<bool> checked) {
        if (std::exception_ptr failure = failureOf(checked)) {
            promise.reject(failure);
        } else if (checked.result()) {
            promise.resolve();
        } else {
            onFinished(this, checkReadiness(true), [promise](QFuture<void> done) { forward(done, promise); });
        }
    });
    return promise.future();
}

// Works in three steps: reads session and profile in the background, has the service match the
// profile with an organisation, then refreshes the session gate before the promise is fulfilled.
// With `syncAfterSelection` a changed organisation also starts a sync; syncNow passes false
// because its own cycle follows, and a second one would only queue behind it.
QFuture<void> SyncController::checkReadiness(bool syncAfterSelection) {
    struct Before {
        CompanyProfile profile;
        std::optional<QString> orgId;
    };
    FuturePromise<void> promise;
    SyncService* service = &service_;
    const SyncConfigStore* config = &config_;
    CompanyProfileRepository* companies = &companies_;
    const QFuture<Before> profile = runInBackground<Before>([service, config, companies] {
        if (!service->isSignedIn()) {
            throw SyncNotConfigured();
        }
        if (config->mustChangePassword()) {
            throw SyncMustChangePassword();
        }
        std::optional<CompanyProfile> active = companies->active();
        if (!active) {
            throw SyncNoActiveCompany();
        }
        // The organisation is read before the service may change it. Compared with the value after
        // the check, it tells whether another one was selected: none before and one after counts
        // as a change.
        return Before{*active, config->orgId()};
    });
    const QString device = deviceName();
    onFinished(this, profile, [this, promise, device, syncAfterSelection](QFuture<Before> read) {
        if (std::exception_ptr failure = failureOf(read)) {
            promise.reject(failure);
            return;
        }
        const CompanyProfile active = read.result().profile;
        const std::optional<QString> orgBefore = read.result().orgId;
        const QFuture<void> check = service_.ensureSyncOrgForActiveProfile(
            device, active.email, active.inn, active.name, active.phone, active.isActive);
        // The limit only ends the waiting: the check goes on and may still store its session.
        auto settled = std::make_shared<bool>(false);
        // Timer and check both want to answer the one promise, and `settled` lets only the first
        // do so. Both run on the controller's thread, so a plain bool is enough. The time counts
        // from the start of the check, not from the reading of the profile.
        QTimer::singleShot(options_.readinessLimit, this, [promise, settled] {
            if (!*settled) {
                *settled = true;
                promise.reject(std::make_exception_ptr(AppError(
                    AppLocalizations::currentOrDefault()->text(QStringLiteral("syncReadinessTimedOut")))));
            }
        });
        onFinished(this, check, [this, promise, settled, syncAfterSelection, orgBefore](QFuture<void> done) {
            std::exception_ptr failure = failureOf(done);
            if (!failure) {
                // Sent even when the limit has passed and the caller was told of a time-out: the
                // check still succeeded, and the account or company may now differ from what the
                // screens show.
                emit accountChanged();
                emit activeCompanyChanged();
            }
            if (!failure && syncAfterSelection) {
                // The check selected or made another organisation: its rows come with one sync. It is
                // queued before the caller hears of the check's end, so a sync asked for then runs after it.
                const SyncConfigStore* config = &config_;
                const QFuture<bool> changed =
                    runInBackground<bool>([config, orgBefore] { return config->orgId() != orgBefore; });
                onFinished(this, changed, [this, promise, settled](QFuture<bool> read) {
                    // If the organisation cannot be read again, no sync is started, but the check
                    // itself passed and the caller is still answered.
                    if (!failureOf(read) && read.result()) {
                        syncInBackground();
                    }
                    // Looked at again because the limit may have run out while the organisation
                    // was being read.
                    if (!*settled) {
                        *settled = true;
                        onFinished(this, refreshSessionGate(),
                                   [promise](QFuture<void> refreshed) { forward(refreshed, promise); });
                    }
                });
                return;
            }
            if (*settled) {
                return;
            }
            *settled = true;
            // A refusal by the server is turned into an error with a text for the user. Other
            // exceptions keep their type, which isSetupState needs to tell a missing setup from a
            // failure.
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const SyncApiException& refusal) {
                    failure = std::make_exception_ptr(AppError(syncApiErrorMessage(refusal)));
                } catch (...) {
                }
                promise.reject(failure);
                return;
            }
            onFinished(this, refreshSessionGate(),
                       [promise](QFuture<void> refreshed) { forward(refreshed, promise); });
        });
    });
    return promise.future();
}

void SyncController::ensureSyncReadyInBackground() {
    // A device that is not ready stays as it is; any other failure becomes an error-log entry through
    // the uncaught-error hook, never a crash.
    whenFinished(this, ensureSyncReady(), std::function<void()>{}, [](std::exception_ptr failure) {
        if (!isSetupState(failure)) {
            std::rethrow_exception(failure);
        }
    });
}

void SyncController::syncInBackground() {
    // A failure shows in the state like that of any visible run.
    onFinished(this, syncNow(), [](QFuture<SyncSummary>) {});
}

void SyncController::notifyActiveCompanyChanged() {
    // Raised before the signal, so a slot that calls ensureSyncReady at once gets a check for the
    // new company and not the answer of a sync begun under the old one.
    ++accountVersion_;
    emit activeCompanyChanged();
}

// ---- visible runs ----

template <typename R>
QFuture<R> SyncController::visibleRun(std::function<QFuture<R>()> action) {
    // One promise is made here and passed along through every wait for a turn, so the caller keeps
    // the same future however often startVisibleRun starts over.
    FuturePromise<R> promise;
    startVisibleRun<R>(std::move(action), promise);
    return promise.future();
}

// Takes the turn or waits for it. With A running, B and C both wait for A's end; if B is called
// first it takes the turn, and C finds pendingVisibleSync_ set again and waits for B. A run asked
// for before the waiters are called can also go ahead of them, so no order among them may be
// relied on.
template <typename R>
void SyncController::startVisibleRun(std::function<QFuture<R>()> action, FuturePromise<R> promise) {
    if (pendingVisibleSync_) {
        // Another run holds the turn: wait for its end, then look again (a waiter woken earlier may
        // have taken the turn meanwhile).
        onFinished(this, *pendingVisibleSync_,
                   [this, action, promise](QFuture<void>) { startVisibleRun<R>(action, promise); });
        return;
    }
    FuturePromise<void> turn;
    // The turn is taken before setState and before the action starts. A slot of stateChanged that
    // asks for another sync therefore finds the turn held and waits, rather than starting a second
    // run beside this one.
    pendingVisibleSync_ = turn.future();
    SyncState running = state_;
    running.phase = SyncPhase::syncing;
    running.error.reset();
    running.setupNeeded = false;
    running.uploadProcessed = 0;
    running.uploadTotal = 0;
    setState(running);

    // The turn is cleared before its future is resolved, so a woken waiter does not find the ended
    // turn still in place. Both ways out of the run below must call this, or later runs would wait
    // for good.
    const auto endTurn = [this, turn] {
        pendingVisibleSync_.reset();
        turn.resolve();
    };
    QFuture<R> run;
    // An action that throws before it returns a future is turned into a failed one. It then takes
    // the same path as a later failure, which shows the error and ends the turn.
    try {
        run = action();
    } catch (...) {
        FuturePromise<R> failed;
        failed.reject(std::current_exception());
        run = failed.future();
    }
    onFinished(this, run, [this, promise, endTurn](QFuture<R> done) {
        const std::exception_ptr failure = failureOf(done);
        if (!failure) {
            const QDateTime now = options_.clock->now().toQDateTime();
            if constexpr (std::is_same_v<R, SyncSummary>) {
                SyncState finished;
                finished.summary = done.result();
                // A cycle that left files behind or stopped its pull early counts as failed.
                if (const std::optional<QString> problem = syncIncompleteMessage(*finished.summary)) {
                    // The state shows an error and keeps the time of the last complete sync, yet
                    // the promise is still fulfilled with the summary. A caller that needs to know
                    // whether files were left behind has to look into the summary, not wait for an
                    // exception.
                    finished.phase = SyncPhase::error;
                    finished.error = problem;
                    finished.lastSyncedAt = state_.lastSyncedAt;
                    logRunFailure(QStringLiteral("sync"), *problem, *problem);
                } else {
                    finished.phase = SyncPhase::idle;
                    finished.lastSyncedAt = now;
                }
                setState(finished);
            } else {
                // Sending for approval has no sync summary of its own, so the state is copied and
                // the summary of the last sync stays in it.
                SyncState finished = state_;
                finished.phase = SyncPhase::idle;
                finished.lastSyncedAt = now;
                finished.error.reset();
                setState(finished);
            }
            // The final state is set before the turn ends; the other way round it could overwrite
            // the "syncing" of the next run. Listeners and the caller hear of the end afterwards,
            // so a run they ask for need not wait for this one.
            endTurn();
            emit activeCompanyChanged();
            forward(done, promise);
            return;
        }
        const SyncConfigStore* config = &config_;
        // The server address for the error text is read from the config in the background. The
        // turn is held meanwhile, so no other run starts before this failure is shown.
        const QFuture<QString> label = runInBackground<QString>([config] {
            std::optional<QString> baseUrl;
            try {
                baseUrl = config->baseUrl();
            } catch (...) {
                // The label falls back to "Сервер".
            }
            return syncServerLabel(baseUrl);
        });
        onFinished(this, label, [this, promise, endTurn, failure](QFuture<QString> read) {
            const QString server = failureOf(read) ? syncServerLabel(std::nullopt) : read.result();
            SyncState failed = state_;
            failed.phase = SyncPhase::error;
            failed.error = syncFailureMessage(failure, server);
            failed.setupNeeded = isSetupState(failure);
            // A missing sign-in, company or new password is shown but not logged, as the user has
            // to act and nothing broke.
            if (!failed.setupNeeded) {
                logRunFailure(std::is_same_v<R, SyncSummary> ? QStringLiteral("sync")
                                                             : QStringLiteral("send_for_approval"),
                              errorText(failure), *failed.error);
            }
            setState(failed);
            endTurn();
            promise.reject(failure);
        });
    });
}

// Rethrows the failure to learn its type, as an exception_ptr cannot be asked directly. It must
// not be null: callers test for a failure first.
bool SyncController::isSetupState(const std::exception_ptr& failure) {
    // Signed out, no active company, a temporary password: what the device lacks, not a failure.
    try {
        std::rethrow_exception(failure);
    } catch (const SyncNotConfigured&) {
        return true;
    } catch (const SyncNoActiveCompany&) {
        return true;
    } catch (const SyncMustChangePassword&) {
        return true;
    } catch (...) {
        return false;
    }
}

// `failure` is the text of the error itself and `shown` what the user was told. For an incomplete
// cycle both are the same message, since no exception was thrown.
void SyncController::logRunFailure(const QString& action, const QString& failure, const QString& shown) {
    // The write waits for the database off the UI thread; the log is best effort.
    SyncService* service = &service_;
    runInBackground<void>([service, action, failure, shown] { service->logFailure(action, failure, shown); });
}

// All steps run inside one turn: sign-in and company, readiness, then the cycle. A missing sign-in
// or company therefore appears in the state as a setup error. The inner promise ends the run,
// while readinessChecked is answered earlier for ensureSyncReady.
QFuture<SyncSummary> SyncController::syncNow() {
    return visibleRun<SyncSummary>([this] {
        FuturePromise<SyncSummary> promise;
        FuturePromise<bool> readinessChecked;
        const quint64 run = ++runs_;
        // The account version is taken when the run gets its turn, not when syncNow was called. A
        // sync that waited while the user signed in thus counts for the new account.
        runReadiness_ = RunReadiness{run, accountVersion_, readinessChecked.future()};
        onFinished(this, promise.future(), [this, run](QFuture<SyncSummary>) {
            // The run number keeps a late callback from removing the record of a newer run: the
            // end of run 7 leaves the record of run 8 alone.
            if (runReadiness_ && runReadiness_->run == run) {
                runReadiness_.reset();
            }
        });
        onFinished(
            this, requireSignedInWithCompany(true), [this, promise, readinessChecked](QFuture<bool> checked) {
                if (std::exception_ptr failure = failureOf(checked)) {
                    // Both promises are rejected at each early exit. With only the run's own
                    // rejected, a caller of ensureSyncReady waiting on this check would get no
                    // answer from it.
                    readinessChecked.reject(failure);
                    promise.reject(failure);
                    return;
                }
                const bool checks = checked.result();
                const QFuture<void> readiness = checks ? checkReadiness(false) : QtFuture::makeReadyFuture();
                onFinished(this, readiness, [this, promise, readinessChecked, checks](QFuture<void> ready) {
                    if (std::exception_ptr failure = failureOf(ready)) {
                        readinessChecked.reject(failure);
                        promise.reject(failure);
                        return;
                    }
                    // Answered before the cycle starts, so those waiting for the check do not wait
                    // for the transfers too.
                    readinessChecked.resolve(checks);
                    const QFuture<SyncSummary> cycle = service_.syncNow(
                        [this](int processed, int total) {
                            // A progress report that comes after the run has ended is dropped. It
                            // would otherwise clear the error text of a failed run and put old
                            // counts into the state.
                            if (state_.phase != SyncPhase::syncing) {
                                return;
                            }
                            SyncState progress = state_;
                            progress.uploadProcessed = processed;
                            progress.uploadTotal = total;
                            progress.error.reset();
                            setState(progress);
                        },
                        this);
                    onFinished(this, cycle, [this, promise](QFuture<SyncSummary> done) {
                        if (!failureOf(done)) {
                            // Done only after a cycle that did not fail, which shows that the
                            // server could be reached.
                            refreshUpdateStatus();
                        }
                        forward(done, promise);
                    });
                });
            });
        return promise.future();
    });
}

QFuture<ApprovalRequest> SyncController::sendForApproval(const QString& documentId) {
    FuturePromise<ApprovalRequest> promise;
    // Unlike in syncNow, both checks come before the turn is asked for. If one fails, the caller
    // gets the exception and the visible state stays as it was; only the sending itself is shown
    // as a run. With false passed, a device without an active profile is refused, so the readiness
    // check is not left out.
    onFinished(this, requireSignedInWithCompany(false), [this, promise, documentId](QFuture<bool> checked) {
        if (std::exception_ptr failure = failureOf(checked)) {
            promise.reject(failure);
            return;
        }
        onFinished(this, checkReadiness(false), [this, promise, documentId](QFuture<void> ready) {
            if (std::exception_ptr failure = failureOf(ready)) {
                promise.reject(failure);
                return;
            }
            const QFuture<ApprovalRequest> run = visibleRun<ApprovalRequest>(
                [this, documentId] { return service_.sendForApproval(documentId); });
            onFinished(this, run, [promise](QFuture<ApprovalRequest> done) { forward(done, promise); });
        });
    });
    return promise.future();
}

// ---- account operations ----

template <typename T>
QFuture<T> SyncController::afterAccountChange(QFuture<T> operation) {
    FuturePromise<T> promise;
    onFinished(this, operation, [this, promise](QFuture<T> done) {
        // Raised after a failed operation as well, so that a readiness check begun before it is
        // not reused afterwards.
        ++accountVersion_;
        if (std::exception_ptr failure = failureOf(done)) {
            promise.reject(failure);
            return;
        }
        emit accountChanged();
        emit activeCompanyChanged();
        // The caller hears of the end only once the gate has read the new session, and a failed
        // refresh is passed on as the failure of the whole. The two signals go out earlier, so
        // their slots must not count on a refreshed gate.
        onFinished(this, refreshSessionGate(), [promise, done](QFuture<void> refreshed) {
            if (std::exception_ptr failure = failureOf(refreshed)) {
                promise.reject(failure);
            } else {
                forward(done, promise);
            }
        });
    });
    return promise.future();
}

QFuture<SignupResponse> SyncController::signup(const QString& email, const QString& baseUrl) {
    return service_.signup(email, baseUrl);
}

QFuture<AuthSession> SyncController::signIn(const QString& baseUrl, const QString& email,
                                            const QString& password) {
    // The order of the nesting matters: afterAccountChange raises the version and refreshes the
    // gate first, and only then does syncWithCompany start the sync, whose readiness record so
    // belongs to the new account.
    return syncWithCompany(afterAccountChange(service_.signIn(baseUrl, deviceName(), email, password)));
}

QFuture<std::optional<QString>> SyncController::setAsideUnsentWork() {
    return service_.setAsideUnsentWork();
}

QFuture<std::vector<SetAsideSet>> SyncController::setAsideWorkOfOwner() {
    return service_.setAsideWorkOfOwner();
}

QFuture<int> SyncController::bringBackSetAsideWork(const QString& file) {
    return service_.bringBackSetAsideWork(file);
}

QFuture<AuthSession> SyncController::syncWithCompany(QFuture<AuthSession> operation) {
    // A session with a company fills this device at once: one sync, started (not waited for) before the
    // operation's caller hears of its end, so a sync the caller asks for runs after it. A temporary
    // password is changed first; that change starts the sync then.
    FuturePromise<AuthSession> promise;
    onFinished(this, operation, [this, promise](QFuture<AuthSession> done) {
        if (!failureOf(done) && done.result().hasCompany() && !done.result().mustChangePassword) {
            syncInBackground();
        }
        forward(done, promise);
    });
    return promise.future();
}

QFuture<AccountInfo> SyncController::changePassword(const QString& newPassword) {
    FuturePromise<AccountInfo> promise;
    const SyncConfigStore* config = &config_;
    // Whether this replaces a temporary password with which a session with a company was stored.
    const QFuture<bool> temporary = runInBackground<bool>(
        [config] { return config->mustChangePassword() && config->orgId().has_value(); });
    onFinished(this, temporary, [this, promise, newPassword](QFuture<bool> read) {
        // Read before the password is changed, because the stored flag may be different
        // afterwards. If it cannot be read, the password is changed all the same and no sync is
        // started here.
        const bool firstSync = !failureOf(read) && read.result();
        onFinished(this, afterAccountChange(service_.changePassword(newPassword)),
                   [this, promise, firstSync](QFuture<AccountInfo> done) {
                       // The sign-in with the temporary password left the first sync to this change.
                       if (firstSync && !failureOf(done) && !done.result().mustChangePassword) {
                           syncInBackground();
                       }
                       forward(done, promise);
                   });
    });
    return promise.future();
}

QFuture<AuthSession> SyncController::joinByInn(const QString& inn) {
    return afterAccountChange(service_.joinByInn(inn));
}

QFuture<AuthSession> SyncController::joinByInvite(const QString& code) {
    return syncWithCompany(afterAccountChange(service_.joinByInvite(code, deviceName())));
}

QFuture<void> SyncController::registerOrganization(const QString& baseUrl, const QString& email,
                                                   const QString& registrationCode, const QString& orgName,
                                                   const QString& password) {
    FuturePromise<void> promise;
    const QFuture<void> registration =
        service_.registerOrganization(baseUrl, deviceName(), email, registrationCode, orgName, password);
    onFinished(this, registration, [this, promise](QFuture<void> done) {
        // Raised before the sync below starts, so its readiness record carries the version of the
        // new organisation. The caller waits for that sync, whereas after signIn the sync runs on
        // by itself.
        ++accountVersion_;
        if (std::exception_ptr failure = failureOf(done)) {
            promise.reject(failure);
            return;
        }
        emit accountChanged();
        emit activeCompanyChanged();
        // The organisation is registered and the session stored even when this sync fails.
        onFinished(this, syncNow(), [promise](QFuture<SyncSummary> synced) {
            if (std::exception_ptr failure = failureOf(synced)) {
                promise.reject(failure);
            } else {
                promise.resolve();
            }
        });
    });
    return promise.future();
}

QFuture<int> SyncController::signOut() {
    FuturePromise<int> promise;
    const SyncService* service = &service_;
    // The count is told, not needed: a failure to read it signs out all the same (with none told).
    const QFuture<int> counted = runInBackground<int>([service] {
        try {
            return service->unsentRows();
        } catch (const std::exception& error) {
            qWarning().noquote() << "The unsent changes could not be counted:" << error.what();
            return 0;
        }
    });
    onFinished(this, counted, [this, promise](QFuture<int> count) {
        const int waiting = failureOf(count) ? 0 : count.result();
        onFinished(this, service_.signOut(), [this, promise, waiting](QFuture<void> done) {
            ++accountVersion_;
            if (std::exception_ptr failure = failureOf(done)) {
                promise.reject(failure);
                return;
            }
            emit accountChanged();
            // A fresh state removes the summary, error and time of the last sync, which belonged
            // to the account that has just left.
            setState(SyncState{});
            promise.resolve(waiting);
        });
    });
    return promise.future();
}

QFuture<SyncAccountStatus> SyncController::accountStatus() const {
    const SyncConfigStore* config = &config_;
    return runInBackground<SyncAccountStatus>([config] {
        SyncAccountStatus status;
        status.baseUrl = config->baseUrl();
        status.orgId = config->orgId();
        status.deviceId = config->deviceId();
        status.email = config->accountEmail();
        const std::optional<QString> token = config->accessToken();
        status.mustChangePassword = config->mustChangePassword();
        const bool admin = config->isAdmin();
        status.canViewAllDocuments = admin || config->isManager();
        status.hasCompany = status.orgId.has_value();
        // Both a token and a server address are needed: a token without an address counts as
        // signed out. Only the presence of the token goes into the status, not the token.
        status.signedIn = token.has_value() && status.baseUrl.has_value();
        return status;
    });
}

void SyncController::refreshUpdateStatus() {
    if (options_.updateStatus == nullptr) {
        return;
    }
    // Measured on the monotonic clock, so setting the system time forward or back neither hastens
    // nor delays the next refresh.
    const std::chrono::microseconds now = options_.monotonicClock->elapsed();
    // The update status counts as obtained once a check has read the manifest; until then every call
    // asks again.
    const std::optional<UpdateStatus>& status = options_.updateStatus->status();
    const bool statusRead = status.has_value() && status->manifestRead;
    // With the manifest read and the last refresh at minute 10, a sync at minute 40 changes
    // nothing and one at minute 75 refreshes. A gap of exactly one hour refreshes too.
    if (statusRead && lastUpdateStatusRefresh_ && now - *lastUpdateStatusRefresh_ < kUpdateStatusRefreshGap) {
        return;
    }
    lastUpdateStatusRefresh_ = now;
    options_.updateStatus->invalidate();
}

}  // namespace tobrin
