#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

#include "features/sync/domain/auto_sync_policy.h"

class QTimer;

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class ConnectivityMonitor;
class MonotonicClock;
struct ConnectivityReading;
class SyncConfigStore;
class SyncController;

// Starts server syncs without a user action: when the application comes back to the foreground, when
// the network returns after an outage, when a document was completed, and on the interval timer of
// interval mode. Every trigger passes the policy (stored mode, connectivity) and a gap of at least 45 s
// since the last automatic sync; the sync itself is SyncController::syncNow, shown like a manual one.
// Lives on the UI thread, with its timer; the gap runs on the monotonic clock.
class AutoSyncCoordinator : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::seconds kMinimumGap{45};

    AutoSyncCoordinator(SyncController& controller, SyncConfigStore& config, engine::Messenger& messenger,
                        const MonotonicClock& clock, QObject* parent = nullptr);
    ~AutoSyncCoordinator() override;

    // Begins listening to the application lifecycle and the connectivity monitor and builds the
    // interval timer; a second call does nothing.
    void start();
    // Stops listening and cancels the timer; safe to call more than once.
    void dispose();
    bool isStarted() const { return started_; }

    // Ends when the decision was taken and, when a sync started, when it ended. A failing sync is not
    // this future's failure; failing to read the mode or the connectivity is.
    QFuture<void> trigger(SyncTrigger trigger);
    // trigger for callers that do not wait (the preview after a PDF): a failure to read the mode or the
    // connectivity becomes an error-log entry through the uncaught-error hook, never a crash.
    void triggerInBackground(SyncTrigger trigger);
    // Rebuilds the interval timer from the stored mode and interval (the sync settings call it after a
    // change).
    QFuture<void> refreshIntervalTimer();
    // The period of the interval timer, none when there is none.
    std::optional<std::chrono::milliseconds> intervalTimerPeriod() const;

    // Active is a resume: an automatic sync, a new interval timer and the update status. Hidden and
    // Suspended are a pause: the timer goes. Inactive (the window lost the focus) changes nothing.
    void onLifecycleChanged(Qt::ApplicationState state);

    ConnectivityMonitor& connectivity() const { return *connectivity_; }

  private:
    void onConnectivityChanged(const ConnectivityReading& reading);
    void cancelIntervalTimer();

    SyncController& controller_;
    SyncConfigStore& config_;
    ConnectivityMonitor* connectivity_;  // a child: one instance, made with the coordinator
    const MonotonicClock& clock_;
    QMetaObject::Connection connectivitySubscription_;
    QMetaObject::Connection lifecycleSubscription_;
    QPointer<QTimer> intervalTimer_;
    quint64 timerGeneration_ = 0;  // moves with every cancel
    bool wasOffline_ = false;
    std::optional<std::chrono::microseconds> lastTriggeredAt_;
    bool started_ = false;
    quint64 disposals_ = 0;  // moves with every dispose(): triggers begun before it start no sync
};

}  // namespace tobrin
